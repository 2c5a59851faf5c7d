/*
 * Adapts the record file commands to the ledger's store interface. Read returns a token holding
 * the RecordLink of the file as read; Commit takes it back, has SaveRegister compare the file on
 * disk with it, and returns a new token for the next save. The store keeps no file state itself,
 * so callers must pass on the latest token.
 */
#include "records/record_store.h"

namespace regfile {

namespace {

// A wait for another program's lock, told to the call's progress.
LockWaiting Waiting(const ledger::Call& call) {
  // Captures the call by reference, so the result must not outlive it.
  return [&call](int64_t waited, int64_t limit) {
    if (call.progress) call.progress(waited, limit);
  };
}

}  // namespace

RecordStore::RecordStore(std::string path, FileSystem& files)
    : path_(std::move(path)), files_(files) {}

ledger::Store::Description RecordStore::Describe() const {
  Description d;
  d.kind = kRecordsKind;
  d.place = path_;
  const std::size_t slash = path_.find_last_of("/\\");
  // Either separator counts: "a/b.bd" gives "b.bd".
  d.name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  d.holds = ledger::Holds::RegisterTexts;
  // Shown only where the call waits for another program's lock; nothing to stop half-way.
  d.reading = "Чтение файла…";
  d.committing = "Сохранение файла…";
  d.readStops = false;
  d.commitStops = false;
  return d;
}

ledger::Contents RecordStore::Read(const ledger::Call& call) {
  ledger::Contents contents;
  contents.holds = ledger::Holds::RegisterTexts;
  RecordLink link;
  OpenRegister(contents.registerTable, path_, link, files_, Waiting(call));
  contents.token = ledger::Token::Of(kRecordsKind, std::move(link));
  return contents;
}

ledger::Committed RecordStore::Commit(const reg::Register& window, const ledger::Token& since,
                                      const ledger::Call& call) {
  const RecordLink* known = since.As<RecordLink>(kRecordsKind);
  // A copy, so a failed save leaves the caller's token as it was. With an empty link, SaveRegister
  // replaces an existing file without asking.
  RecordLink link = known ? *known : RecordLink();
  SaveRegister(
      window.StringGrid1, path_, link,
      [&call] {
        // Without an ask callback the answer is false: a changed file is kept and reg::Cancelled
        // leaves Commit.
        return call.ask &&
               call.ask("Файл изменён другой программой после открытия: заменить его?");
      },
      files_, Waiting(call));
  ledger::Committed committed;
  committed.holds = ledger::Holds::RegisterTexts;
  committed.token = ledger::Token::Of(kRecordsKind, std::move(link));
  return committed;
}

}  // namespace regfile
