#include "ledger/controller.h"

#include <algorithm>
#include <unordered_set>

#include "ledger/take.h"
#include "register/cp1251.h"

namespace ledger {

namespace {

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The book beside a file: its folder and name, the extension (after the last ".") ".bdx".
std::string BookBeside(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  const std::size_t end = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                              ? dot
                              : path.size();
  return path.substr(0, end) + ".bdx";
}

// A server's reason ended as a sentence, where it does not end as one already ("...on that
// socket?").
std::string Sentence(const std::string& reason) {
  if (!reason.empty() && (reason.back() == '.' || reason.back() == '?' || reason.back() == '!'))
    return reason;
  return reason + ".";
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

[[noreturn]] void Refuse(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// The operations of a journal by identity.
std::unordered_set<std::string> IdsOf(const reg::Journal& journal) {
  std::unordered_set<std::string> ids;
  for (std::size_t op = 0; op < journal.Size(); ++op) ids.insert(journal.At(op).id.Hex());
  return ids;
}

}  // namespace

std::string Quoted(const std::string& path) {
  return "«" + FileName(path) + "»";
}

Controller::Controller(reg::Register& ledger, StoreFor storeFor, Runner& runner, Asks asks)
    : ledger_(ledger), storeFor_(std::move(storeFor)), runner_(runner), asks_(std::move(asks)) {}

Controller::~Controller() {
  following_.reset();  // no listener runs once it is gone
}

void Controller::TellKeptCopies(const std::string& path) {
  if (!asks_.keptCopies) return;
  const std::string note = asks_.keptCopies(path);
  if (!note.empty() && asks_.note) asks_.note(note);
}

void Controller::SaveAs() {
  const std::optional<std::string> name = asks_.saveName ? asks_.saveName("") : std::nullopt;
  if (!name) return;
  SaveTo(*name);
}

void Controller::SaveTo(const std::string& path) {
  TellKeptCopies(path);
  const std::shared_ptr<Store> store(storeFor_(path));
  if (!Follows()) {
    SaveWith(store);
    return;
  }
  // A window on a server ledger saves a copy of it (its journal with it) and stays on the server:
  // the copy is no ledger the other treasurers' windows work on.
  const Store::Description d = store->Describe();
  std::optional<Committed> committed;
  runner_.Run({d.committing, d.commitStops, false},
              [&](const Call& call) { committed = store->Commit(ledger_, Token(), call); });
  said_ = "Копия реестра сохранена в " + Quoted(d.place) + "; окно по-прежнему работает с реестром " +
          store_->Describe().name + " на сервере";
}

void Controller::Save() {
  if (!store_) {
    SaveAs();
    return;
  }
  const Store::Description d = store_->Describe();
  if (d.eachAtOnce) {
    // Every operation went to the server as it was made; one that waits for the link is sent.
    if (ledger_.journal.Saved() != ledger_.journal.Size() || ledger_.settings != committedSettings_) {
      CommitEach(d);
      return;
    }
    said_ = "Реестр " + d.name + " на сервере: каждая операция проведена на нём сразу, сохранять нечего";
    return;
  }
  if (d.holds == Holds::RegisterTexts) {
    const std::string book = BookBeside(d.place);
    const std::string question =
        Quoted(d.place) +
        " — файл реестра: он хранит не более 9 записей и тексты до 20 символов, без взносов и "
        "журнала.\n\nСохранить вместо него книгу " + Quoted(book) +
        ", которая хранит всё?\n\n«Да» — выбрать имя книги, «Нет» — сохранить в " +
        Quoted(d.place) + ".";
    if (asks_.question && asks_.question("Сохранить", question)) {
      const std::optional<std::string> name =
          asks_.saveName ? asks_.saveName(book) : std::nullopt;
      if (name) SaveTo(*name);
      return;
    }
  }
  TellKeptCopies(d.place);
  SaveWith(store_);
}

Committed Controller::RunCommit(Store& store, const Store::Description& d) {
  const auto known = tokens_.find(d.kind);
  const Token since = known == tokens_.end() ? Token() : known->second.token;
  std::optional<Committed> committed;
  runner_.Run({d.committing, d.commitStops, false},
              [&](const Call& call) { committed = store.Commit(ledger_, since, call); });
  return std::move(*committed);
}

void Controller::Became(std::shared_ptr<Store> store, const Store::Description& d, Token token) {
  // A store that keeps everything knows all a store of the register's texts alone knew.
  if (d.holds == Holds::Everything) {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
      it = it->second.holds == Holds::RegisterTexts ? tokens_.erase(it) : std::next(it);
    }
  }
  tokens_[d.kind] = {std::move(token), d.holds};
  file_ = d.place;
  committedSettings_ = ledger_.settings;
  if (store != store_) {
    following_.reset();
    {
      const std::lock_guard<std::mutex> lock(arrivedMutex_);
      arrived_.clear();
    }
    link_ = Link();
    waiting_ = false;
    store_ = std::move(store);
    following_ = store_->Follow([this](Arrived&& arrived) {
      {
        const std::lock_guard<std::mutex> lock(arrivedMutex_);
        arrived_.push_back(std::move(arrived));
      }
      if (asks_.arrived) asks_.arrived();
    });
  }
}

void Controller::SaveWith(const std::shared_ptr<Store>& store) {
  const Store::Description d = store->Describe();
  Committed committed;
  try {
    committed = RunCommit(*store, d);
  } catch (const NotApplied& e) {
    // The ledger as it is now takes some of the window's operations no more: nothing was written.
    if (asks_.offer && asks_.offer(e.Utf8Message(), {"Сохранить как...", "Отмена"}) == 0)
      SaveAs();
    throw reg::Cancelled();
  }
  const std::vector<std::string> notes = committed.notes;
  Token token = committed.token;
  const std::size_t own = ledger_.journal.Size() - ledger_.journal.Saved();
  const bool readAgain = committed.readAgain;
  Taken taken = Take(ledger_, std::move(committed));
  if (asks_.changed) asks_.changed(taken.changes);
  Became(store, d, std::move(token));
  if (d.holds == Holds::Everything) storedSettings_ = ledger_.settings;
  if (readAgain) {
    ReadAgainTaken(d, taken, own, {});
    return;
  }
  stored_ = d.holds == Holds::RegisterTexts ? Stored::RegisterTexts : Stored::Everything;
  std::string said;
  if (taken.whole && (taken.othersOperations > 0 || taken.changedCells > 0)) {
    // The tables now show the ledger as the commit left it, with what others wrote into it.
    std::vector<std::string> parts;
    if (taken.othersOperations > 0)
      parts.push_back("операций других программ: " + std::to_string(taken.othersOperations));
    if (taken.changedCells > 0)
      parts.push_back("ячеек, изменённых другими программами: " +
                      std::to_string(taken.changedCells));
    said = "Сохранено в " + Quoted(d.place) +
           "; книгу меняли и другие программы, их изменения сохранены тоже (" +
           Joined(parts, ", ") + "); таблицы показывают книгу такой, какая она теперь";
  } else if (d.holds == Holds::Everything || !ledgerUnsaved_) {
    said = "Сохранено в " + Quoted(d.place);
  } else {
    said = "Реестр сохранён в " + Quoted(d.place) +
           "; взносы и журнал файл .bd не хранит — их хранит книга (.bdx)";
  }
  if (!notes.empty()) said += "; " + Joined(notes, "; ");
  said_ = said;
}

void Controller::ReadAgainTaken(const Store::Description& d, const Taken& taken,
                                std::size_t ownOperations, const std::vector<std::string>& unsent) {
  const reg::merge::Outcome& reapplied = taken.reapplied;
  stored_ = Stored::ReadAgain;
  const std::size_t kept = ledger_.journal.Size() - ledger_.journal.Saved();
  readAgainLedger_ = kept > 0;
  readAgainRegister_ = false;
  for (std::size_t op = ledger_.journal.Saved(); op < ledger_.journal.Size(); ++op) {
    readAgainRegister_ = readAgainRegister_ || ledger_.journal.Registration(op) ||
                         ledger_.journal.FileOpened(op);
  }
  std::string text =
      d.eachAtOnce
          ? "Реестр " + d.name + " на сервере не продолжает прочитанный здесь: его восстановили из "
                                 "копии или заменили другим. Он прочитан заново, и таблицы "
                                 "показывают его таким, какой он теперь."
          : "Книгу " + Quoted(d.place) +
                " после чтения заменила другая её копия: её журнал не продолжает тот, что был "
                "прочитан здесь. Ничего не записано: книга прочитана заново, и таблицы "
                "показывают её такой, какая она теперь.";
  if (!unsent.empty()) {
    // A server's: the window's operations that had not reached it are not made again by
    // themselves on a ledger the treasurer has not seen yet.
    text += " Операции этого окна, которых на сервере не было, не проведены (" +
            std::to_string(unsent.size()) + "): " + Joined(unsent, "; ") +
            ". Проведите их снова, если они нужны.";
  } else if (ownOperations > 0) {
    text += " Несохранённые операции этого окна применены к ней снова (" + std::to_string(kept) +
            ") и не сохранены: проверьте их и сохраните снова.";
  }
  if (!reapplied.refusals.empty()) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < reapplied.refusals.size(); ++i)
      lines.push_back(taken.dropped[i] + ": " + RefusalWords(reapplied.refusals[i].why));
    text += " Не применены (" + std::to_string(reapplied.refusals.size()) + "): " +
            Joined(lines, "; ") + ".";
  }
  if (!reapplied.leftOut.empty()) {
    text += " Сторно, которым нечего сторнировать в этой книге, не применены: " +
            std::to_string(reapplied.leftOut.size()) + ".";
  }
  if (asks_.offer) asks_.offer(text, {"OK"});
  said_ = d.eachAtOnce ? "Реестр " + d.name + " прочитан заново: его восстановили из копии или заменили"
                       : "Книга " + Quoted(d.place) + " прочитана заново: её заменила копия с другим журналом";
  if (kept > 0) said_ += "; несохранённых операций окна: " + std::to_string(kept);
}

