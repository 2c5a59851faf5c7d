// The window's controller and its recovery file: the window's unsaved work written as each command
// ends, and the work of windows that closed before saving offered back (ledger/recovery.h).
#include "ledger/controller.h"
#include "register/cp1251.h"

namespace ledger {

namespace {

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

std::string InQuotes(const std::string& path) {
  return "«" + path + "»";
}

// A failure's words in UTF-8.
std::string WordsOf(const reg::Exception& e) {
  return e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
}

}  // namespace

void Controller::KeepUnsavedIn(std::shared_ptr<RecoveryFiles> files) {
  recovery_ = std::move(files);
  kept_ = {};
  KeepUnsaved();
}

RecoveryOwner Controller::Owner() const {
  RecoveryOwner owner;
  if (store_) {
    owner.kind = store_->Describe().kind;
    owner.place = file_;
  }
  const auto id = ledger_.settings.find(kIdentitySetting);
  if (id != ledger_.settings.end()) owner.identity = id->second;
  return owner;
}

void Controller::KeepUnsaved() {
  if (!recovery_) return;
  try {
    // A ledger that commits each operation as soon as it is made (a server) holds everything the
    // window does: it needs no recovery file.
    if (store_ && store_->Describe().eachAtOnce) {
      if (kept_.open) recovery_->End();
      kept_ = {};
      return;
    }
    const reg::Journal& journal = ledger_.journal;
    const std::size_t saved = journal.Saved();
    const RecoveryOwner owner = Owner();
    // The file goes on where the window's journal goes on from what it wrote: the same ledger,
    // the same operations committed, and the last one it saw still there.
    const bool goesOn = kept_.open && kept_.owner == owner && kept_.first == saved &&
                        kept_.end <= journal.Size() &&
                        (kept_.end == kept_.first || journal.At(kept_.end - 1).id == kept_.lastId);
    if (!goesOn) {
      // Balances found on reading are the ledger's, found again by the next read: not kept.
      std::size_t unsaved = 0;
      for (std::size_t op = saved; op < journal.Size(); ++op)
        unsaved += journal.At(op).kind != reg::OperationKind::Balance;
      if (unsaved == 0 && ledger_.settings == storedSettings_) {
        if (kept_.open) recovery_->End();
        kept_ = {};
        keepingFailed_ = false;
        return;
      }
      RecoveryHeader header;
      header.owner = owner;
      if (saved > 0) header.base = journal.At(saved - 1).id.Hex();
      header.baseSettings = storedSettings_;
      header.begun = ledger_.Clock();
      kept_ = {};  // what went before stays until this one is flushed
      recovery_->Begin(header);
      kept_.open = true;
      kept_.owner = owner;
      kept_.first = kept_.end = saved;
      kept_.settings = storedSettings_;
      kept_.provisionalCount = static_cast<std::size_t>(-1);
    }
    // The identities given here to entries the ledger holds without one (they change with an open
    // of a register file).
    const std::vector<int32_t>& unwritten = ledger_.entryIds.Unwritten();
    if (kept_.provisionalCount != unwritten.size()) {
      kept_.provisional.clear();
      for (const int32_t row : unwritten) kept_.provisional.insert(ledger_.entryIds.Of(row));
      kept_.provisionalCount = unwritten.size();
    }
    bool added = !goesOn;
    for (std::size_t op = kept_.end; op < journal.Size(); ++op) {
      if (journal.At(op).kind == reg::OperationKind::Balance) continue;
      recovery_->Append(journal, op, kept_.provisional);
      ++kept_.operations;
      added = true;
    }
    kept_.end = journal.Size();
    if (kept_.end > 0) kept_.lastId = journal.At(kept_.end - 1).id;
    if (ledger_.settings != kept_.settings) {
      recovery_->Settings(ledger_.settings);
      kept_.settings = ledger_.settings;
      added = true;
    }
    if (kept_.operations == 0 && kept_.settings == storedSettings_) {
      // Settings set back as they were, and nothing else: nothing unsaved.
      recovery_->End();
      kept_ = {};
    } else if (added) {
      recovery_->Flush();
    }
    keepingFailed_ = false;
  } catch (const reg::Exception& e) {
    // The window works on; its next command tries again with a file begun anew.
    kept_ = {};
    if (!keepingFailed_) {
      said_ += std::string(said_.empty() ? "" : "; ") +
               "несохранённые операции не записаны в файл восстановления: " + WordsOf(e);
    }
    keepingFailed_ = true;
  }
}

void Controller::OfferLeftAtStart() {
  OfferLeft(true);
}

void Controller::OfferLeft(bool atStart) {
  if (!recovery_) return;
  if (store_ && store_->Describe().eachAtOnce) return;
  const RecoveryOwner now = Owner();
  const Holds holds = store_ ? store_->Describe().holds : Holds::Everything;
  for (const RecoveryFiles::Left& left : recovery_->LeftFiles()) {
    // At the start, the work of windows without a ledger, and the files whose owner cannot be
    // read (told once, and kept aside); on an open, the work on the ledger just read.
    const bool ours = left.header ? atStart ? left.header->owner.kind.empty()
                                            : SameLedger(left.header->owner, now, holds)
                                  : atStart;
    if (!ours) continue;
    if (left.leftAlone) {
      if (asks_.offer) {
        asks_.offer("Несохранённые операции закрывшегося окна не прочитаны: " + left.unreadable +
                        ", он оставлен как есть.",
                    {"OK"});
      }
      continue;
    }
    const std::unique_ptr<RecoveryFiles::Claimed> claimed = recovery_->Claim(left);
    if (!claimed) continue;  // another window took it meanwhile
    std::optional<Recovered> read;
    try {
      if (!left.header) throw reg::Exception(reg::cp1251::FromUtf8(left.unreadable), left.unreadable);
      runner_.Run({"Чтение несохранённых операций…", true, false},
                  [&](const Call& call) { read = claimed->Read(call); });
    } catch (const reg::Cancelled&) {
      continue;  // left for another time
    } catch (const reg::Exception& e) {
      const std::string words = "Несохранённые операции закрывшегося окна не прочитаны: " + WordsOf(e);
      std::string kept;
      try {
        kept = claimed->Keep();
      } catch (const reg::Exception& failed) {
        // (A folder that takes no new file: the file stays, to be told again.)
        if (asks_.offer) {
          asks_.offer(words + ". Файл с ними не отложен: " + WordsOf(failed) + "; он оставлен как есть: " +
                          InQuotes(left.path) + ".",
                      {"OK"});
        }
        continue;
      }
      if (asks_.offer) asks_.offer(words + ". Файл с ними отложен: " + InQuotes(kept) + ".", {"OK"});
      continue;
    }
    RecoveryOffer offer = WhatIsNew(ledger_, *read);
    if (offer.Empty()) {
      claimed->Remove();  // everything it holds is the window's already
      continue;
    }
    if (!asks_.question || !asks_.question("", RecoveryQuestion(offer))) {
      std::string kept;
      try {
        kept = claimed->Keep();
      } catch (const reg::Exception& failed) {
        // Left where it is, offered again by the next open of the ledger.
        if (asks_.offer) {
          asks_.offer("Операции закрывшегося окна не применены, но файл с ними не отложен: " + WordsOf(failed) +
                          "; он оставлен как есть: " + InQuotes(left.path) + ".",
                      {"OK"});
        }
        continue;
      }
      if (asks_.offer) {
        asks_.offer("Операции закрывшегося окна не применены. Файл с ними отложен: " +
                        InQuotes(kept) + ".",
                    {"OK"});
      }
      said_ += std::string(said_.empty() ? "" : "; ") +
               "несохранённые операции закрывшегося окна отложены в " + InQuotes(kept);
      continue;
    }
    std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional = read->provisional;
    for (const int32_t row : ledger_.entryIds.Unwritten()) provisional.insert(ledger_.entryIds.Of(row));
    // As it was made only where it fits the tables it says it was made on; else by the merge
    // rules, each member found by identity.
    const bool asRead = AsTheFileRead(ledger_, read->header) && FitsTheTables(ledger_, offer.operations, provisional);
    const std::size_t offered = offer.operations.Size();
    const bool settings = !offer.settings.empty();
    const RecoveryTaken taken = ApplyRecovered(ledger_, std::move(offer), asRead, provisional);
    reg::Changes changes;
    changes.tablesReplaced = true;
    if (asks_.changed) asks_.changed(changes);
    // (Every operation refused, and no settings: nothing of it is the window's to save.)
    recovered_ = recovered_ || taken.applied > 0 || settings;
    recoveredRegister_ = recoveredRegister_ || taken.registerChanged;
    std::string said = "Применены несохранённые операции закрывшегося окна: " +
                       std::to_string(taken.applied) + " (не сохранены)";
    if (offered == 0) said = "Применены несохранённые настройки ведомости закрывшегося окна";
    if (taken.applied == 0 && offered > 0) {
      said = settings ? "Применены несохранённые настройки ведомости закрывшегося окна, его операции — нет"
                      : "Несохранённые операции закрывшегося окна не применены";
    }
    // In this window's own file before the closed window's goes; where this window's cannot be
    // written, the closed window's stays for a later window (the claim given up).
    KeepUnsaved();
    if (keepingFailed_) {
      said += "; их файл " + InQuotes(left.path) + " оставлен, пока они не сохранены";
    } else {
      claimed->Remove();
    }
    std::vector<std::string> told;
    if (!taken.dropped.empty()) {
      told.push_back("не применены (" + std::to_string(taken.dropped.size()) +
                     "): " + JoinedLines(taken.dropped));
    }
    if (!taken.outcome.leftOut.empty()) {
      told.push_back("сторно, которым нечего сторнировать, не применены: " +
                     std::to_string(taken.outcome.leftOut.size()));
    }
    if (!told.empty()) {
      said += "; " + JoinedLines(told);
      if (asks_.offer) asks_.offer("Несохранённые операции закрывшегося окна: " + JoinedLines(told) + ".", {"OK"});
    }
    said_ = said_.empty() ? said : said_ + "; " + said;
  }
}

}  // namespace ledger
