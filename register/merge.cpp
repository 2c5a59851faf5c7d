#include "merge.h"

#include <deque>
#include <map>
#include <unordered_map>

namespace reg::merge {

namespace {

// One cell an operation changes, worked out before anything of the operation is written.
struct Change {
  int32_t row;
  int contribution;
  CellValue number;
  std::string_view name;
  EntryId entry;
  CellValue before, after;
  bool write;  // the cell is written (a balance's posting writes nothing)
};

// The window's view of a cell its reset posted: the value it saw there.
struct Seen {
  CellValue before[3];
  bool posted[3] = {false, false, false};
};

class Merger {
 public:
  Merger(const Journal& window, std::size_t first, Ledger& ledger, bool asRead,
         const std::unordered_set<EntryId, EntryIdHash>& provisional,
         const std::function<void(int64_t, int64_t)>& progress, const LeaveOutCharge& leaveOut)
      : window_(window),
        first_(first),
        ledger_(ledger),
        asRead_(asRead),
        provisional_(provisional),
        progress_(progress),
        leaveOut_(leaveOut) {}

  Outcome Run() {
    sizes_ = ledger_.ReadSizes();
    const Ledger::Sizes before = sizes_;
    if (first_ < window_.Size())
      total_ = static_cast<int64_t>(window_.PostingCount() - window_.FirstPosting(first_));
    if (progress_ && total_ > 0) progress_(0, total_);
    for (std::size_t op = first_; op < window_.Size(); ++op) Apply(op);
    if (!(sizes_ == before)) ledger_.WriteSizes(sizes_);
    if (progress_ && total_ > 0 && reported_ != total_) progress_(total_, total_);
    return std::move(outcome_);
  }

 private:
  struct Registered {
    int32_t row;
    EntryId id;
    std::string name;  // Windows-1251, as the window shows it
  };

  void Apply(std::size_t op) {
    const Journal::Operation& o = window_.At(op);
    // A registration taken back before it was committed never was, nor was its taking back.
    if (o.takesBack) return;
    if (o.kind == OperationKind::Charge && o.reversedBy != Journal::kNone &&
        window_.At(o.reversedBy).takesBack) {
      return;
    }
    switch (o.kind) {
      case OperationKind::Charge:
        if (window_.Registration(op)) {
          Registration(op);
        } else {
          Postings(op, nullptr);
        }
        break;
      case OperationKind::Payment:
        Postings(op, nullptr);
        break;
      case OperationKind::MonthCharge:
        if (ChargedElsewhere(op)) {
          outcome_.leftOut.emplace_back(op, LeftOut::ChargedElsewhere);
        } else {
          Postings(op, nullptr);
        }
        break;
      case OperationKind::Edit:
        EditTexts(op, nullptr);
        break;
      case OperationKind::Reset:
        Reset(op);
        break;
      case OperationKind::Reversal:
        Reversal(op);
        break;
      case OperationKind::Balance:
        // What the ledger held when the window read it: its journal line alone, where nobody
        // wrote the ledger since. Otherwise it goes unwritten: the ledger read again shows
        // whatever its journal does not lead to.
        if (asRead_) Balance(op);
        break;
      case OperationKind::FileOpened:
        FileOpened(op);
        break;
    }
    Progressed(window_.EndPosting(op) - window_.FirstPosting(op));
  }

  void Progressed(uint64_t postings) {
    done_ += static_cast<int64_t>(postings);
    if (progress_ && done_ - reported_ >= kPostingsPerReport) {
      reported_ = done_;
      progress_(done_, total_);
    }
  }

  void Refuse(std::size_t op, Refused why, int32_t row = 0) {
    outcome_.refusals.push_back({op, why, row});
  }

  // The ledger's row of a member as a posting names it, or -1: the row a registration of this
  // commit went to; the posting's row where it still holds the member (by identity; for an
  // entry without one, or with a provisional one, by number and full name); else the row of the
  // identity; else, for an entry without one, the one row of its number and name.
  int32_t Locate(const Posting& posting) {
    if (const auto it = registered_.find(posting.row);
        it != registered_.end() && it->second.name == posting.name &&
        it->second.id == posting.entry) {
      return it->second.row;
    }
    const bool provisional = !posting.entry.Empty() && provisional_.count(posting.entry);
    const Ledger::Row held = ledger_.Read(posting.row);
    if (held.present) {
      if (!held.id.Empty() && held.id == posting.entry) return posting.row;
      if ((held.id.Empty() || posting.entry.Empty() || provisional) &&
          held.number == posting.number && held.nameShown && held.name == posting.name) {
        return posting.row;
      }
    }
    if (!posting.entry.Empty()) {
      const int32_t row = ledger_.RowOf(posting.entry);
      if (row >= 0) return row;
    }
    const std::vector<int32_t> rows = ledger_.RowsNamed(
        posting.number, posting.name, !(posting.entry.Empty() || provisional));
    return rows.size() == 1 ? rows.front() : -1;
  }