void Controller::Open(const std::string& path) {
  TellKeptCopies(path);
  OpenStore(std::shared_ptr<Store>(storeFor_(path)));
}

void Controller::OpenStore(std::shared_ptr<Store> store) {
  const Store::Description d = store->Describe();
  if (d.holds == Holds::RegisterTexts && Follows()) {
    Refuse("Файл реестра " + Quoted(d.place) + " не открыт: он записал бы свои строки поверх реестра " +
           store_->Describe().name + ", с которым работают все казначеи. Откройте его в отдельном "
           "окне программы, а записи из него занесите в реестр на сервере.");
  }
  // Read on a worker of its own: it touches nothing of the window's, so Cancel gives the window
  // back at once and leaves it to end by itself; the tables change here, on the window's thread,
  // once the whole ledger has been read.
  auto read = std::make_shared<std::optional<Contents>>();
  runner_.Run({d.reading, d.readStops, true},
              [store, read](const Call& call) { *read = store->Read(call); });
  Contents contents = std::move(**read);
  read->reset();
  const std::string readOnly = contents.readOnly;
  Token token = contents.token;
  reg::Changes changes;
  Install(ledger_, std::move(contents), d.place, &changes);
  if (asks_.changed) asks_.changed(changes);
  Became(store, d, std::move(token));
  if (d.holds == Holds::Everything) storedSettings_ = ledger_.settings;
  readOnly_ = readOnly;
  stored_ = d.holds == Holds::RegisterTexts ? Stored::RegisterTexts : Stored::Everything;
  if (!readOnly.empty() && asks_.offer) asks_.offer(readOnly, {"OK"});
  const std::string entries = std::to_string(std::max(0, ledger_.StringGrid1.RowCount() - 2));
  if (d.eachAtOnce) {
    said_ = "Открыт реестр " + d.name + ": записей " + entries +
            "; каждая операция проводится на сервере сразу";
    return;
  }
  said_ = std::string(d.holds == Holds::Everything ? "Открыта книга " : "Открыт файл ") +
          Quoted(d.place) + ": записей " + entries;
  // The work a window closed on before saving it into this ledger, offered back.
  OfferLeft(false);
}

