/*
 * Keeps the log of operations on the register, along with the identities, dates and times it is
 * written with. An operation owns a run of postings, and neighbouring postings of one member share
 * a member record; texts and details lie in side lists reached by an index in the operation.
 * Writing goes Begin, then Add and the setters, which act on the last operation, then Commit;
 * Abandon takes back an open operation and DropLast a closed one not yet saved. NetChange, Undoes
 * and UndoesEdit judge afterwards whether a reversal truly cancels its target.
 */
#include "journal.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

#include "conversions.h"
#include "cp1251.h"

namespace reg {

namespace {

// A name's position is the number of its OperationKind: KindName indexes by it and KindNamed casts
// the position back, so the two orders must stay the same.
const std::array<std::string, kOperationKinds>& KindNames() {
  static const std::array<std::string, kOperationKinds> names = {
      cp1251::FromUtf8("Начисление"), cp1251::FromUtf8("Взнос"),   cp1251::FromUtf8("Обнуление"),
      cp1251::FromUtf8("Сторно"),     cp1251::FromUtf8("Остаток"), cp1251::FromUtf8("Открыт файл"),
      cp1251::FromUtf8("Начисление за месяц"), cp1251::FromUtf8("Изменение"),
  };
  return names;
}

// Flags of a posting: the contribution less one in the two low bits, then which values are empty.
constexpr uint8_t kContributionMask = 3;
// An absent value is stored as 0 and told from a real 0 by its flag. A posting to contribution 2
// with no value before has flags 1 + 8 = 9.
constexpr uint8_t kNoNumber = 4, kNoBefore = 8, kNoAfter = 16;

// xoshiro256** seeded once from the system's random source: identities no one can foresee,
// at the cost of a few instructions each.
class IdSource {
 public:
  IdSource() {
    std::random_device device;
    for (uint64_t& word : state_) word = uint64_t{device()} << 32 ^ device();
  }
  // The result comes from the state as it was before the step; the lines after it only prepare the
  // next call.
  uint64_t Next() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