  Refused Gone(const Posting& posting) const {
    return posting.entry.Empty() ? Refused::NoEntryOfName : Refused::EntryGone;
  }

  // The value a cell has now: as an earlier change of this operation left it, else the ledger's.
  CellValue Current(const std::vector<Change>& changes, int32_t row, int contribution) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->row == row && it->contribution == contribution) return it->after;
    }
    return ledger_.Read(row).amounts[contribution - 1];
  }

  // Writes an operation whose changes are all worked out.
  void Write(std::size_t op, const std::vector<Change>& changes, const OperationId* reverses) {
    ledger_.Begin(window_, op);
    for (const Change& c : changes) {
      ledger_.Post({c.row, c.contribution, c.number, c.name, c.entry, c.before, c.after});
      if (c.write) ledger_.Write(c.row, c.contribution, c.after);
    }
    ledger_.End(reverses);
  }

  // An amount added, or a charge without a registration's texts: each posting's delta on top.
  void Postings(std::size_t op, const OperationId* reverses) {
    std::vector<Change> changes;
    for (uint64_t p = window_.FirstPosting(op), end = window_.EndPosting(op); p < end; ++p) {
      const Posting posting = window_.PostingAt(p);
      // The ledger's rows are the window's, each cell as the posting found it: written as the
      // postings leave it, unread. (A registration of this commit is found as always.)
      if (asRead_ && !registered_.count(posting.row)) {
        changes.push_back({posting.row, posting.contribution, posting.number, posting.name,
                           posting.entry, posting.before, posting.after, true});
        continue;
      }
      const int32_t row = Locate(posting);
      if (row < 0) return Refuse(op, Gone(posting));
      const Ledger::Row held = ledger_.Read(row);
      const CellValue current = Current(changes, row, posting.contribution);
      CellValue next = posting.after;
      // A cell another writer changed meanwhile gets the change on top of its own.
      if (current != posting.before) {
        const int64_t sum = int64_t{current.value_or(0)} + posting.delta();
        if (sum < INT32_MIN || sum > INT32_MAX) return Refuse(op, Refused::SumPast32Bits, row);
        next = posting.delta() == 0 ? current : CellValue(static_cast<int32_t>(sum));
      }
      changes.push_back({row, posting.contribution, held.number, posting.name,
                         held.id.Empty() ? posting.entry : held.id, current, next,
                         next != current});
    }
    Write(op, changes, reverses);
  }

  // Whether another writer charged the month of the window's charge `op` since the window read
  // the ledger, and the caller leaves the window's out.
  bool ChargedElsewhere(std::size_t op) {
    if (asRead_ || !leaveOut_) return false;
    for (const OperationId& id : ledger_.MonthCharges(window_.At(op).date)) {
      if (window_.Find(id) == Journal::kNone) return leaveOut_(op);
    }
    return false;
  }

  // An entry's texts corrected: the member found as an amount's member is; each text the edit
  // changes taken where the ledger still holds what the window saw there (or holds the edit's
  // text already), else refused: another writer's edit of it is newer.
  void EditTexts(std::size_t op, const OperationId* reverses) {
    const EntryEdit& edit = *window_.Edit(op);
    Posting whose;
    whose.row = edit.row;
    whose.number = edit.number;
    whose.name = edit.before[0].View();
    whose.entry = edit.entry;
    const int32_t row = Locate(whose);
    if (row < 0) return Refuse(op, Gone(whose));
    const Ledger::Row held = ledger_.Read(row);
    const std::array<std::string, 4> now = ledger_.ReadTexts(row);
    EntryEdit taken;
    taken.row = row;
    taken.entry = held.id.Empty() ? edit.entry : held.id;
    taken.number = held.number;
    for (std::size_t i = 0; i < 4; ++i) {
      taken.before[i].Assign(now[i]);
      if (!edit.Changes(i) || now[i] == edit.after[i].View()) {
        taken.after[i] = taken.before[i];  // left as it is, or as the edit makes it already
      } else if (now[i] == edit.before[i].View()) {
        taken.after[i] = edit.after[i];
      } else {
        return Refuse(op, Refused::EditedElsewhere, row);
      }
    }
    if (const std::optional<Refused> refused = ledger_.WriteTexts(row, taken.after))
      return Refuse(op, *refused, row);
    // A registration of this commit edited: its later postings name it by the new name.
    if (const auto it = registered_.find(edit.row); it != registered_.end() && it->second.row == row)
      it->second.name = std::string(taken.after[0].View());
    ledger_.Begin(window_, op);
    ledger_.Edited(taken);
    ledger_.End(reverses);
    outcome_.written.push_back(row);
  }

  // The balances found when the window read the ledger: the journal's line alone.
  void Balance(std::size_t op) {
    std::vector<Change> changes;
    for (uint64_t p = window_.FirstPosting(op), end = window_.EndPosting(op); p < end; ++p) {
      const Posting posting = window_.PostingAt(p);
      changes.push_back({posting.row, posting.contribution, posting.number, posting.name,
                         posting.entry, posting.before, posting.after, false});
    }
    Write(op, changes, nullptr);
  }

  // A registration at the ledger's entry row, as the window's registration wrote its own.
  void Registration(std::size_t op) {
    const RegistrationTexts& texts = *window_.Registration(op);
    const int32_t row = sizes_.registerRows - 1;
    if (row < 1) return Refuse(op, Refused::NoRoom);
    CellValue dues[3];
    int32_t windowRow = 0;
    EntryId id;
    for (uint64_t p = window_.FirstPosting(op), end = window_.EndPosting(op); p < end; ++p) {
      const Posting posting = window_.PostingAt(p);
      dues[posting.contribution - 1] = posting.after;
      windowRow = posting.row;
      id = posting.entry;
    }
    if (!id.Empty() && ledger_.RowOf(id) >= 0) return Refuse(op, Refused::IdentityTaken, row);
    // The dues as the ledger's journal has them: from what the row held before (a hidden row's).
    const Ledger::Row before = ledger_.Read(row);
    if (const std::optional<Refused> refused = ledger_.Register(row, texts, dues, id))
      return Refuse(op, *refused, row);
    std::vector<Change> changes;
    for (uint64_t p = window_.FirstPosting(op), end = window_.EndPosting(op); p < end; ++p) {
      const Posting posting = window_.PostingAt(p);
      changes.push_back({row, posting.contribution, CellValue(row), texts.name.View(), id,
                         before.amounts[posting.contribution - 1], posting.after, false});
    }
    Write(op, changes, nullptr);
    sizes_.curRow = row;
    sizes_.registerRows = row + 2;
    sizes_.contributionRows = row + 1;
    registered_[windowRow] = {row, id, std::string(texts.name.View())};
    outcome_.written.push_back(row);
  }

  // A register file opened over the register: the texts and the row count it wrote.
  void FileOpened(std::size_t op) {
    if (!asRead_) return Refuse(op, Refused::FileOverOthers);
    const FileOpenedDetail& detail = *window_.FileOpened(op);
    if (const std::optional<Refused> refused = ledger_.OpenFile(detail)) return Refuse(op, *refused);
    ledger_.Begin(window_, op);
    ledger_.End(nullptr);
    for (std::size_t i = 0; i < detail.written.size(); ++i)
      outcome_.written.push_back(static_cast<int32_t>(i) + 1);
    sizes_.registerRows = detail.rowCountAfter;
  }

  // Every contributions cell of the ledger to 0. Where others wrote the ledger since, each amount
  // the window did not see is told.
  void Reset(std::size_t op) {
    ledger_.Begin(window_, op);
    if (asRead_) {
      ledger_.ResetEveryCell(sizes_.contributionRows, nullptr);
      ledger_.End(nullptr);
      return;
    }
    // What the window saw in the cells its reset posted, by identity (by row for an entry of
    // none); a cell it did not post it saw at 0.
    std::unordered_map<EntryId, Seen, EntryIdHash> byId;
    std::unordered_map<int32_t, Seen> byRow;
    for (uint64_t p = window_.FirstPosting(op), end = window_.EndPosting(op); p < end; ++p) {
      const Posting posting = window_.PostingAt(p);
      const bool provisional = !posting.entry.Empty() && provisional_.count(posting.entry);
      Seen& seen = posting.entry.Empty() || provisional ? byRow[posting.row] : byId[posting.entry];
      seen.before[posting.contribution - 1] = posting.before;
      seen.posted[posting.contribution - 1] = true;
    }
    const Ledger::EachCleared each = [&](int32_t row, const Ledger::Row& entry, int contribution) {
      const Seen* seen = nullptr;
      if (!entry.id.Empty()) {
        if (const auto it = byId.find(entry.id); it != byId.end()) seen = &it->second;
      } else if (const auto it = byRow.find(row); it != byRow.end()) {
        seen = &it->second;
      }
      const int k = contribution - 1;
      const CellValue saw = seen && seen->posted[k] ? seen->before[k] : CellValue(0);
      const int64_t amount = int64_t{entry.amounts[k].value_or(0)} - saw.value_or(0);
      if (amount != 0)
        outcome_.cleared.push_back({op, row, entry.number, entry.name, contribution, amount});
    };
    ledger_.ResetEveryCell(sizes_.contributionRows, &each);
    ledger_.End(nullptr);
  }

  // A reversal: the net change of the reversed operation as the ledger holds it, taken off the
  // cells of its members as they are now.
  void Reversal(std::size_t op) {
    const Journal::Operation& o = window_.At(op);
    const OperationId* named = o.reverses != Journal::kNone ? &window_.At(o.reverses).id
                                                            : window_.ReversesElsewhere(op);
    const bool texts = window_.Edit(op) != nullptr;
    if (!named) return texts ? EditTexts(op, nullptr) : Postings(op, nullptr);  // names nothing
    const OperationId target = *named;
    if (asRead_) return texts ? EditTexts(op, &target) : Postings(op, &target);
    Journal held;
    if (!ledger_.Held(target, held) || held.Size() == 0) {
      outcome_.leftOut.emplace_back(op, LeftOut::NotHeld);
      return;
    }
    for (std::size_t r = 1; r < held.Size(); ++r) {
      if (Undoes(held, r, 0)) {
        outcome_.leftOut.emplace_back(op, LeftOut::ReversedElsewhere);
        return;
      }
    }
    // An edit's reversal: its texts put back, where the ledger still holds what the edit wrote.
    if (texts) return EditTexts(op, &target);
    // The net change on each cell of the reversed operation's, its first posting kept.
    struct Net {
      Posting first;
      int64_t delta = 0;
    };
    std::vector<Net> nets;
    std::map<std::pair<EntryId, int64_t>, std::size_t> cellOf;  // identity (or row) and contribution
    for (uint64_t p = held.FirstPosting(0), end = held.EndPosting(0); p < end; ++p) {
      const Posting posting = held.PostingAt(p);
      const int64_t where = (posting.entry.Empty() ? int64_t{posting.row} << 2 : 0) |
                            posting.contribution;
      const auto [it, fresh] = cellOf.try_emplace({posting.entry, where}, nets.size());
      if (fresh) nets.push_back({posting, 0});
      nets[it->second].delta += posting.delta();
    }
    const bool reset = held.At(0).kind == OperationKind::Reset;
    std::vector<Change> changes;
    std::deque<std::string> names;  // the names the postings show, as the ledger holds them
    for (const Net& net : nets) {
      const int32_t row = Locate(net.first);
      if (row < 0) return Refuse(op, Gone(net.first));
      const Ledger::Row now = ledger_.Read(row);
      const int k = net.first.contribution;
      const CellValue current = Current(changes, row, k);
      const EntryId entry = now.id.Empty() ? net.first.entry : now.id;
      const std::string_view name =
          now.nameShown ? std::string_view(names.emplace_back(now.name)) : net.first.name;
      if (reset && !net.first.before && current == CellValue(0)) {
        // An empty cell the reset set to 0, still 0: empty again.
        changes.push_back({row, k, now.number, name, entry, current, CellValue(), true});
        continue;
      }
      if (net.delta == 0) continue;
      if (!current) return Refuse(op, Refused::CellEmpty, row);
      const int64_t sum = int64_t{*current} - net.delta;
      if (sum < INT32_MIN || sum > INT32_MAX) return Refuse(op, Refused::SumPast32Bits, row);
      changes.push_back(
          {row, k, now.number, name, entry, current, CellValue(static_cast<int32_t>(sum)), true});
    }
    Write(op, changes, &target);
  }

  static constexpr int64_t kPostingsPerReport = 1 << 14;

  const Journal& window_;
  const std::size_t first_;
  Ledger& ledger_;
  const bool asRead_;
  const std::unordered_set<EntryId, EntryIdHash>& provisional_;
  const std::function<void(int64_t, int64_t)>& progress_;
  const LeaveOutCharge& leaveOut_;
  Ledger::Sizes sizes_;
  std::map<int32_t, Registered> registered_;  // the window's row -> where it went
  int64_t total_ = 0, done_ = 0, reported_ = 0;
  Outcome outcome_;
};

}  // namespace

Outcome Apply(const Journal& window, std::size_t first, Ledger& ledger, bool asRead,
              const std::unordered_set<EntryId, EntryIdHash>& provisional,
              const std::function<void(int64_t, int64_t)>& progress,
              const LeaveOutCharge& leaveOut) {
  return Merger(window, first, ledger, asRead, provisional, progress, leaveOut).Run();
}

std::map<std::string, std::string> SettingsToWrite(const std::map<std::string, std::string>& window,
                                                   const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> changed;
  for (const auto& [name, value] : window) {
    const auto it = known.find(name);
    if (it == known.end() || it->second != value) changed.emplace(name, value);
  }
  return changed;
}

}  // namespace reg::merge