void Controller::UploadTo(std::shared_ptr<Store> store) {
  if (Follows()) {
    Refuse("Окно уже работает с реестром " + store_->Describe().name +
           " на сервере: выгрузить можно открытую книгу, в пустой реестр");
  }
  const Store::Description d = store->Describe();
  std::optional<Committed> committed;
  // Nothing of the place's: the window's ledger written whole (a store refuses where that is not
  // allowed, as a server ledger that is not empty).
  runner_.Run({d.committing, d.commitStops, false},
              [&](const Call& call) { committed = store->Commit(ledger_, Token(), call); });
  Token token = committed->token;
  Taken taken = Take(ledger_, std::move(*committed));
  if (asks_.changed) asks_.changed(taken.changes);
  Became(store, d, std::move(token));
  readOnly_.clear();
  stored_ = Stored::Everything;
  said_ = "Книга выгружена в реестр " + d.name + " на сервере: записей " +
          std::to_string(std::max(0, ledger_.StringGrid1.RowCount() - 2)) + ", операций " +
          std::to_string(ledger_.journal.Size()) + "; окно работает с ним, каждая операция проводится сразу";
}

bool Controller::Follows() const noexcept {
  return store_ && store_->Describe().eachAtOnce;
}

void Controller::CheckWritable() const {
  if (!Follows()) return;
  if (!readOnly_.empty()) throw reg::Exception(reg::cp1251::FromUtf8(readOnly_), readOnly_);
  if (!link_.connected) {
    Refuse("Нет связи с сервером" + (link_.reason.empty() ? std::string(".") : ": " + Sentence(link_.reason)) +
           " Пока связь не вернётся, реестр открыт только для чтения; окно восстанавливает её само");
  }
}

