// A window's controller without widgets, keeping its unsaved work in a recovery folder, and the
// work it does in the tests that kill it at each step of its recovery file (recovery_killed.cpp):
// the same steps run whole in the test give what the book must hold afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ledger/controller.h"
#include "register/cp1251.h"
#include "register_file/stores.h"

struct BareWindow {
  reg::Register r;
  ledger::InlineRunner runner;
  std::unique_ptr<ledger::Controller> c;

  explicit BareWindow(std::shared_ptr<ledger::RecoveryFiles> files) {
    r.FormCreate("16.12.2026");
    r.Clock = [] { return reg::LocalTime{reg::DaysFromCivil(2026, 3, 14) * 86400 + 7 * 3600, 180}; };
    ledger::Controller::Asks asks;
    asks.question = [](const std::string&, const std::string&) { return true; };
    asks.offer = [](const std::string&, const std::vector<std::string>&) { return 0; };
    c = std::make_unique<ledger::Controller>(r, regfile::StoreFor, runner, asks);
    c->KeepUnsavedIn(std::move(files));
  }
  // Runs a command as the window does: its work kept as it ends.
  void Run(const std::function<void()>& command) {
    c->CommandBegins();
    try {
      command();
      c->CommitAtOnce();
    } catch (const reg::Exception&) {
    }
    c->CommandEnded(true);
  }
};

// The window's work on a book of three members: amounts, a registration, saves, a reset and its
// undoing, the statement's settings, and work left unsaved at the end.
inline const std::vector<std::function<void(BareWindow&, const std::string& book)>>& KilledWindowSteps() {
  static const std::vector<std::function<void(BareWindow&, const std::string&)>> steps = {
      [](BareWindow& w, const std::string& book) { w.Run([&] { w.c->Open(book); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button2Click("1", 0, "100"); }); },
      [](BareWindow& w, const std::string&) {
        w.Run([&] { w.r.Button1Click({reg::cp1251::FromUtf8("Новиков"), "", "", ""}); });
      },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button2Click("4", 2, "7"); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.c->Save(); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button2Click("2", 1, "30"); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button3Click(); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Undo(); }); },
      [](BareWindow& w, const std::string&) {
        w.Run([&] { w.r.settings["statement.organisation"] = reg::cp1251::FromUtf8("Клуб"); });
      },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button2Click("3", 0, "5"); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.c->Save(); }); },
      [](BareWindow& w, const std::string&) { w.Run([&] { w.r.Button2Click("1", 1, "9"); }); },
  };
  return steps;
}
