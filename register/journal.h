// The journal of the ledger's money: every command that changes a contributions cell appends one
// operation, with one posting for each cell it changed. Nothing in it is ever changed or removed
// but by the commands that take back what was not yet saved: a mistake is corrected by a reversal
// ("Сторно"), a new operation. Balances are what the commands make them; the journal tells who
// paid what, and when.
//
// Contributions cells hold a decimal integer or nothing (the commands write nothing else there),
// so a posting keeps the values before and after, an empty cell apart from 0. The number and full
// name of the entry are those the register showed at the moment of the operation.
//
// Memory: a posting takes 16 bytes (the two values, flags, and its member's index), and the
// member it names 32 (row, number, identity and a handle of the name, which shares the register's
// text), once for the postings in a row of one operation that name the same member: a
// registration's three postings, a reset's on one row. An operation takes 64 bytes; the texts of
// a registration 32 bytes more (handles too), and of a file opened beside the operation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks.h"

#include "cell_text.h"

namespace reg {

enum class OperationKind : uint8_t {
  Charge,      // "Начисление": a registration's dues
  Payment,     // "Взнос": an amount added
  Reset,       // "Обнуление": every contribution set back to 0
  Reversal,    // "Сторно": a correction reversing an operation
  Balance,     // "Остаток": balances found where the journal does not lead to them
  FileOpened,  // "Открыт файл": a register file opened over the register (no money)
  MonthCharge,  // "Начисление за месяц": a month's dues charged to the members active in it
  Edit,         // "Изменение": an entry's texts corrected (no money)
};
constexpr int kOperationKinds = 8;

// The kind's name as the journal shows and stores it (Windows-1251), and back.
const std::string& KindName(OperationKind kind);
std::optional<OperationKind> KindNamed(std::string_view cp1251);

// A random 128-bit identity, so that the journals of two writers merge without a clash.
struct OperationId {
  uint64_t high = 0, low = 0;
  // 32 lower-case hexadecimal digits, and back (nothing for any other text).
  std::string Hex() const;
  static std::optional<OperationId> FromHex(std::string_view text);
  static OperationId Random();
  bool operator==(const OperationId&) const = default;
};
struct OperationIdHash {
  std::size_t operator()(const OperationId& id) const noexcept {
    return static_cast<std::size_t>(id.high ^ (id.low * 0x9E3779B97F4A7C15ull));
  }
};

// A member's identity: random 128 bits given at registration and kept with the register's row by
// every command, so that a merge, a reversal or undo finds the member whatever number and name
// its row shows by then. All zeros is no identity (a row of a book written before identities,
// found by its number and name until its first save gives it one).
struct EntryId {
  uint64_t high = 0, low = 0;
  bool Empty() const noexcept { return high == 0 && low == 0; }
  // The 16 bytes a book keeps, most significant first; nothing for any other length.
  void ToBytes(unsigned char out[16]) const;
  static std::optional<EntryId> FromBytes(std::string_view bytes);
  // 32 lower-case hexadecimal digits, for messages.
  std::string Hex() const;
  static EntryId Random();
  bool operator==(const EntryId&) const = default;
  bool operator<(const EntryId& other) const {
    return high != other.high ? high < other.high : low < other.low;
  }
};
struct EntryIdHash {
  std::size_t operator()(const EntryId& id) const noexcept {
    return static_cast<std::size_t>(id.high ^ (id.low * 0x9E3779B97F4A7C15ull));
  }
};

// A local date and time to the second, with its offset from UTC.
struct LocalTime {
  int64_t utcSeconds = 0;
  int32_t offsetMinutes = 0;
  // ISO 8601 with the offset: "2026-03-14T10:05:00+03:00".
  std::string Iso() const;
  // The text Iso() gives (any offset from -23:59 to +23:59; "Z" for UTC too); nothing for
  // any other text.
  static std::optional<LocalTime> FromIso(std::string_view text);
  // The local calendar date (year, month, day) of this moment at its own offset.
  struct Date {
    int year, month, day;
    auto operator<=>(const Date&) const = default;
  };
  Date LocalDate() const;
  static LocalTime Now();
  bool operator==(const LocalTime&) const = default;
};

// The days since 1970-01-01 of a calendar date, and back.
int64_t DaysFromCivil(int year, int month, int day);
LocalTime::Date CivilFromDays(int64_t days);
// A calendar date as a book keeps it, "2026-03-14", and back (nothing for any other text or a day
// that is not in the calendar).
std::string IsoDate(int64_t days);
std::optional<int64_t> DaysOfIsoDate(std::string_view text);
// The day of a moment at its own offset, in days since 1970-01-01.
inline int64_t DayOf(const LocalTime& time) {
  const int64_t local = time.utcSeconds + int64_t{time.offsetMinutes} * 60;
  return local / 86400 - (local % 86400 < 0);  // rounded down, before 1970 too
}

// A cell's value: a 32-bit integer, or nothing for an empty cell.
using CellValue = std::optional<int32_t>;
// The value of a contributions cell's text: its integer, nothing for an empty text (and for a
// text that is no number, which the commands never write there).
CellValue ValueIn(std::string_view text);
// The text of a value as the cell holds it.
std::string TextOf(const CellValue& value);
// The change from one value to another, an empty cell counting 0.
inline int64_t Delta(const CellValue& before, const CellValue& after) {
  return int64_t{after.value_or(0)} - int64_t{before.value_or(0)};
}

// One posting, as read back from the journal.
struct Posting {
  int32_t row = 0;
  int contribution = 1;  // 1, 2 or 3: contributions column 2 + contribution
  CellValue number;      // the entry's number as the register showed it
  std::string_view name;  // its full name as the register showed it (Windows-1251)
  EntryId entry;          // the entry's identity (none for an entry that had none yet)
  CellValue before, after;
  int64_t delta() const { return Delta(before, after); }
};

// What a registration wrote besides its dues: its four texts (the name is also its postings').
struct RegistrationTexts {
  CellText name, origin, entryDate, exitDate;
};

// An entry's texts corrected ("Изменение"), or such a correction reversed: the entry's row, identity
// and number, and its four texts (full name, origin, entry and exit date) before and after. The
// entry keeps its row, number and identity.
struct EntryEdit {
  int32_t row = 0;
  EntryId entry;
  CellValue number;
  std::array<CellText, 4> before, after;
  // Whether the edit changes text `i` (0 to 3).
  bool Changes(std::size_t i) const { return before[i].View() != after[i].View(); }
};

// A register file opened over the register: the file's name (UTF-8), the register's row count
// before and after, and the texts it wrote (columns 1 to 4 of rows 1 .. written.size()).
struct FileOpenedDetail {
  std::string fileName;
  int32_t rowCountBefore = 0, rowCountAfter = 0;
  std::vector<std::array<CellText, 4>> written;
};

class Journal {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Operation {
    OperationId id;
    int64_t utcSeconds = 0;
    uint64_t firstPosting = 0;  // its postings are firstPosting .. the next operation's first - 1
    uint32_t reverses = kNone;    // a reversal: the operation it reverses
    uint32_t reversedBy = kNone;  // the reversal of this operation
    int16_t offsetMinutes = 0;
    OperationKind kind = OperationKind::Payment;
    // A reversal that took back an unsaved registration whole (its row and counts as before):
    // neither is ever written to a book.
    bool takesBack = false;
    // A reversal read from a book whose postings do not take back the operation it names (a
    // tool wrote it): counted for what its postings did, a change outside the program, and the
    // operation it names is not reversed.
    bool undoesNot = false;
    // An operation another writer made, come from the ledger: not this window's to undo.
    bool theirs = false;
    uint32_t detail = kNone;  // a charge's texts, a file opened's detail, an edit: their index
    // The operation's calendar date (days since 1970-01-01): the day its money counts on. For an
    // operation the program makes, the day of its time.
    int32_t date = 0;
    uint32_t author = 0;  // an index into the journal's authors; 0 for none
    LocalTime Time() const { return {utcSeconds, offsetMinutes}; }
  };