void Controller::CommandBegins() {
  registerVersion_ = ledger_.StringGrid1.Version();
  ledgerVersion_ = ledger_.StringGrid2.Version();
  operations_ = ledger_.journal.Size();
  registerUnsavedBefore_ = registerUnsaved_;
  ledgerUnsavedBefore_ = ledgerUnsaved_;
  said_.clear();
  stored_ = Stored::None;
}

void Controller::CommitAtOnce() {
  if (!store_) return;
  const Store::Description d = store_->Describe();
  if (!d.eachAtOnce) return;
  if (ledger_.journal.Saved() == ledger_.journal.Size() && ledger_.settings == committedSettings_)
    return;
  if (!link_.connected) {
    // Sent once the link is back (TakeArrived), the store finding out first whether the server
    // has them already.
    waiting_ = true;
    return;
  }
  const std::string said = said_;
  // Stopped before the server booked them, or each left out by the merge rules, the operations
  // are the window's no more: what the command said of them ("+100, остаток ...") is not said.
  if (!CommitEach(d)) return;
  if (!said.empty()) said_ = said_.empty() ? said : said + "; " + said_;
}

bool Controller::CommitEach(const Store::Description& d) {
  const std::size_t own = ledger_.journal.Size() - ledger_.journal.Saved();
  Committed committed;
  try {
    committed = RunCommit(*store_, d);
  } catch (const NotApplied&) {
    // The server refused: it holds nothing of them, and neither does the window any more.
    std::vector<int32_t> rows;
    ledger_.WithdrawUnsaved(rows);
    Tell(rows);
    waiting_ = false;
    throw;
  } catch (const reg::Cancelled&) {
    // Stopped before the server booked anything: taken back out of the window too.
    std::vector<int32_t> rows;
    ledger_.WithdrawUnsaved(rows);
    Tell(rows);
    waiting_ = false;
    said_ = "Операция отменена: на сервере её нет";
    stored_ = Stored::Everything;
    return false;
  } catch (const reg::Exception&) {
    // Its fate not known yet (the answer lost with the connection): kept, and sent again once
    // the link is back, never twice.
    waiting_ = true;
    throw;
  }
  const std::vector<std::string> notes = committed.notes;
  Token token = committed.token;
  const bool readAgain = committed.readAgain;
  // Every operation of the window's left out (a month another treasurer charged meanwhile, a
  // reversal another made first): the server booked none of them.
  bool noneBooked = own > 0 && committed.ownAmongOthers && !readAgain;
  for (std::size_t op = ledger_.journal.Saved(); noneBooked && op < ledger_.journal.Size(); ++op)
    noneBooked = committed.others.Find(ledger_.journal.At(op).id) == reg::Journal::kNone;
  // The ledger replaced under the window: nothing of the window's was sent to it.
  const std::vector<std::string> unsent = readAgain ? WithdrawOwn() : std::vector<std::string>();
  const std::unordered_set<std::string> met = IdsOf(committed.others);
  Taken taken = Take(ledger_, std::move(committed));
  if (asks_.changed) asks_.changed(taken.changes);
  Became(store_, d, std::move(token));
  // Read again, the ledger whole holds every operation of others' that waited for the commit.
  DropMet(readAgain ? IdsOf(ledger_.journal) : met);
  waiting_ = false;
  if (readAgain) {
    ReadAgainTaken(d, taken, own, unsent);
    return true;
  }
  stored_ = Stored::Everything;
  if (noneBooked) {
    // What the command said of its operations no longer holds: the notes say what became of them.
    said_ = notes.empty() ? "операции окна не проведены" : Joined(notes, "; ");
    if (taken.othersOperations > 0)
      said_ += "; операций других окон: " + std::to_string(taken.othersOperations);
    return false;
  }
  said_ = own > 0 ? "проведено на сервере" : "настройки сохранены на сервере";
  if (taken.othersOperations > 0)
    said_ += "; операций других окон: " + std::to_string(taken.othersOperations);
  if (!notes.empty()) said_ += "; " + Joined(notes, "; ");
  return true;
}

