// The window's ledger apart from the window: which store keeps it (chosen once from what the user
// opened; "Сохранить как..." to another kind of file changes it), the tokens of what the window
// last read or committed, what is unsaved, what the status line says, and the questions the saves
// and opens ask (callbacks to the window). The window keeps its layout and binds its events to
// these commands; nothing here knows a widget, a file's extension or a store's own types.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/recovery.h"
#include "ledger/runner.h"
#include "ledger/take.h"
#include "register/follow.h"

namespace ledger {

class Controller {
 public:
  // What the controller asks of the window.
  struct Asks {
    // The dialog of "Сохранить как...", proposing `proposed` where it is not empty: the name
    // chosen (UTF-8), or nothing where the user cancelled.
    std::function<std::optional<std::string>(const std::string& proposed)> saveName;
    // A question with "Да" and "Нет", true for "Да"; an empty caption is the application's title.
    std::function<bool(const std::string& caption, const std::string& text)> question;
    // A note or an offer of choices, the buttons named, the first the default: the index of the
    // button chosen (-1 where the box was closed).
    std::function<int(const std::string& text, const std::vector<std::string>& buttons)> offer;
    // A note in the failure box, before a command goes on (copies a stopped save kept).
    std::function<void(const std::string& text)> note;
    // The note on the copies of the file `path` that stopped saves kept (empty for none).
    std::function<std::string(const std::string& path)> keptCopies;
    // The rows of the tables a store's read or commit changed (the grids redraw those).
    std::function<void(const reg::Changes& changes)> changed;
    // Others' operations arrived (called from any thread): the window calls TakeArrived on its
    // own thread.
    std::function<void()> arrived;
  };
  using StoreFor = std::function<std::unique_ptr<Store>(const std::string& path)>;

  Controller(reg::Register& ledger, StoreFor storeFor, Runner& runner, Asks asks);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // "Сохранить как...": the name asked for, then saved as SaveTo saves.
  void SaveAs();
  // The save of "Сохранить как..." once the name is given: the store of that file, the window's
  // ledger committed to it, the store the window's from then on.
  void SaveTo(const std::string& path);
  // "Сохранить": to the store last opened or saved, as "Сохранить как..." saved to it; a window
  // without one asks as "Сохранить как...". A store that keeps the register's texts alone is told
  // first what it cannot hold, and a book beside it offered.
  void Save();
  // "Открыть как..." once its dialog gave the name: the ledger read by the store of that file and
  // installed; the store the window's from then on.
  void Open(const std::string& path);
  // The same with a store the window made itself ("Открыть с сервера...").
  void OpenStore(std::shared_ptr<Store> store);
  // "Выгрузить на сервер...": the window's ledger written whole into `store` (a server's, whose
  // ledger must be empty), which is the window's from then on.
  void UploadTo(std::shared_ptr<Store> store);

  // A store that commits every operation at once (a server) and follows its ledger: how the
  // window reaches it. The window is read-only while it does not (no connection, an auditor's
  // login): CheckWritable raises, in words, before a command makes an operation.
  bool Follows() const noexcept;
  const Link& CurrentLink() const noexcept { return link_; }
  void CheckWritable() const;
  // Why the window may only read its ledger (an auditor's login), or empty.
  const std::string& ReadOnlyReason() const noexcept { return readOnly_; }
  // Operations of the window's that wait for the store (their answer lost with the connection):
  // committed once the link is back.
  bool Waiting() const noexcept { return waiting_; }

  // Around every command of the window's: what it changed since the last open or save. A change
  // of page (the mirror copy) changes nothing a save must keep: `counts` false.
  void CommandBegins();
  // For a store that commits every operation at once: the command's operations committed.
  void CommitAtOnce();
  void CommandEnded(bool counts);

  // What the command running now did, for the status line ("" for nothing to say).
  void Say(std::string text) { said_ = std::move(text); }
  const std::string& Said() const noexcept { return said_; }
  // What was changed since the last open or save that the store does not hold.
  // (Settings: the statement's settings alone.)
  enum class Unsaved { Nothing, Register, Ledger, Settings };
  Unsaved WhatIsUnsaved() const noexcept;
  // The file (the place) last opened or saved, UTF-8; empty for none.
  const std::string& File() const noexcept { return file_; }
  // The window's store, or null.
  const Store* CurrentStore() const noexcept { return store_.get(); }

  // Takes the operations of others a store told of (on the window's thread). Where the window has
  // operations of its own still to commit, they wait for its next commit, which meets them.
  void TakeArrived();

