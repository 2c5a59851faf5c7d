#include "calls.h"

#include "register/cp1251.h"
#include "register/errors.h"

namespace regserver {

const char* const kLookUp = "SELECT o.operation FROM ledger.operations AS o WHERE o.id = $1";

namespace {

constexpr const char* kBookOperation =
    "SELECT ledger.book_operation($1::text, $2::text, $3::integer, $4::text, $5::text, $6::text, "
    "$7::text[], $8::integer[], $9::integer[], $10::integer[], $11::integer[])";
constexpr const char* kRegisterEntry =
    "SELECT ledger.register_entry($1::text, $2::text, $3::integer, $4::text, $5::text, $6::text, "
    "$7::text, $8::text, $9::text, $10::integer[])";
constexpr const char* kChangeEntry =
    "SELECT ledger.change_entry($1::text, $2::text, $3::integer, $4::text, $5::text[], $6::text[])";
constexpr const char* kChangeSetting = "SELECT ledger.change_setting($1::text, $2::text)";

[[noreturn]] void Refuse(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// A text of the window (Windows-1251) as the server takes it: UTF-8; nothing for an empty one.
// A text holding the character 0 cannot be passed (the server's texts have none).
std::optional<std::string> Utf8(std::string_view cp1251) {
  if (cp1251.find('\0') != std::string_view::npos)
    Refuse("Сервер не примет текст с нулевым символом");
  if (cp1251.empty()) return std::nullopt;
  return reg::cp1251::ToUtf8(cp1251);
}

std::string Decimal(int64_t value) { return std::to_string(value); }

// Arrays as PostgreSQL's text form writes them: {1,NULL,3}, {"text","\"quoted\""}.
std::string IntegerArray(const std::vector<std::optional<int64_t>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i] ? Decimal(*values[i]) : "NULL";
  }
  return out + '}';
}

std::string TextArray(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (const char c : *values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + '}';
}

std::optional<std::string> EntryHex(const reg::EntryId& id) {
  if (id.Empty()) return std::nullopt;
  return id.Hex();
}

}  // namespace

Call CallFor(const reg::Journal& journal, std::size_t op) {
  const reg::Journal::Operation& o = journal.At(op);
  Call call;
  call.id = o.id;
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  const std::string offset = Decimal(o.offsetMinutes);
  const std::string date = reg::IsoDate(o.date);
  if (o.takesBack || (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
                      journal.At(o.reversedBy).takesBack)) {
    Refuse("Регистрация, взятая назад до того, как попала на сервер, не проводится");
  }
  switch (o.kind) {
    case reg::OperationKind::Payment: {
      std::vector<std::optional<std::string>> entries;
      std::vector<std::optional<int64_t>> rows, contributions, befores, afters;
      for (uint64_t p = first; p < end; ++p) {
        const reg::Posting posting = journal.PostingAt(p);
        entries.push_back(EntryHex(posting.entry));
        rows.emplace_back(posting.row);
        contributions.emplace_back(posting.contribution);
        befores.push_back(posting.before ? std::optional<int64_t>(*posting.before) : std::nullopt);
        afters.push_back(posting.after ? std::optional<int64_t>(*posting.after) : std::nullopt);
      }
      call.sql = kBookOperation;
      call.params = {o.id.Hex(), reg::cp1251::ToUtf8(reg::KindName(o.kind)), offset, date,
                     Utf8(journal.Note(op)), std::nullopt, TextArray(entries), IntegerArray(rows),
                     IntegerArray(contributions), IntegerArray(befores), IntegerArray(afters)};
      return call;
    }
    case reg::OperationKind::Reset:
    case reg::OperationKind::Reversal: {
      std::optional<std::string> reverses;
      if (o.kind == reg::OperationKind::Reversal) {
        if (o.reverses != reg::Journal::kNone) {
          reverses = journal.At(o.reverses).id.Hex();
        } else if (const reg::OperationId* elsewhere = journal.ReversesElsewhere(op)) {
          reverses = elsewhere->Hex();
        } else {
          Refuse("Сторно не называет операцию, которую сторнирует");
        }
      }
      call.sql = kBookOperation;
      call.params = {o.id.Hex(), reg::cp1251::ToUtf8(reg::KindName(o.kind)), offset, date,
                     Utf8(journal.Note(op)), reverses, "{}", "{}", "{}", "{}", "{}"};
      return call;
    }
    case reg::OperationKind::Charge: {
      const reg::RegistrationTexts* texts = journal.Registration(op);
      if (!texts || end - first != 3) Refuse("Начисление без регистрации сервер не проводит");
      std::vector<std::optional<int64_t>> dues(3);
      reg::EntryId entry;
      for (uint64_t p = first; p < end; ++p) {
        const reg::Posting posting = journal.PostingAt(p);
        if (!posting.after) Refuse("У новой записи пустое начисление");
        dues[static_cast<std::size_t>(posting.contribution - 1)] = *posting.after;
        entry = posting.entry;
      }
      if (entry.Empty()) Refuse("У новой записи нет идентификатора");
      call.kind = Call::Kind::Registration;
      call.sql = kRegisterEntry;
      call.params = {o.id.Hex(), entry.Hex(), offset, date, Utf8(journal.Note(op)),
                     Utf8(texts->name.View()), Utf8(texts->origin.View()),
                     Utf8(texts->entryDate.View()), Utf8(texts->exitDate.View()), IntegerArray(dues)};
      return call;
    }
    case reg::OperationKind::Edit: {
      const reg::EntryEdit* edit = journal.Edit(op);
      if (!edit) Refuse("Изменение без текстов записи сервер не проводит");
      EntryTexts before, after;
      for (std::size_t i = 0; i < 4; ++i) {
        before[i] = std::string(edit->before[i].View());
        after[i] = std::string(edit->after[i].View());
      }
      return EntryChangeCall(o.id, edit->entry, o.Time(), journal.Note(op), before, after);
    }
    case reg::OperationKind::MonthCharge:
      Refuse("Начисление за месяц сервер пока не проводит: начислите месяц в книге");
    case reg::OperationKind::Balance:
      Refuse("Остатки, найденные в книге, на сервер не проводятся: на сервере их ведут его операции");
    case reg::OperationKind::FileOpened:
      Refuse("Файл реестра нельзя открыть поверх реестра на сервере: откройте его в отдельном окне");
  }
  Refuse("Неизвестный вид операции");
}

Call EntryChangeCall(const reg::OperationId& id, const reg::EntryId& entry, const reg::LocalTime& time,
                     std::string_view note, const EntryTexts& before, const EntryTexts& after) {
  Call call;
  call.kind = Call::Kind::EntryChange;
  call.id = id;
  call.sql = kChangeEntry;
  std::vector<std::optional<std::string>> was, now;
  for (const std::string& text : before) was.push_back(Utf8(text));
  for (const std::string& text : after) now.push_back(Utf8(text));
  call.params = {id.Hex(), EntryHex(entry), Decimal(time.offsetMinutes), Utf8(note), TextArray(was),
                 TextArray(now)};
  return call;
}

Call SettingCall(std::string_view name, std::string_view value) {
  Call call;
  call.kind = Call::Kind::Setting;
  call.sql = kChangeSetting;
  call.params = {std::string(name), Utf8(value)};
  return call;
}

}  // namespace regserver
