/*
 * Turns the journal into numbered lines of text, optionally filtered by member and period, and
 * words operations for messages and for the question put before a reversal. Each posting is one
 * line, and so is each operation without postings; Read notes where the latter fall, so a line
 * number leads to its posting by binary search, and a list of lines is kept only under a filter.
 * Texts are taken from the journal on request, while line positions cover what Read has seen, and
 * Follow brings them up to date after the journal changes. Windows-1251 texts leave here as UTF-8.
 */
#include "journal_view.h"

#include <algorithm>

#include <unordered_set>

#include "cp1251.h"
#include "month_charge.h"
#include "register_state.h"

namespace reg {

namespace {

// Keeps the last two digits, with a leading zero: 5 gives "05", and 123 would give "23". The
// callers pass days, months, hours and minutes.
void TwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// The local day of a moment at its own offset, in days since 1970-01-01.
int64_t LocalDay(const LocalTime& time) {
  const int64_t local = time.utcSeconds + int64_t{time.offsetMinutes} * 60;
  // Division truncates towards zero, so a moment before 1970 is rounded down by hand: -1 gives
  // -((1 + 86399) / 86400) = -1, and -86400 gives -1 as well. Rounding up instead would make the
  // second of the day in TimeText negative.
  return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

// "14.03.2026 10:05", the local time at the operation's own offset.
std::string TimeText(const LocalTime& time) {
  const int64_t local = time.utcSeconds + int64_t{time.offsetMinutes} * 60;
  const int64_t days = LocalDay(time);
  // From 0 to 86399, because LocalDay rounds down; the hours and minutes below rely on it. For
  // example 36300 gives 36300 / 3600 = 10 and 36300 / 60 % 60 = 5, shown as "10:05".
  const int64_t second = local - days * 86400;
  const LocalTime::Date date = CivilFromDays(days);
  std::string out;
  out.reserve(16);
  TwoDigits(out, date.day);
  out += '.';
  TwoDigits(out, date.month);
  out += '.';
  out += std::to_string(date.year);
  out += ' ';
  TwoDigits(out, static_cast<int>(second / 3600));
  out += ':';
  TwoDigits(out, static_cast<int>(second / 60 % 60));
  return out;
}

// "14.03.2026"
std::string DateOnly(int64_t days) {
  const LocalTime::Date date = CivilFromDays(days);
  std::string out;
  TwoDigits(out, date.day);
  out += '.';
  TwoDigits(out, date.month);
  out += '.';
  out += std::to_string(date.year);
  return out;
}

// A plus goes before a gain only: 50 gives "+50", 0 gives "0", and a negative amount brings its
// own minus.
std::string Signed(int64_t amount) {
  return amount > 0 ? "+" + std::to_string(amount) : std::to_string(amount);
}

std::string Utf8(std::string_view cp1251) {
  return cp1251::ToUtf8(cp1251);
}

// The last part of a file's name, after its folders.
std::string_view WithoutFolders(std::string_view name) {
  // Both kinds of slash end a folder, whichever system the name was written on. A name that ends
  // in a slash leaves an empty text.
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one to `most` digits at `at`, moving past them.
std::optional<int> Number(std::string_view text, std::size_t& at, std::size_t most) {
  std::size_t digits = 0;
  int value = 0;
  // The limit on digits also keeps the value from overflowing: the callers ask for 4 at most.
  // Digits beyond the limit stay unread, so the caller's next check meets them and refuses the
  // text.
  while (at < text.size() && digits < most && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Moves past the character only when it is there; otherwise the position stays as it was.
bool Passes(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

// Accepts "2026-03-14", "14.03.2026" and short forms such as "1.3.26"; spaces around the date are
// ignored. Anything else, text after the date included, gives nothing.
std::optional<LocalTime::Date> DateTyped(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t at = 0;
  std::optional<int> year, month, day;
  if (text.size() == 10 && text[4] == '-') {
    year = Number(text, at, 4);
    // The position proves that all four digits were read, since Number accepts fewer: "202x-03-14"
    // stops at 3 and is refused. The month is checked the same way by position 7, and a short day
    // by the final check against the text's length.
    if (at != 4 || !Passes(text, at, '-')) return std::nullopt;
    month = Number(text, at, 2);
    if (at != 7 || !Passes(text, at, '-')) return std::nullopt;
    day = Number(text, at, 2);
  } else {
    day = Number(text, at, 2);
    if (!day || !Passes(text, at, '.')) return std::nullopt;
    month = Number(text, at, 2);
    if (!month || !Passes(text, at, '.')) return std::nullopt;
    const std::size_t start = at;
    year = Number(text, at, 4);
    // A year of two digits belongs to this century: "26" becomes 2026. One digit, three digits or
    // none at all fall to the branch below and give nothing.
    if (year && at - start == 2) {
      *year += 2000;
    } else if (at - start != 4) {
      return std::nullopt;
    }
  }
  if (!year || !month || !day || at != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *year < 1) return std::nullopt;
  // The month's length is checked by a round trip through the day count: 31.02 has no day of its
  // own, so it comes back as a date in March whose day is not 31, and is refused.
  const LocalTime::Date date = CivilFromDays(DaysFromCivil(*year, *month, *day));
  if (date.day != *day) return std::nullopt;
  return date;
}

const std::array<std::string, JournalLines::kColumns>& JournalLines::Headers() {
  static const std::array<std::string, kColumns> headers = {
      "Дата и время", "№", "Ф.И.О.", "Операция", "Взнос", "Сумма", "Сальдо", "Отметка", "Дата",
      "Примечание"};
  return headers;
}

JournalLines::JournalLines(const Journal& journal) : journal_(journal) {
  Read(0);
}

JournalLines::Followed JournalLines::Follow() {
  const std::size_t before = Size();
  // Whether the journal still begins with what was read, judged by the identities of the first and
  // last operations read and by where the last one's postings end. The size is compared first, so
  // that At is not asked for an operation past the end of a journal that shrank.
  const bool same =
      readOps_ <= journal_.Size() &&
      (readOps_ == 0 || (journal_.At(0).id == firstId_ && journal_.At(readOps_ - 1).id == lastId_ &&
                         journal_.EndPosting(readOps_ - 1) == readPostings_));
  if (same && readOps_ == journal_.Size()) return {before, false};
  if (!same) {
    // Read only appends to these lists, so they must be emptied before reading from the start, or
    // the old lines would stay in front of the new.
    empties_.clear();
    emptyLines_.clear();
    kept_.clear();
    Read(0);
  } else {
    Read(readOps_);
  }
  // The line count from before lets the caller tell which lines were added; the flag says that
  // everything was read anew, so earlier lines may differ too.
  return {before, !same};
}

void JournalLines::SetFilter(JournalFilter filter) {
  filter_ = std::move(filter);
  finder_.reset();
  memberNumber_.reset();
  if (!filter_.member.empty()) {
    finder_.emplace(filter_.member);
    // Ten digits are enough for any 32-bit number and still fit the 64-bit result of stoll, which
    // would throw on a longer run that overflows. Digits are searched for in names as well.
    if (AllDigits(filter_.member) && filter_.member.size() <= 10)
      memberNumber_ = std::stoll(filter_.member);
  }
  empties_.clear();
  emptyLines_.clear();
  kept_.clear();
  // Gives back the memory of the former filter's list, which may have held a line for nearly every
  // posting.
  kept_.shrink_to_fit();
  Read(0);
}

// The single member behind all the lines kept, or nothing when there is no member filter, no line
// matched, or the lines belong to several.
std::optional<JournalLines::Member> JournalLines::OneMember(const EntryIds& ids) const {
  if (!finder_ || filter_.none || severalMembers_) return std::nullopt;
  if (keptBareRow_) {
    // Lines without an identity are known by their row alone, so the identity that row has now
    // stands for them. If other kept lines name an identity, the two must agree; otherwise they
    // count as different members.
    const EntryId now = ids.Of(*keptBareRow_);
    if (keptId_ && !(*keptId_ == now)) return std::nullopt;
    return Member{now, keptId_ ? keptLastRow_ : *keptBareRow_};
  }
  if (!keptId_) return std::nullopt;
  return Member{*keptId_, keptLastRow_};
}

void JournalLines::Read(std::size_t fromOp) {
  // Notes about the members met are reset only for a full reading. A continued one adds to them,
  // so that OneMember answers for old and new lines together.
  if (fromOp == 0) {
    keptId_.reset();
    keptBareRow_.reset();
    keptLastRow_ = 0;
    severalMembers_ = false;
  }
  const bool filtered = filter_.Any();
  // The period as days since 1970, as the operations' dates are.
  const int64_t firstDay = filter_.from ? DaysFromCivil(filter_.from->year, filter_.from->month,
                                                        filter_.from->day)
                                        : INT64_MIN;
  // The period includes both of its ends, and an end left open becomes the extreme of the type, so
  // one comparison serves all cases.
  const int64_t lastDay =
      filter_.to ? DaysFromCivil(filter_.to->year, filter_.to->month, filter_.to->day) : INT64_MAX;
  for (std::size_t op = fromOp, ops = journal_.Size(); op < ops; ++op) {
    const uint64_t first = journal_.FirstPosting(op), end = journal_.EndPosting(op);
    if (first == end) {
      emptyLines_.push_back(first + empties_.size());
      empties_.push_back(static_cast<uint32_t>(op));
    }
    // Comes after the empty operations are noted: line numbers need them whatever the filter is.
    // Without a filter the line number itself is the position, so nothing is listed.
    if (!filtered || filter_.none) continue;
    if (filter_.from || filter_.to) {
      const int64_t day = journal_.At(op).date;
      if (day < firstDay || day > lastDay) continue;
    }
    // Whether the member filter keeps a line of this number, name and member; its member noted.
    auto member = [&](const CellValue& number, std::string_view name, const EntryId& entry,
                      int32_t row, std::string_view otherName = {}) {
      // Uses finder_ without a check, so it may be called only under a member filter; both callers
      // test finder_ first.
      const bool byNumber = memberNumber_ && number && *number == *memberNumber_;
      if (!byNumber && !finder_->In(name) && (otherName.empty() || !finder_->In(otherName)))
        return false;
      // Whose it is: the identity, or for a line without one, its row.
      if (entry.Empty()) {
        // Once two different members are met the flag stays set until the next full reading, even
        // if later lines agree again.
        if (keptBareRow_ && *keptBareRow_ != row) severalMembers_ = true;
        keptBareRow_ = row;
      } else {
        if (keptId_ && !(*keptId_ == entry)) severalMembers_ = true;
        keptId_ = entry;
      }
      // The row of the latest kept line wins, since a member with an identity may have moved to
      // another row in between.
      keptLastRow_ = row;
      return true;
    };
    if (first == end) {
      // An edit is the line of its member, by the name before or after it.
      const EntryEdit* edit = journal_.Edit(op);
      // Under a period alone every empty operation in it is kept. Under a member filter only those
      // with an edit can match, so an opened file, for instance, drops out.
      if (!finder_ || (edit && member(edit->number, edit->after[0].View(), edit->entry, edit->row,
                                      edit->before[0].View()))) {
        kept_.push_back(emptyLines_.back());
      }
      continue;
    }
    // A posting's line comes after every operation without postings before it.
    const uint64_t shift = empties_.size();
    for (uint64_t p = first; p < end; ++p) {
      // Without a member filter the posting is not unpacked at all: the period was already decided
      // for the whole operation.
      if (finder_) {
        const Posting posting = journal_.PostingAt(p);
        if (!member(posting.number, posting.name, posting.entry, posting.row)) continue;
      }
      kept_.push_back(p + shift);
    }
  }
  // Remembered for Follow, which compares these marks with the journal to tell growth from
  // replacement.
  readOps_ = journal_.Size();
  readPostings_ = journal_.PostingCount();
  if (readOps_ > 0) {
    firstId_ = journal_.At(0).id;
    lastId_ = journal_.At(readOps_ - 1).id;
  }
}

JournalLines::Line JournalLines::Unfiltered(uint64_t all) const {
  const auto after = std::upper_bound(emptyLines_.begin(), emptyLines_.end(), all);
  const auto k = static_cast<uint64_t>(after - emptyLines_.begin());
  if (k > 0 && emptyLines_[k - 1] == all) return {empties_[k - 1], 0, false};
  const uint64_t p = all - k;
  // A line past the journal (it shrank and was not followed yet) is no operation's.
  if (p >= journal_.PostingCount()) return {journal_.Size(), 0, false};
  return {journal_.OperationOf(p), p, true};
}

JournalLines::Line JournalLines::At(std::size_t line) const {
  // An operation index equal to the journal's size means no operation; the callers test for it
  // before they read anything.
  if (line >= Size()) return {journal_.Size(), 0, false};
  return Unfiltered(filter_.Any() ? kept_[line] : line);
}

std::optional<std::size_t> JournalLines::LastLineOf(std::size_t op) const {
  if (op >= journal_.Size()) return std::nullopt;
  const uint64_t first = journal_.FirstPosting(op), end = journal_.EndPosting(op);
  // The unfiltered line after the operation's last.
  const auto emptiesBefore = static_cast<uint64_t>(
      std::lower_bound(empties_.begin(), empties_.end(), static_cast<uint32_t>(op)) -
      empties_.begin());
  const uint64_t last = first == end ? first + emptiesBefore : end - 1 + emptiesBefore;
  if (!filter_.Any()) return last < Total() ? std::optional<std::size_t>(last) : std::nullopt;
  const auto it = std::upper_bound(kept_.begin(), kept_.end(), last);
  if (it == kept_.begin()) return std::nullopt;
  const uint64_t kept = *(it - 1);
  const uint64_t firstLine = first == end ? last : first + emptiesBefore;
  if (kept < firstLine) return std::nullopt;
  return static_cast<std::size_t>(it - 1 - kept_.begin());
}

bool JournalLines::Reversed(std::size_t line) const {
  const Line at = At(line);
  return at.op < journal_.Size() && journal_.At(at.op).reversedBy != Journal::kNone;
}

bool JournalLines::IsReversal(std::size_t line) const {
  const Line at = At(line);
  return at.op < journal_.Size() && journal_.At(at.op).kind == OperationKind::Reversal;
}

std::string JournalLines::FileName(std::size_t line) const {
  const Line at = At(line);
  if (at.op >= journal_.Size()) return {};
  const FileOpenedDetail* detail = journal_.FileOpened(at.op);
  return detail ? detail->fileName : std::string();
}

std::string JournalLines::Text(std::size_t line, Column column) const {
  const Line at = At(line);
  if (at.op >= journal_.Size()) return {};
  const Journal::Operation& op = journal_.At(at.op);
  const EntryEdit* edit = journal_.Edit(at.op);
  // Columns that describe the operation as a whole are answered first, since they need no posting;
  // the rest go on to the posting below.
  switch (column) {
    case kDate:
      return DateOnly(op.date);
    case kTime:
      return TimeText(op.Time());
    case kNote:
      return Utf8(journal_.Note(at.op));
    case kOperation:
      if (op.kind == OperationKind::Edit && edit) return Utf8(KindName(op.kind)) + ": " + EditWords(*edit);
      if (op.kind == OperationKind::MonthCharge) {
        const LocalTime::Date month = CivilFromDays(op.date);
        return Utf8(KindName(op.kind)) + ": " + MonthWords({month.year, month.month});
      }
      if (op.kind == OperationKind::FileOpened) {
        const FileOpenedDetail* detail = journal_.FileOpened(at.op);
        return Utf8(KindName(op.kind)) + " «" +
               std::string(WithoutFolders(detail ? detail->fileName : std::string_view())) + "»";
      }
      if (op.kind == OperationKind::Reversal) {
        // Tested before the target is looked up, and so is a missing target: kNone is no index,
        // and At must not be given it.
        if (op.undoesNot) return "Сторно, не отменяющее операцию: изменение вне программы";
        if (op.reverses == Journal::kNone) return "Сторно: операции нет в журнале";
        const Journal::Operation& target = journal_.At(op.reverses);
        return "Сторно: " + Utf8(KindName(target.kind)) + " от " + TimeText(target.Time()) +
               (edit ? ": " + EditWords(*edit) : std::string());
      }
      return Utf8(KindName(op.kind));
    case kMark:
      return op.reversedBy != Journal::kNone ? "сторнирована" : std::string();
    default:
      break;
  }
  // An empty operation shows a number and name only when it carries an edit, with the name as the
  // edit left it; the money columns stay blank.
  if (!at.hasPosting) {
    if (!edit) return {};
    if (column == kNumber) return TextOf(edit->number);
    if (column == kName) return Utf8(edit->after[0].View());
    return {};
  }
  const Posting posting = journal_.PostingAt(at.posting);
  switch (column) {
    case kNumber:
      return TextOf(posting.number);
    case kName:
      return Utf8(posting.name);
    case kContribution:
      return Utf8(Texts::ContributionItems()[static_cast<std::size_t>(posting.contribution - 1)]);
    case kAmount:
      return Signed(posting.delta());
    case kBalance:
      return TextOf(posting.after);
    default:
      return {};
  }
}

std::string EditWords(const EntryEdit& edit) {
  const auto& headers = Texts::RegisterHeaders();
  // Each text as far as words of a line show it (a tool's text may be of megabytes).
  constexpr std::size_t kShown = 200;
  auto shown = [](std::string_view text) {
    // The cut is made before the conversion: Windows-1251 has one byte for each character, so it
    // cannot split one, as a cut in UTF-8 could.
    return text.size() <= kShown ? Utf8(text) : Utf8(text.substr(0, kShown)) + "…";
  };
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!edit.Changes(i)) continue;
    if (!out.empty()) out += "; ";
    // Text i belongs to the register's column i + 1, because the four texts start after the
    // number's column.
    out += Utf8(headers[i + 1]) + " «" + shown(edit.before[i].View()) + "» → «" +
           shown(edit.after[i].View()) + "»";
  }
  return out;
}

// The index must be within the journal; it is not checked here. An edit and a month's charge have
// wordings of their own and return early.
std::string OperationWords(const Journal& journal, std::size_t op) {
  const Journal::Operation& operation = journal.At(op);
  std::string out = "«" + Utf8(KindName(operation.kind)) + "»";
  if (const EntryEdit* edit = journal.Edit(op)) {
    out += " № " + TextOf(edit->number) + " " + Utf8(edit->after[0].View()) + ": " + EditWords(*edit);
    return out + ", " + TimeText(operation.Time());
  }
  if (operation.kind == OperationKind::MonthCharge) {
    const LocalTime::Date month = CivilFromDays(operation.date);
    // Rows are gathered in a set so that a member charged on several contributions counts once:
    // three postings on one row make one member.
    std::unordered_set<int32_t> rows;
    int64_t sum = 0;
    for (uint64_t p = journal.FirstPosting(op), end = journal.EndPosting(op); p < end; ++p) {
      const Journal::CellAfter cell = journal.CellAfterAt(p);
      rows.insert(cell.row);
      sum += journal.PostingAt(p).delta();
    }
    out += " за " + MonthWords({month.year, month.month}) + ", членов: " +
           std::to_string(rows.size()) + ", сумма " + Signed(sum);
    return out + ", " + TimeText(operation.Time());
  }
  if (const FileOpenedDetail* detail = journal.FileOpened(op))
    out += " «" + std::string(WithoutFolders(detail->fileName)) + "»";
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  if (first < end) {
    const Posting head = journal.PostingAt(first);
    bool oneRow = true;
    int64_t sum = 0;
    for (uint64_t p = first; p < end; ++p) {
      const Posting posting = journal.PostingAt(p);
      oneRow = oneRow && posting.row == head.row;
      sum += posting.delta();
    }
    // A single row can be named by its entry, with the sum of its changes: 100, 200 and 50 added
    // give "+350". Across several rows no one entry stands for the operation, so the number of
    // postings is given instead.
    if (oneRow) {
      if (head.number) out += " № " + TextOf(head.number);
      if (!head.name.empty()) out += " " + Utf8(head.name);
      if (end - first == 1)
        out += ", " + Utf8(Texts::ContributionItems()[static_cast<std::size_t>(head.contribution - 1)]);
      out += ", сумма " + Signed(sum);
    } else {
      out += ", изменено сумм: " + std::to_string(end - first);
    }
  }
  return out + ", " + TimeText(operation.Time());
}

// Gives nothing where no reversal is offered: an index past the end, a reversal itself, an opened
// file, or an operation already reversed.
std::optional<std::string> ReversalQuestion(const Register& state, std::size_t op) {
  const Journal& journal = state.journal;
  if (op >= journal.Size()) return std::nullopt;
  const Journal::Operation& target = journal.At(op);
  if (target.kind == OperationKind::Reversal || target.kind == OperationKind::FileOpened ||
      target.reversedBy != Journal::kNone) {
    return std::nullopt;
  }
  const std::string words = OperationWords(journal, op);
  if (target.kind == OperationKind::Edit) {
    return "Сторнировать операцию " + words +
           "?\n\nТексты записи вернутся прежними, а изменение останется в журнале с отметкой "
           "«сторнирована».";
  }
  // Must stay ahead of the next branch, which takes every other charge: here the question warns
  // that the entry itself will go, there that it will remain.
  if (target.kind == OperationKind::Charge && state.TakeBackAllowed(op)) {
    return "Отменить регистрацию: " + words +
           "?\n\nЗапись будет удалена из реестра, а её начисление сторнировано в журнале.";
  }
  if (target.kind == OperationKind::Charge) {
    return "Сторнировать операцию " + words +
           "?\n\nНачисление будет сторнировано, а запись останется в реестре.";
  }
  return "Сторнировать операцию " + words +
         "?\n\nВ журнал добавится сторно: суммы, которые изменила операция, вернутся обратно, а "
         "сама она останется в журнале с отметкой «сторнирована».";
}

}  // namespace reg