 private:
  // `k` must lie between 1 and 63, since a shift by 64 is undefined; the calls here use 7 and 45.
  static uint64_t Rotl(uint64_t x, int k) { return x << k | x >> (64 - k); }
  uint64_t state_[4];
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` decimal digits at `at`.
bool Digits(std::string_view text, std::size_t at, std::size_t digits, int& value) {
  // Checked before any character is read, so a text that is too short fails instead of being read
  // past its end.
  if (at + digits > text.size()) return false;
  // On failure this may be left holding the digits read so far, so callers use it only after true.
  value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

const std::string& KindName(OperationKind kind) {
  return KindNames()[static_cast<std::size_t>(kind)];
}

// Compares the exact Windows-1251 bytes, case included; a name not in the table gives nothing.
std::optional<OperationKind> KindNamed(std::string_view cp1251) {
  const auto& names = KindNames();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == cp1251) return static_cast<OperationKind>(k);
  }
  return std::nullopt;
}

// Fills each half from its right end, four bits a digit, so the width stays at 32 and leading
// zeros are kept: a `low` of 10 ends the text in "0a".
std::string OperationId::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[static_cast<std::size_t>(15 - i)] = kDigits[(high >> (4 * i)) & 15];
    out[static_cast<std::size_t>(31 - i)] = kDigits[(low >> (4 * i)) & 15];
  }
  return out;
}

// Takes exactly 32 digits of either case, the first 16 into `high`, and so reads back what Hex
// writes.
std::optional<OperationId> OperationId::FromHex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  OperationId id;
  for (std::size_t i = 0; i < 32; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return std::nullopt;
    uint64_t& word = i < 16 ? id.high : id.low;
    word = word << 4 | static_cast<uint64_t>(digit);
  }
  return id;
}

// Most significant byte first whatever the machine's own order, as FromBytes expects it.
void EntryId::ToBytes(unsigned char out[16]) const {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
    out[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
  }
}

namespace {

// Eight bytes, most significant first.
uint64_t BigEndian64(const char* bytes) {
  // Copied with memcpy because the bytes need not be aligned for a 64-bit read.
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    word = __builtin_bswap64(word);
#else
    uint64_t swapped = 0;
    // Takes the lowest byte first and pushes it up as the others follow, so it ends as the
    // highest.
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | (word >> (8 * i) & 0xFF);
    word = swapped;
#endif
  }
  return word;
}

}  // namespace

std::optional<EntryId> EntryId::FromBytes(std::string_view bytes) {
  if (bytes.size() != 16) return std::nullopt;
  return EntryId{BigEndian64(bytes.data()), BigEndian64(bytes.data() + 8)};
}

std::string EntryId::Hex() const { return OperationId{high, low}.Hex(); }

EntryId EntryId::Random() {
  // Never all zeros, which stands for no identity.
  for (;;) {
    const OperationId id = OperationId::Random();
    if (id.high != 0 || id.low != 0) return {id.high, id.low};
  }
}

OperationId OperationId::Random() {
  // A source for each thread: no lock at every operation, and none shared by two threads.
  thread_local IdSource source;
  OperationId id;
  id.high = source.Next();
  id.low = source.Next();
  return id;
}

// Howard Hinnant's algorithms for the proleptic Gregorian calendar.
int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2);
  // Eras are blocks of 400 years, rounded down for negative years too: year -1 falls in era -1 as
  // its year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: 1 March gives 0 and 1 January 306. A day beyond its month runs on into the
  // next, so 31 April gives the number of 1 May; the parsers below rely on that.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1970-01-01 is day 0. That date has era 4, year 369 and day 306, hence
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same years that begin in March.
LocalTime::Date CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // The corrections take out the leap days before dividing by 365. For day 0 `doe` is 135080, and
  // (135080 - 92 + 3 - 0) / 365 gives year 369 of its era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March, so 10 and 11 are January and February, whose civil year is one higher; the
  // return line adds it.
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

std::string IsoDate(int64_t days) {
  const LocalTime::Date date = CivilFromDays(days);
  std::string out;
  out.reserve(10);
  AppendDigits(out, date.year, 4);
  out += '-';
  AppendDigits(out, date.month, 2);
  out += '-';
  AppendDigits(out, date.day, 2);
  return out;
}

std::optional<int64_t> DaysOfIsoDate(std::string_view text) {
  int year, month, day;
  if (text.size() != 10 || !Digits(text, 0, 4, year) || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int64_t days = DaysFromCivil(year, month, day);
  // A day the month does not have comes back as another day: 2023-02-30 turns into 2 March, and 2
  // is not 30.
  if (CivilFromDays(days).day != day) return std::nullopt;
  return days;
}

namespace {

// Division in C++ rounds toward zero; this rounds down, so second -1 belongs to day -1 and not to
// day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

LocalTime::Date LocalTime::LocalDate() const {
  // The offset is added before dividing, so the date is the one on the local clock: 22:30 UTC at
  // +180 minutes is already 01:30 of the next day.
  return CivilFromDays(FloorDiv(utcSeconds + int64_t{offsetMinutes} * 60, 86400));
}

std::string LocalTime::Iso() const {
  const int64_t local = utcSeconds + int64_t{offsetMinutes} * 60;
  const int64_t days = FloorDiv(local, 86400);
  // Within 0 to 86399 even before 1970, because `days` was rounded down: second -1 at offset 0 is
  // day -1, second 86399, or 23:59:59.
  const int64_t second = local - days * 86400;
  std::string out = IsoDate(days);
  out.reserve(25);
  out += 'T';
  AppendDigits(out, static_cast<int>(second / 3600), 2);
  out += ':';
  AppendDigits(out, static_cast<int>(second / 60 % 60), 2);
  out += ':';
  AppendDigits(out, static_cast<int>(second % 60), 2);
  // The sign is written apart from the digits, since dividing a negative offset would give
  // negative parts: -90 becomes "-01:30".
  const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  out += offsetMinutes < 0 ? '-' : '+';
  AppendDigits(out, offset / 60, 2);
  out += ':';
  AppendDigits(out, offset % 60, 2);
  return out;
}

std::optional<LocalTime> LocalTime::FromIso(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss then +hh:mm, -hh:mm or Z.
  int year, month, day, hour, minute, second;
  // At least 20 characters are required first, so the fixed positions up to 19 can be read. A
  // blank is accepted in place of "T".
  if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // A second of 60 is refused, so a leap second does not parse.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  if (CivilFromDays(DaysFromCivil(year, month, day)).day != day) return std::nullopt;
  int offset = 0;
  if (text.size() == 20 && text[19] == 'Z') {
    offset = 0;
  } else {
    int oh, om;
    // A numeric offset must end the text at exactly 25 characters; fractions of a second or an
    // offset without its colon are refused.
    if (text.size() != 25 || (text[19] != '+' && text[19] != '-') || !Digits(text, 20, 2, oh) ||
        text[22] != ':' || !Digits(text, 23, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * (text[19] == '-' ? -1 : 1);
  }
  // The clock reading is first counted as if it were UTC, then the offset is taken off:
  // 1970-01-01T03:00:00+03:00 gives 10800 - 10800 = 0.
  const int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return LocalTime{local - int64_t{offset} * 60, offset};
}

LocalTime LocalTime::Now() {
  static std::mutex mutex;  // std::localtime shares one result
  // The system reads its zone file again at every std::localtime: a second's local time is worked
  // out once on each thread, for the many operations a command may make within it.
  thread_local std::time_t lastSecond = -1;
  thread_local LocalTime lastTime;
  const std::time_t now = std::time(nullptr);
  if (now == lastSecond) return lastTime;
  std::tm local{};
  {
    // Held until the shared result has been copied into `local`; the rest works on this thread's
    // own copy.
    const std::lock_guard lock(mutex);
    if (const std::tm* t = std::localtime(&now)) local = *t;
  }
  // The local clock reading counted as if it were UTC; its distance from the true UTC seconds is
  // the zone's offset.
  const int64_t localSeconds =
      DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const auto utc = static_cast<int64_t>(now);
  // The offset in whole minutes, as local time zones have it.
  const int64_t offset = (localSeconds - utc + (localSeconds >= utc ? 30 : -30)) / 60;
  const LocalTime time{utc, static_cast<int32_t>(offset)};
  lastSecond = now;
  lastTime = time;
  return time;
}

CellValue ValueIn(std::string_view text) {
  int32_t value = 0;
  // The whole text must be one 32-bit integer. "-5" is read; "", " 5", "+5", "5a" and 2147483648
  // all give an empty value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// Empty and zero stay apart: an empty value gives an empty text, zero gives "0".
std::string TextOf(const CellValue& value) {
  return value ? IntToStr(*value) : std::string();
}

// Joins a posting's own values with its member's record and turns flagged values back into empty
// ones. The name is a view of the record's text, not a copy, so it must not be used once that
// record is gone.
Posting Journal::PostingAt(uint64_t p) const {
  const PostingCell& cell = postings_[p];
  const Member& member = members_[cell.member];
  Posting posting;
  posting.row = member.row;
  posting.contribution = (cell.flags & kContributionMask) + 1;
  if (!(cell.flags & kNoNumber)) posting.number = member.number;
  posting.name = member.name.View();
  posting.entry = member.entry;
  if (!(cell.flags & kNoBefore)) posting.before = cell.before;
  if (!(cell.flags & kNoAfter)) posting.after = cell.after;
  return posting;
}

// Reads the flags as PostingAt does but leaves out name, number and identity, for callers that
// need just the cell and its new value.
Journal::CellAfter Journal::CellAfterAt(uint64_t p) const {
  const PostingCell& posting = postings_[p];
  CellAfter cell;
  cell.row = members_[posting.member].row;
  cell.contribution = (posting.flags & kContributionMask) + 1;
  if (!(posting.flags & kNoAfter)) cell.after = posting.after;
  return cell;
}

std::size_t Journal::OperationOf(uint64_t p) const {
  // The last operation whose first posting is at or before p.
  std::size_t low = 0, high = ops_.size();
  // An operation without postings starts where the next one does, so the last match is the owner:
  // with first postings 0, 3, 3, 5, posting 3 belongs to operation 2. `p` must be an existing
  // posting.
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (ops_[middle].firstPosting <= p) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

const RegistrationTexts* Journal::Registration(std::size_t op) const {
  const Operation& o = ops_[op];
  // `detail` is an index into a list that depends on the kind, so the kind is checked before the
  // index is used.
  return o.kind == OperationKind::Charge && o.detail != kNone ? &registrations_[o.detail] : nullptr;
}

const FileOpenedDetail* Journal::FileOpened(std::size_t op) const {
  const Operation& o = ops_[op];
  return o.kind == OperationKind::FileOpened && o.detail != kNone ? opened_[o.detail].get()
                                                                   : nullptr;
}

const EntryEdit* Journal::Edit(std::size_t op) const {
  const Operation& o = ops_[op];
  // A reversal of an edit keeps its own texts before and after in the same list as edits do.
  return (o.kind == OperationKind::Edit || o.kind == OperationKind::Reversal) && o.detail != kNone
             ? edits_[o.detail].get()
             : nullptr;
}

const OperationId* Journal::ReversesElsewhere(std::size_t op) const {
  if (reversesElsewhere_.empty()) return nullptr;
  const auto it = reversesElsewhere_.find(static_cast<uint32_t>(op));
  return it == reversesElsewhere_.end() ? nullptr : &it->second;
}

uint32_t Journal::Find(const OperationId& id) const {
  // Searches from the newest back, so a recent operation is found quickly; an identity not present
  // costs a pass over the whole journal.
  for (std::size_t op = ops_.size(); op-- > 0;) {
    if (ops_[op].id == id) return static_cast<uint32_t>(op);
  }
  return kNone;
}

void Journal::Begin(OperationKind kind, const LocalTime& time, const OperationId& id) {
  // One operation at most is open; beginning another discards what the open one had gathered.
  if (open_) Abandon();
  Operation op;
  op.id = id;
  op.utcSeconds = time.utcSeconds;
  op.offsetMinutes = static_cast<int16_t>(time.offsetMinutes);
  op.kind = kind;
  // The local day of the time is the default date, which SetDate may replace before Commit.
  op.date = static_cast<int32_t>(DayOf(time));
  op.firstPosting = postings_.size();
  ops_.push_back(op);
  open_ = true;
}

void Journal::Add(int32_t row, int contribution, const CellValue& number, const CellText& name,
                  const CellValue& before, const CellValue& after, const EntryId& entry) {
  uint8_t flags = static_cast<uint8_t>((contribution - 1) & kContributionMask);
  if (!number) flags |= kNoNumber;
  if (!before) flags |= kNoBefore;
  if (!after) flags |= kNoAfter;
  const int32_t numberValue = number.value_or(0);
  // The member of the operation's posting before, where this one names the same.
  bool same = false;
  // Sharing stops at the operation's first posting. Abandon cuts the member list from that
  // posting's member on, so a record shared with the operation before would be lost to it. Three
  // postings in a row for one member make one record and three cells.
  if (postings_.size() > ops_.back().firstPosting) {
    const PostingCell& last = postings_.back();
    const Member& member = members_[last.member];
    // (Whether the number is there is each posting's own flag.)
    same = member.row == row && member.number == numberValue && member.entry == entry &&
           (member.name.SameAs(name) || member.name.View() == name.View());
  }
  if (!same) {
    // Postings hold the member's index in 32 bits, so the list must not outgrow them.
    if (members_.size() >= UINT32_MAX) throw std::length_error("journal: too many postings");
    members_.push_back({row, numberValue, name, entry});
    // Neither Abandon nor DropLast lowers this again, so after either it may lie above the rows
    // still named.
    highestRow_ = std::max(highestRow_, row);
  }
  postings_.push_back({before.value_or(0), after.value_or(0),
                       static_cast<uint32_t>(members_.size() - 1), flags});
}

void Journal::SetAuthor(std::string_view utf8) {
  if (utf8.empty()) {
    // Index 0 stands for no author.
    ops_.back().author = 0;
    return;
  }
  // A book's operations are mostly one user's: the last author met is looked at first.
  if (authors_[lastAuthor_] != utf8) {
    const auto found = authorIndex_.find(utf8);
    if (found != authorIndex_.end()) {
      lastAuthor_ = found->second;
    } else {
      if (authors_.size() >= UINT32_MAX) throw std::length_error("journal: too many authors");
      lastAuthor_ = static_cast<uint32_t>(authors_.size());
      authors_.emplace_back(utf8);
      authorIndex_.emplace(authors_.back(), lastAuthor_);
    }
  }
  ops_.back().author = lastAuthor_;
}

void Journal::SetNote(std::string_view cp1251) {
  const auto op = static_cast<uint32_t>(ops_.size() - 1);
  // An empty note is removed rather than stored, so that Note finds nothing and answers with an
  // empty text.
  if (cp1251.empty()) {
    notes_.erase(op);
  } else {
    notes_[op] = std::string(cp1251);
  }
}

std::string_view Journal::Note(std::size_t op) const {
  if (notes_.empty()) return {};
  const auto it = notes_.find(static_cast<uint32_t>(op));
  return it == notes_.end() ? std::string_view() : std::string_view(it->second);
}

std::size_t Journal::Commit(uint32_t reverses) {
  const std::size_t op = ops_.size() - 1;
  // `reverses` is an index in this same journal. For a target known only by identity, commit
  // without it and call SetReversesElsewhere.
  if (reverses != kNone) Link(op, reverses);
  open_ = false;
  return op;
}

void Journal::SetRegistration(RegistrationTexts texts) {
  // The index is taken before the push, so the first text gets 0. Set a detail once for an
  // operation and only of its kind: Abandon removes one entry, from the list its kind names.
  ops_.back().detail = static_cast<uint32_t>(registrations_.size());
  registrations_.push_back(std::move(texts));
}

void Journal::SetFileOpened(FileOpenedDetail detail) {
  ops_.back().detail = static_cast<uint32_t>(opened_.size());
  opened_.push_back(std::make_unique<FileOpenedDetail>(std::move(detail)));
}

void Journal::SetEdit(EntryEdit edit) {
  ops_.back().detail = static_cast<uint32_t>(edits_.size());
  edits_.push_back(std::make_unique<EntryEdit>(std::move(edit)));
}

// Writes both directions and replaces any earlier `reversedBy` of the target, so a caller that
// must keep the first reversal checks for it beforehand.
void Journal::Link(std::size_t reversal, std::size_t target) {
  ops_[reversal].reverses = static_cast<uint32_t>(target);
  ops_[target].reversedBy = static_cast<uint32_t>(reversal);
}

void Journal::SetReversesElsewhere(std::size_t reversal, const OperationId& id) {
  reversesElsewhere_[static_cast<uint32_t>(reversal)] = id;
}

void Journal::Abandon() {
  if (!open_) return;
  const uint64_t first = ops_.back().firstPosting;
  // Its postings name members of its own only.
  if (first < postings_.size()) members_.resize(postings_[first].member);
  postings_.resize(first);
  notes_.erase(static_cast<uint32_t>(ops_.size() - 1));
  const Operation& last = ops_.back();
  // The detail was pushed last, so it is the end of its list that goes.
  if (last.detail != kNone) {
    if (last.kind == OperationKind::Charge) registrations_.pop_back();
    if (last.kind == OperationKind::FileOpened) opened_.pop_back();
    if (last.kind == OperationKind::Edit || last.kind == OperationKind::Reversal) edits_.pop_back();
  }
  reversesElsewhere_.erase(static_cast<uint32_t>(ops_.size() - 1));
  // The operation itself goes last, since the steps above still read its kind and detail and use
  // its index as a key.
  ops_.pop_back();
  open_ = false;
}

void Journal::DropLast() {
  // An open operation, an empty journal and operations already saved are left as they are.
  if (open_ || ops_.empty() || ops_.size() <= saved_) return;
  const Operation& last = ops_.back();
  // Frees the target to be reversed again. Abandon does not do this, as an open operation gets its
  // link only at Commit.
  if (last.reverses != kNone) ops_[last.reverses].reversedBy = kNone;
  // Its postings, texts and note go as those of an operation begun and abandoned.
  open_ = true;
  Abandon();
  // Keeps the floor from pointing past the shortened journal.
  undoFloor_ = std::min(undoFloor_, ops_.size());
}

std::size_t Journal::MemoryBytes() const {
  // An estimate: notes and authors are not counted, and the elsewhere links get a fixed allowance
  // each.
  std::size_t bytes = ops_.MemoryBytes() + postings_.MemoryBytes() + members_.MemoryBytes();
  bytes += registrations_.MemoryBytes();
  for (const auto& opened : opened_)
    bytes += sizeof(FileOpenedDetail) + opened->written.size() * sizeof(opened->written[0]);
  bytes += edits_.size() * sizeof(EntryEdit);
  return bytes + reversesElsewhere_.size() * (sizeof(OperationId) + 32);
}

NetChange::NetChange(const Journal& journal, std::size_t op) {
  for (uint64_t p = journal.FirstPosting(op), end = journal.EndPosting(op); p < end; ++p) {
    const Posting posting = journal.PostingAt(p);
    Key key;
    key.byRow = posting.entry.Empty();
    key.entry = posting.entry;
    // With an identity the row is left at 0, so postings of one member on different rows fall
    // under one key.
    key.row = key.byRow ? posting.row : 0;
    key.contribution = posting.contribution;
    cells_.push_back({key, posting.delta()});
    // Remembers who stood on which row, for KeyOf to place a reversal's postings that carry no
    // identity.
    if (!posting.entry.Empty()) rows_.emplace_back(posting.row, posting.entry);
  }
  std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
  // One cell a key, its deltas added up.
  std::size_t kept = 0;
  // Merges in place: `kept` never passes `i`, so no unread cell is overwritten. Deltas of +100 and
  // -100 on one key leave a single cell of 0, which `changed_` does not count.
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (kept > 0 && cells_[kept - 1].key == cells_[i].key) {
      cells_[kept - 1].delta += cells_[i].delta;
    } else {
      cells_[kept++] = cells_[i];
    }
  }
  cells_.resize(kept);
  changed_ = static_cast<std::size_t>(
      std::count_if(cells_.begin(), cells_.end(), [](const Cell& c) { return c.delta != 0; }));
  std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

NetChange::Key NetChange::KeyOf(const Posting& posting) const {
  // The binary search depends on the key order in which the constructor left the cells.
  auto holds = [&](const Key& key) {
    return std::binary_search(cells_.begin(), cells_.end(), Cell{key, 0},
                              [](const Cell& a, const Cell& b) { return a.key < b.key; });
  };
  Key byEntry, byRow;
  byEntry.entry = posting.entry;
  byEntry.contribution = posting.contribution;
  byRow.byRow = true;
  byRow.row = posting.row;
  byRow.contribution = posting.contribution;
  if (!posting.entry.Empty()) {
    // The member by identity; an operation of a book before identities named rows.
    if (holds(byEntry) || !holds(byRow)) return byEntry;
    return byRow;
  }
  // A reversal without identities (a tool's): the member the operation named on that row.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), posting.row,
                                   [](const auto& a, int32_t row) { return a.first < row; });
  if (it != rows_.end() && it->first == posting.row) {
    byEntry.entry = it->second;
    return byEntry;
  }
  return byRow;
}

bool NetChange::UndoneBy(const Journal& journal, std::size_t reversal) const {
  std::vector<Cell> taken;
  for (uint64_t p = journal.FirstPosting(reversal), end = journal.EndPosting(reversal); p < end; ++p) {
    const Posting posting = journal.PostingAt(p);
    taken.push_back({KeyOf(posting), posting.delta()});
  }
  const auto byKey = [](const Cell& a, const Cell& b) { return a.key < b.key; };
  std::sort(taken.begin(), taken.end(), byKey);
  // On every cell the reversal posts to, its postings and the operation's net change add up to 0;
  // and every cell the operation changed is among those (the others are left as they were).
  std::size_t undone = 0;
  // An operation of +100 and +50 on two cells is undone by -100 and -50: both sums are 0 and both
  // cells are met. With -100 alone the sum is still 0, but 1 cell of 2 is met, so the answer is
  // false.
  for (std::size_t j = 0; j < taken.size();) {
    const Key key = taken[j].key;
    int64_t net = 0;
    for (; j < taken.size() && taken[j].key == key; ++j) net += taken[j].delta;
    const auto cell = std::lower_bound(cells_.begin(), cells_.end(), Cell{key, 0}, byKey);
    // A cell whose net change is 0 is not counted as undone, to match `changed_`; the reversal's
    // own postings there must still add up to 0.
    if (cell != cells_.end() && cell->key == key && cell->delta != 0) {
      net += cell->delta;
      ++undone;
    }
    if (net != 0) return false;
  }
  return undone == changed_;
}

// Works out the target's net change on each call; to test several reversals of one operation,
// build a NetChange once and ask it.
bool Undoes(const Journal& journal, std::size_t reversal, std::size_t target) {
  return NetChange(journal, target).UndoneBy(journal, reversal);
}

bool UndoesEdit(const Journal& journal, std::size_t reversal, std::size_t target) {
  const EntryEdit* edit = journal.At(target).kind == OperationKind::Edit ? journal.Edit(target) : nullptr;
  const EntryEdit* back = journal.Edit(reversal);
  // Both sides need texts, and a reversal that also has postings is no pure reversal of an edit.
  if (!edit || !back || journal.FirstPosting(reversal) != journal.EndPosting(reversal)) return false;
  // The row decides only where the edit has no identity; otherwise the entry may have moved in
  // between.
  if (!(edit->entry == back->entry) || (edit->entry.Empty() && edit->row != back->row)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Each text the edit changed must be swapped exactly, "A" to "B" answered by "B" to "A", and
    // each one it left alone must be left alone by the reversal too.
    const bool undone = edit->Changes(i) ? back->before[i].View() == edit->after[i].View() &&
                                               back->after[i].View() == edit->before[i].View()
                                         : !back->Changes(i);
    if (!undone) return false;
  }
  return true;
}

}  // namespace reg
