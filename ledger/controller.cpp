#include "ledger/controller.h"

#include <algorithm>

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

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

// Why the window's own operation could not be applied to the ledger read again.
std::string Why(reg::merge::Refused why) {
  switch (why) {
    case reg::merge::Refused::EntryGone:
    case reg::merge::Refused::NoEntryOfName:
      return "её члена в книге нет";
    case reg::merge::Refused::SumPast32Bits:
      return "сумма вышла бы за пределы 32 бит";
    case reg::merge::Refused::CellEmpty:
      return "взнос пуст, снять с него нечего";
    case reg::merge::Refused::NoRoom:
      return "нет места для новой записи";
    case reg::merge::Refused::TextTooLong:
      return "текст слишком длинный";
    case reg::merge::Refused::IdentityTaken:
      return "такой член в книге уже есть";
    case reg::merge::Refused::FileOverOthers:
      return "реестр из файла записал бы свои строки поверх чужих";
    case reg::merge::Refused::EditedElsewhere:
      return "этот текст записи изменила другая программа";
  }
  return {};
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
  SaveWith(std::shared_ptr<Store>(storeFor_(path)));
}

void Controller::Save() {
  if (!store_) {
    SaveAs();
    return;
  }
  const Store::Description d = store_->Describe();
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
  if (store != store_) {
    following_.reset();
    {
      const std::lock_guard<std::mutex> lock(arrivedMutex_);
      arrived_.clear();
    }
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
    ReadAgainTaken(d, taken, own);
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
                                std::size_t ownOperations) {
  const reg::merge::Outcome& reapplied = taken.reapplied;
  stored_ = Stored::ReadAgain;
  const std::size_t kept = ledger_.journal.Size() - ledger_.journal.Saved();
  readAgainLedger_ = kept > 0;
  readAgainRegister_ = false;
  for (std::size_t op = ledger_.journal.Saved(); op < ledger_.journal.Size(); ++op) {
    readAgainRegister_ = readAgainRegister_ || ledger_.journal.Registration(op) ||
                         ledger_.journal.FileOpened(op);
  }
  std::string text = "Книгу " + Quoted(d.place) +
                     " после чтения заменила другая её копия: её журнал не продолжает тот, что был "
                     "прочитан здесь. Ничего не записано: книга прочитана заново, и таблицы "
                     "показывают её такой, какая она теперь.";
  if (ownOperations > 0) {
    text += " Несохранённые операции этого окна применены к ней снова (" + std::to_string(kept) +
            ") и не сохранены: проверьте их и сохраните снова.";
  }
  if (!reapplied.refusals.empty()) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < reapplied.refusals.size(); ++i)
      lines.push_back(taken.dropped[i] + ": " + Why(reapplied.refusals[i].why));
    text += " Не применены (" + std::to_string(reapplied.refusals.size()) + "): " +
            Joined(lines, "; ") + ".";
  }
  if (!reapplied.leftOut.empty()) {
    text += " Сторно, которым нечего сторнировать в этой книге, не применены: " +
            std::to_string(reapplied.leftOut.size()) + ".";
  }
  if (asks_.offer) asks_.offer(text, {"OK"});
  said_ = "Книга " + Quoted(d.place) + " прочитана заново: её заменила копия с другим журналом";
  if (kept > 0) said_ += "; несохранённых операций окна: " + std::to_string(kept);
}

void Controller::Open(const std::string& path) {
  TellKeptCopies(path);
  const std::shared_ptr<Store> store(storeFor_(path));
  const Store::Description d = store->Describe();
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
  stored_ = d.holds == Holds::RegisterTexts ? Stored::RegisterTexts : Stored::Everything;
  if (!readOnly.empty() && asks_.offer) asks_.offer(readOnly, {"OK"});
  said_ = std::string(d.holds == Holds::Everything ? "Открыта книга " : "Открыт файл ") +
          Quoted(d.place) + ": записей " +
          std::to_string(std::max(0, ledger_.StringGrid1.RowCount() - 2));
  // The work a window closed on before saving it into this ledger, offered back.
  OfferLeft(false);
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
  if (!store_ || ledger_.journal.Saved() == ledger_.journal.Size()) return;
  if (!store_->Describe().eachAtOnce) return;
  const std::string said = said_;
  SaveWith(store_);
  if (!said.empty()) said_ = said + "; " + said_;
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
  // Until its own are committed, the window keeps them: the commit meets the others' then.
  if (ledger_.journal.Saved() != ledger_.journal.Size()) return;
  std::vector<Arrived> arrived;
  {
    const std::lock_guard<std::mutex> lock(arrivedMutex_);
    arrived.swap(arrived_);
  }
  if (arrived.empty() || !store_) return;
  const std::string kind = store_->Describe().kind;
  reg::Changes changes;
  std::size_t operations = 0;
  for (Arrived& batch : arrived) {
    operations += batch.operations.Size();
    reg::ApplyArrived(ledger_, batch.operations, changes);
    tokens_[kind] = {std::move(batch.token), store_->Describe().holds};
  }
  changes.Done();
  if (asks_.changed) asks_.changed(changes);
  stored_ = Stored::Arrived;
  said_ = "Операций других программ: " + std::to_string(operations);
}

}  // namespace ledger