  // The window's unsaved work kept in its recovery file (ledger/recovery.h) from now on: written
  // as each command ends, ended by a save that commits it, offered back by an open of the same
  // ledger. Without it (tools, most tests), nothing is kept.
  void KeepUnsavedIn(std::shared_ptr<RecoveryFiles> files);
  // Once the window is shown at the program's start: the unsaved work windows without a ledger
  // left, each offered ("Да" makes it the window's unsaved work, "Нет" keeps the file aside);
  // a file that cannot be read is told and kept aside.
  void OfferLeftAtStart();

 private:
  void SaveWith(const std::shared_ptr<Store>& store);
  Committed RunCommit(Store& store, const Store::Description& d);
  void TellKeptCopies(const std::string& path);
  void Became(std::shared_ptr<Store> store, const Store::Description& d, Token token);
  // A store that commits every operation at once: the window's operations of the command
  // committed, taken back where the ledger refused them. False where none of them was booked
  // (taken back for a "Отмена", or each left out): what the command said of them no longer holds.
  bool CommitEach(const Store::Description& d);
  // Batches of others' operations waiting that the commit just taken met already.
  void DropMet(const std::unordered_set<std::string>& met);
  // The rows a withdrawal changed, told to the grids.
  void Tell(const std::vector<int32_t>& rows);
  void TakeLink(const Link& link);
  void ReadAgain();
  void ReadAgainTaken(const Store::Description& d, const Taken& taken,
                      std::size_t ownOperations, const std::vector<std::string>& unsent);
  // The window's operations not yet committed taken back out, each described («Взнос», № 2
  // «Козлов»).
  std::vector<std::string> WithdrawOwn();

  reg::Register& ledger_;
  StoreFor storeFor_;
  Runner& runner_;
  Asks asks_;
  std::shared_ptr<Store> store_;
  std::string file_;
  // The last token of each kind of store, and what that kind holds.
  struct Known {
    Token token;
    Holds holds;
  };
  std::map<std::string, Known> tokens_;
  std::unique_ptr<Following> following_;
  // The link of a store that follows its ledger, as last told; the settings its ledger holds
  // as the window last read or committed them (a change of them is committed at once too).
  Link link_;
  std::map<std::string, std::string> committedSettings_;
  std::string readOnly_;
  bool waiting_ = false;
  std::mutex arrivedMutex_;
  std::vector<Arrived> arrived_;

  // Changed since the last open or save: the register, and the contributions and the journal.
  bool registerUnsaved_ = false;
  bool ledgerUnsaved_ = false;
  // Set by a save or an open that completed: what the store it went to holds.
  enum class Stored { None, RegisterTexts, Everything, ReadAgain, Arrived };
  Stored stored_ = Stored::None;
  bool readAgainRegister_ = false, readAgainLedger_ = false;
  uint64_t registerVersion_ = 0, ledgerVersion_ = 0;
  std::size_t operations_ = 0;
  bool registerUnsavedBefore_ = false, ledgerUnsavedBefore_ = false;
  std::string said_;

  // The recovery file (controller_recovery.cpp).
  RecoveryOwner Owner() const;
  // Writes what the window has unsaved and the file does not hold yet; ends the file where
  // nothing is unsaved. A failure is told once on the status line and tried again later.
  void KeepUnsaved();
  // The left files of the ledger just opened (or at start, of windows without one), offered.
  void OfferLeft(bool atStart);
  std::shared_ptr<RecoveryFiles> recovery_;
  // What the window's file holds: for whom, from which operation of the journal (its Saved()
  // when the file began) to which, the last one's identity, how many operations it wrote, the
  // settings it wrote last, and the provisional identities its postings are told by.
  struct KeptFile {
    bool open = false;
    RecoveryOwner owner;
    std::size_t first = 0, end = 0, operations = 0;
    reg::OperationId lastId;
    std::map<std::string, std::string> settings;
    std::size_t provisionalCount = 0;
    std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional;
  };
  KeptFile kept_;
  bool keepingFailed_ = false;
  // The settings as the window's ledger holds them (after its last open or save of a store that
  // keeps them): the window's that differ are unsaved.
  std::map<std::string, std::string> storedSettings_;
  // The command running now took work a closed window left: unsaved, whatever the open did.
  bool recovered_ = false, recoveredRegister_ = false;
};

// The file's name alone, in quotes, as the status line and the questions name it.
std::string Quoted(const std::string& path);

}  // namespace ledger
