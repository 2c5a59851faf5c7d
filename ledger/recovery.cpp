#include "ledger/recovery.h"

#include <algorithm>
#include <unordered_map>

#include "ledger/take.h"
#include "register/cp1251.h"
#include "register/journal_view.h"
#include "register/tables_ledger.h"

namespace ledger {

namespace {

// "операцию", "операции", "операций" as the number before it asks.
std::string Operations(std::size_t n) {
  const std::size_t tens = n % 100, ones = n % 10;
  if (ones == 1 && tens != 11) return "операцию";
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return "операции";
  return "операций";
}

}  // namespace

bool SameLedger(const RecoveryOwner& left, const RecoveryOwner& now, Holds nowHolds) {
  if (!left.identity.empty()) {
    if (left.identity == now.identity) return true;
  } else if (!left.kind.empty() && left.kind == now.kind && left.place == now.place) {
    return true;
  }
  // A file of the register's texts alone has no identity of its own: its place tells it.
  return nowHolds == Holds::RegisterTexts && !left.place.empty() && left.place == now.place;
}

RecoveryOffer WhatIsNew(const reg::Register& window, const Recovered& recovered) {
  const reg::Journal& ops = recovered.operations;
  RecoveryOffer offer;
  // The file's operations the window's journal holds already (a save that reached the ledger
  // before its window could end the file, another window that took the file): one walk through
  // the window's journal, whatever its length.
  std::unordered_map<reg::OperationId, std::size_t, reg::OperationIdHash> index;
  for (std::size_t op = 0; op < ops.Size(); ++op) index.emplace(ops.At(op).id, op);
  std::vector<bool> held(ops.Size(), false);
  if (!index.empty()) {
    const reg::Journal& journal = window.journal;
    for (std::size_t op = 0; op < journal.Size(); ++op) {
      const auto it = index.find(journal.At(op).id);
      if (it != index.end()) held[it->second] = true;
    }
  }
  std::vector<uint32_t> copiedAs(ops.Size(), reg::Journal::kNone);
  // What each reversal reverses: a window reverses an operation once, and a second reversal of
  // one would be left out by the merge after a lookup of all it reverses.
  std::unordered_map<reg::OperationId, bool, reg::OperationIdHash> reversed;
  for (std::size_t op = 0; op < ops.Size(); ++op) {
    const reg::Journal::Operation& o = ops.At(op);
    if (held[op]) continue;
    if (o.kind == reg::OperationKind::Reversal && !o.takesBack) {
      const reg::OperationId* target = o.reverses != reg::Journal::kNone ? &ops.At(o.reverses).id
                                                                          : ops.ReversesElsewhere(op);
      if (target && !reversed.emplace(*target, true).second) continue;
    }
    // A registration taken back before it was saved never was, nor was its taking back.
    if (o.takesBack) continue;
    if (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
        ops.At(o.reversedBy).takesBack) {
      continue;
    }
    reg::CopyOperation(ops, op, offer.operations);
    const std::size_t copied = offer.operations.Size() - 1;
    copiedAs[op] = static_cast<uint32_t>(copied);
    if (o.reverses != reg::Journal::kNone) {
      if (copiedAs[o.reverses] != reg::Journal::kNone) {
        offer.operations.Link(copied, copiedAs[o.reverses]);
      } else {
        offer.operations.SetReversesElsewhere(copied, ops.At(o.reverses).id);
      }
    } else if (const reg::OperationId* target = ops.ReversesElsewhere(op)) {
      offer.operations.SetReversesElsewhere(copied, *target);
    }
  }
  if (recovered.settings) {
    const auto& base = recovered.header.baseSettings;
    for (const auto& [name, value] : *recovered.settings) {
      if (name == kIdentitySetting) continue;  // the ledger's own, never the window's to set
      const auto was = base.find(name);
      if (was != base.end() && was->second == value) continue;  // not changed by that window
      const auto now = window.settings.find(name);
      if (now != window.settings.end() && now->second == value) continue;
      offer.settings.emplace(name, value);
    }
  }
  return offer;
}

std::string RecoveryQuestion(const RecoveryOffer& offer) {
  const std::size_t n = offer.operations.Size();
  std::string text = "Окно закрылось, не сохранив ";
  if (n > 0) {
    text += std::to_string(n) + " " + Operations(n) +
            " (последняя: " + reg::OperationWords(offer.operations, n - 1) + ")";
  }
  if (!offer.settings.empty()) text += n > 0 ? " и настройки ведомости" : "настройки ведомости";
  return text + ". Применить их?";
}

bool AsTheFileRead(const reg::Register& window, const RecoveryHeader& header) {
  const reg::Journal& journal = window.journal;
  const std::size_t saved = journal.Saved();
  const std::string last = saved == 0 ? std::string() : journal.At(saved - 1).id.Hex();
  if (last != header.base) return false;
  for (std::size_t op = saved; op < journal.Size(); ++op) {
    const reg::OperationKind kind = journal.At(op).kind;
    if (kind != reg::OperationKind::Balance && kind != reg::OperationKind::FileOpened) return false;
  }
  return true;
}

bool FitsTheTables(const reg::Register& window, const reg::Journal& ops,
                   const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  const reg::Table& amounts = window.StringGrid2;
  int32_t rows = amounts.RowCount();  // past the last row that holds amounts
  std::unordered_set<int32_t> registered;
  bool opened = false;  // a register file gave the rows other members
  // The cells the offer set so far: those of the tables' rows in place (a reset sets them all),
  // any past them by name.
  std::vector<reg::CellValue> set;
  std::vector<uint8_t> touched;
  std::map<std::pair<int32_t, int>, reg::CellValue> past;
  for (std::size_t op = 0; op < ops.Size(); ++op) {
    const bool registration = ops.Registration(op) != nullptr;
    for (uint64_t p = ops.FirstPosting(op); p < ops.EndPosting(op); ++p) {
      const reg::Posting posting = ops.PostingAt(p);
      const int32_t row = posting.row;
      if (registration) {
        registered.insert(row);
        rows = std::max(rows, row + 1);
      }
      if (registered.count(row)) continue;  // a row of the offer's own, as the merge takes it
      if (row >= rows) return false;
      if (!opened && !posting.entry.Empty() && !provisional.count(posting.entry) &&
          window.entryIds.Of(row) != posting.entry) {
        return false;
      }
      reg::CellValue current;
      if (row < amounts.RowCount()) {
        if (set.empty()) {
          set.resize(static_cast<std::size_t>(amounts.RowCount()) * 3);
          touched.resize(set.size());
        }
        const std::size_t at = static_cast<std::size_t>(row) * 3 + static_cast<std::size_t>(posting.contribution - 1);
        current = touched[at] ? set[at] : reg::ValueIn(amounts.Cells(2 + posting.contribution, row));
        set[at] = posting.after;
        touched[at] = 1;
      } else {
        const auto cell = std::make_pair(row, posting.contribution);
        const auto it = past.find(cell);
        if (it != past.end()) current = it->second;
        past[cell] = posting.after;
      }
      if (current != posting.before) return false;
    }
    if (const reg::FileOpenedDetail* file = ops.FileOpened(op)) {
      opened = true;
      rows = std::max(rows, file->rowCountAfter);
    }
  }
  return true;
}

RecoveryTaken ApplyRecovered(reg::Register& window, RecoveryOffer&& offer, bool asRead,
                             const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  RecoveryTaken taken;
  for (auto& [name, value] : offer.settings) window.settings[name] = std::move(value);
  const reg::Journal& own = offer.operations;
  const std::size_t first = window.journal.Size();
  reg::merge::TablesLedger tables(window);
  taken.outcome = reg::merge::Apply(own, 0, tables, asRead, provisional);
  for (const reg::merge::Refusal& r : taken.outcome.refusals) {
    std::string what = "«" + reg::cp1251::ToUtf8(reg::KindName(own.At(r.op).kind)) + "»";
    if (own.FirstPosting(r.op) < own.EndPosting(r.op)) {
      const reg::Posting head = own.PostingAt(own.FirstPosting(r.op));
      what += ", № " + reg::TextOf(head.number) + " «" + reg::cp1251::ToUtf8(head.name) + "»";
    } else if (const reg::FileOpenedDetail* opened = own.FileOpened(r.op)) {
      what += " «" + opened->fileName + "»";
    }
    taken.dropped.push_back(what + ": " + RefusalWords(r.why, "книгу после того окна меняли, и реестр из файла записал бы свои строки поверх чужих"));
  }
  taken.applied = window.journal.Size() - first;
  for (std::size_t op = first; op < window.journal.Size(); ++op) {
    taken.registerChanged = taken.registerChanged || window.journal.Registration(op) ||
                            window.journal.FileOpened(op);
  }
  return taken;
}

}  // namespace ledger