  Journal() = default;
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&&) noexcept = default;

  std::size_t Size() const noexcept { return ops_.size(); }
  bool Empty() const noexcept { return ops_.empty(); }
  const Operation& At(std::size_t op) const { return ops_[op]; }
  // The postings of operation `op`: Posting(first) .. Posting(end - 1).
  uint64_t FirstPosting(std::size_t op) const { return ops_[op].firstPosting; }
  uint64_t EndPosting(std::size_t op) const {
    return op + 1 < ops_.size() ? ops_[op + 1].firstPosting : PostingCount();
  }
  uint64_t PostingCount() const noexcept { return postings_.size(); }
  Posting PostingAt(uint64_t p) const;
  // The cell a posting changed and its value after: PostingAt without the entry's texts, for a
  // walk through every posting.
  struct CellAfter {
    int32_t row = 0;
    int contribution = 1;
    CellValue after;
  };
  CellAfter CellAfterAt(uint64_t p) const;
  // The operation a posting belongs to.
  std::size_t OperationOf(uint64_t p) const;
  // No posting names a row above this one (0 for a journal without postings; an operation
  // abandoned may have left it higher than the postings kept).
  int32_t HighestRow() const noexcept { return highestRow_; }

  // The texts of a registration's charge, or null.
  const RegistrationTexts* Registration(std::size_t op) const;
  // The detail of a file opened, or null.
  const FileOpenedDetail* FileOpened(std::size_t op) const;
  // The texts an edit changed, or a reversal of an edit restored; null for other operations.
  const EntryEdit* Edit(std::size_t op) const;
  // The identity a reversal names where its operation is not in this journal (a tool removed
  // it), or null.
  const OperationId* ReversesElsewhere(std::size_t op) const;
  // The operation of this identity, or kNone (a search through the journal).
  uint32_t Find(const OperationId& id) const;
  // Who made the operation (the system's user name, UTF-8), and its note (Windows-1251); empty
  // where there is none.
  const std::string& Author(std::size_t op) const { return authors_[ops_[op].author]; }
  std::string_view Note(std::size_t op) const;