void Controller::DropMet(const std::unordered_set<std::string>& met) {
  if (met.empty()) return;
  const std::lock_guard<std::mutex> lock(arrivedMutex_);
  std::vector<Arrived> kept;
  for (Arrived& batch : arrived_) {
    reg::Journal left;
    for (std::size_t op = 0; op < batch.operations.Size(); ++op) {
      if (met.count(batch.operations.At(op).id.Hex())) continue;
      reg::CopyOperation(batch.operations, op, left);
      if (const std::optional<reg::OperationId> target = reg::Reverses(batch.operations, op))
        left.SetReversesElsewhere(left.Size() - 1, *target);
    }
    if (left.Empty() && !batch.link) continue;
    const bool emptied = left.Empty();
    batch.operations = std::move(left);
    if (emptied) batch.token = Token();
    kept.push_back(std::move(batch));
  }
  arrived_ = std::move(kept);
}

void Controller::Tell(const std::vector<int32_t>& rows) {
  if (!asks_.changed) return;
  reg::Changes changes;
  changes.registerRows = rows;
  changes.contributionRows = rows;
  changes.rowCounts = true;
  changes.journalReplaced = true;
  changes.Done();
  asks_.changed(changes);
}

void Controller::CommandEnded(bool counts) {
  if (counts) {
    registerUnsaved_ = registerUnsaved_ || ledger_.StringGrid1.Version() != registerVersion_;
    ledgerUnsaved_ = ledgerUnsaved_ || ledger_.StringGrid2.Version() != ledgerVersion_ ||
                     ledger_.journal.Size() != operations_;
  }
  switch (stored_) {
    case Stored::None:
      break;
    case Stored::RegisterTexts:
      // A .bd file keeps the register and leaves the contributions and the journal as they were
      // (an open's note in the journal is no change to save).
      registerUnsaved_ = false;
      ledgerUnsaved_ = ledgerUnsavedBefore_;
      break;
    case Stored::Everything:
      registerUnsaved_ = ledgerUnsaved_ = false;
      break;
    case Stored::ReadAgain:
      registerUnsaved_ = readAgainRegister_;
      ledgerUnsaved_ = readAgainLedger_;
      break;
    case Stored::Arrived:
      // Others' operations are the ledger's already: nothing of them to save.
      registerUnsaved_ = registerUnsavedBefore_;
      ledgerUnsaved_ = ledgerUnsavedBefore_;
      break;
  }
  stored_ = Stored::None;
  if (recovered_) {
    // Work a closed window left, taken by this command (an open, the start): not saved yet.
    registerUnsaved_ = registerUnsaved_ || recoveredRegister_;
    ledgerUnsaved_ = true;
    recovered_ = recoveredRegister_ = false;
  }
  KeepUnsaved();
}

Controller::Unsaved Controller::WhatIsUnsaved() const noexcept {
  // The statement's settings are the ledger's too: changed, they are unsaved.
  if (registerUnsaved_) return Unsaved::Register;
  if (ledgerUnsaved_) return Unsaved::Ledger;
  return ledger_.settings != storedSettings_ ? Unsaved::Settings : Unsaved::Nothing;
}