  // Appending an operation: Begin, then its postings, then Commit (or Abandon). Postings are
  // added in the order of their cells.
  // Its date is the day of its time until SetDate.
  void Begin(OperationKind kind, const LocalTime& time, const OperationId& id = OperationId::Random());
  void Add(int32_t row, int contribution, const CellValue& number, const CellText& name,
           const CellValue& before, const CellValue& after, const EntryId& entry = {});
  // The operation begun last: its date, its author, its note.
  void SetDate(int64_t days) { ops_.back().date = static_cast<int32_t>(days); }
  void SetAuthor(std::string_view utf8);
  void SetNote(std::string_view cp1251);
  // Ends the operation; `reverses` names the operation a reversal reverses. Returns its index.
  std::size_t Commit(uint32_t reverses = kNone);
  void SetRegistration(RegistrationTexts texts);
  void SetFileOpened(FileOpenedDetail detail);
  // The operation begun last (an edit, or a reversal of one) changes an entry's texts.
  void SetEdit(EntryEdit edit);
  // Reversal `reversal` reverses `target` (a journal read back links them once all are read).
  void Link(std::size_t reversal, std::size_t target);
  // Reversal `reversal` names an operation that is not here: the identity it names.
  void SetReversesElsewhere(std::size_t reversal, const OperationId& id);
  // Marks reversal `op` as one whose postings do not undo the operation it names.
  void MarkUndoesNot(std::size_t op) { ops_[op].undoesNot = true; }
  // Marks reversal `op` as one that took back an unsaved registration whole.
  void MarkTakesBack(std::size_t op) { ops_[op].takesBack = true; }
  // Marks operation `op` as another writer's (true) or this window's own (false).
  void MarkTheirs(std::size_t op, bool theirs = true) { ops_[op].theirs = theirs; }
  void Abandon();
  // Takes the last operation out, one not yet saved (Saved() < Size()): the operation it reversed
  // is reversed no more.
  void DropLast();