void Controller::TakeArrived() {
  std::vector<Arrived> arrived;
  {
    const std::lock_guard<std::mutex> lock(arrivedMutex_);
    arrived.swap(arrived_);
  }
  if (arrived.empty() || !store_) return;
  const Store::Description d = store_->Describe();
  // Until its own are committed, the window keeps others' operations waiting: the commit meets
  // them then. The store's link is taken at once.
  const bool own = ledger_.journal.Saved() != ledger_.journal.Size();
  std::vector<Arrived> waiting;
  reg::Changes changes;
  std::size_t operations = 0;
  bool readAgain = false;
  for (Arrived& batch : arrived) {
    if (batch.link) {
      TakeLink(*batch.link);
      readAgain = readAgain || batch.link->readAgain;
      batch.link.reset();
    }
    if (batch.operations.Empty()) continue;
    if (own || !waiting.empty()) {
      waiting.push_back(std::move(batch));
      continue;
    }
    operations += batch.operations.Size();
    reg::ApplyArrived(ledger_, batch.operations, changes);
    tokens_[d.kind] = {std::move(batch.token), d.holds};
  }
  if (!waiting.empty()) {
    const std::lock_guard<std::mutex> lock(arrivedMutex_);
    arrived_.insert(arrived_.begin(), std::make_move_iterator(waiting.begin()),
                    std::make_move_iterator(waiting.end()));
  }
  if (operations > 0) {
    changes.Done();
    if (asks_.changed) asks_.changed(changes);
    stored_ = Stored::Arrived;
    std::string said = (d.eachAtOnce ? "Операций других окон: " : "Операций других программ: ") +
                       std::to_string(operations);
    said_ = said_.empty() ? said : said_ + "; " + said;
  }
  if (readAgain) ReadAgain();
}

void Controller::TakeLink(const Link& link) {
  const bool was = link_.connected;
  const std::string reason = link_.reason;
  link_ = link;
  if (!link.readOnly.empty()) readOnly_ = link.readOnly;
  stored_ = Stored::Arrived;
  if (was && !link.connected) {
    said_ = "Нет связи с сервером: " + Sentence(link.reason) +
            " Окно только читает реестр и восстанавливает связь само";
  } else if (!was && link.connected) {
    said_ = "Связь с сервером восстановлена";
    if (waiting_) said_ += "; операции окна, ждавшие её, проводятся";
  } else if (!link.connected && link.reason != reason) {
    said_ = "Нет связи с сервером: " + Sentence(link.reason) + " Окно восстанавливает связь само";
  }
}

void Controller::ReadAgain() {
  // The ledger was restored from a copy or replaced: read anew, the window's own operations (if
  // any wait) applied to it again.
  const std::shared_ptr<Store> store = store_;
  const Store::Description d = store->Describe();
  auto read = std::make_shared<std::optional<Contents>>();
  runner_.Run({d.reading, d.readStops, true},
              [store, read](const Call& call) { *read = store->Read(call); });
  Committed committed;
  committed.readAgain = true;
  committed.now = std::move(**read);
  read->reset();
  Token token = committed.now->token;
  const std::size_t own = ledger_.journal.Size() - ledger_.journal.Saved();
  const std::vector<std::string> unsent = WithdrawOwn();
  Taken taken = Take(ledger_, std::move(committed));
  if (asks_.changed) asks_.changed(taken.changes);
  Became(store, d, std::move(token));
  // Others' operations that waited behind the window's own: the ledger read whole holds them.
  DropMet(IdsOf(ledger_.journal));
  ReadAgainTaken(d, taken, own, unsent);
}

std::vector<std::string> Controller::WithdrawOwn() {
  std::vector<std::string> described;
  const reg::Journal& j = ledger_.journal;
  for (std::size_t op = j.Saved(); op < j.Size(); ++op) {
    std::string what = "«" + reg::cp1251::ToUtf8(reg::KindName(j.At(op).kind)) + "»";
    if (j.FirstPosting(op) < j.EndPosting(op)) {
      const reg::Posting first = j.PostingAt(j.FirstPosting(op));
      what += ", № " + reg::TextOf(first.number) + " «" + reg::cp1251::ToUtf8(first.name) + "»";
    }
    described.push_back(what);
  }
  std::vector<int32_t> rows;
  ledger_.WithdrawUnsaved(rows);
  waiting_ = false;
  return described;
}

}  // namespace ledger