  // Operations 0 .. Saved() - 1 are in the book last saved or opened; later ones are not yet.
  std::size_t Saved() const noexcept { return saved_; }
  void MarkSaved() noexcept { saved_ = ops_.size(); }
  // Operations before this one came with the book last opened (or its balances found): undo
  // does not reach them.
  std::size_t UndoFloor() const noexcept { return undoFloor_; }
  void SetUndoFloor() noexcept { undoFloor_ = ops_.size(); }

  // Bytes held (for measurements).
  std::size_t MemoryBytes() const;

 private:

  // The entry a posting names, as the register showed it: kept once for the postings in a row of
  // one operation that name the same.
  struct Member {
    int32_t row = 0;
    int32_t number = 0;  // (whether it has one is the posting's flag)
    CellText name;
    EntryId entry;
  };
  // (No initial values: a block of them is not cleared before the postings are written.)
  struct PostingCell {
    int32_t before, after;
    uint32_t member;  // its index in members_
    uint8_t flags;    // contribution - 1 (2 bits), and which values are empty
  };

  // Kept in blocks: a journal of millions of postings never copies itself to grow, nor holds room
  // for as many again, and takes its memory a block at a time.
  Blocks<Operation> ops_;
  Blocks<PostingCell> postings_;
  Blocks<Member> members_;
  Blocks<RegistrationTexts> registrations_;
  // The authors met so far (mostly few: one for each user who wrote the book, but a tool may
  // give every operation one of its own); the first is none. Each found by its name, the last
  // one met first.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>()(name);
    }
  };
  std::vector<std::string> authors_{std::string()};
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> authorIndex_;
  uint32_t lastAuthor_ = 0;
  std::unordered_map<uint32_t, std::string> notes_;
  std::vector<std::unique_ptr<FileOpenedDetail>> opened_;
  std::vector<std::unique_ptr<EntryEdit>> edits_;
  std::unordered_map<uint32_t, OperationId> reversesElsewhere_;
  std::size_t saved_ = 0;
  std::size_t undoFloor_ = 0;
  int32_t highestRow_ = 0;
  bool open_ = false;
};

static_assert(sizeof(Journal::Operation) <= 64, "an operation takes 64 bytes");

// The net change of one operation on each of its cells (its postings on one cell added up), to
// tell whether a reversal takes it back. A cell is the member's (by identity, where the postings
// name one, else by row) and the contribution: a reversal made after the member moved to another
// row still takes back the member's cells.
class NetChange {
 public:
  NetChange(const Journal& journal, std::size_t op);
  // Whether the postings of `reversal` take off the net change on every cell (a cell whose net
  // change is 0 needs none). Costs in proportion to the reversal's postings (a book may hold many
  // reversals naming one large operation), never to the operation's.
  bool UndoneBy(const Journal& journal, std::size_t reversal) const;

 private:
  struct Key {
    bool byRow = false;  // no identity: the row
    EntryId entry;
    int32_t row = 0;
    int contribution = 1;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& other) const {
      if (byRow != other.byRow) return byRow < other.byRow;
      if (!(entry == other.entry)) return entry < other.entry;
      if (row != other.row) return row < other.row;
      return contribution < other.contribution;
    }
  };
  struct Cell {
    Key key;
    int64_t delta = 0;
  };
  Key KeyOf(const Posting& posting) const;
  std::vector<Cell> cells_;                        // sorted by key, each key once
  std::size_t changed_ = 0;                        // the cells whose net change is not 0
  std::vector<std::pair<int32_t, EntryId>> rows_;  // the identity its postings named on a row
};

// Whether the postings of `reversal` take off, cell by cell, the net change of `target`'s postings.
bool Undoes(const Journal& journal, std::size_t reversal, std::size_t target);
// Whether the texts of reversal `reversal` take back edit `target`: of the same entry, each text
// the edit changed from what it wrote back to what it found, the others unchanged; no postings.
bool UndoesEdit(const Journal& journal, std::size_t reversal, std::size_t target);

}  // namespace reg
