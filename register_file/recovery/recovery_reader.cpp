// The reader of recovery files (recovery_lines.h): a file read piece by piece, each line checked
// and taken apart, the operations built as a journal does, a cut-off end told from damage.
#include "recovery/recovery_lines.h"

#include <array>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::recovery {

namespace {

// Undoes Escape; nothing for a backslash followed by anything else.
std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  // Unescaping never lengthens a field, so this one reservation is enough.
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the character after the backslash; a field that ends in a lone backslash is
    // refused.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        // `i` stands on the "x" and two digits must follow. In a field "\x1f" the size is 4 and i
        // is 1, which leaves exactly 3.
        if (field.size() - i < 3) return std::nullopt;
        int value = 0;
        for (int k = 1; k <= 2; ++k) {
          const char h = field[i + static_cast<std::size_t>(k)];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0) return std::nullopt;
          // For "1f" the value goes from 1 to 1 * 16 + 15 = 31.
          value = value * 16 + digit;
        }
        out += static_cast<char>(value);
        // Passes the two digits; the loop's own step then leaves the last of them.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// The fields of a line whose checksum was checked (the word first), unescaped.
struct Reader::Fields {
  std::vector<std::string> items;
  // The value of "name=" among the fields after the word; nothing where there is none.
  std::optional<std::string_view> Named(std::string_view name) const {
    // Starts at 1 to pass over the word. The first match wins, and the result is a view into
    // `items`, good as long as this object is.
    for (std::size_t i = 1; i < items.size(); ++i) {
      const std::string_view item = items[i];
      // The "=" must stand right after the name, so asking for "edit" does not find "edit-row=5".
      // The size is tested first, which keeps the index inside the item.
      if (item.size() > name.size() && item[name.size()] == '=' && item.substr(0, name.size()) == name)
        return item.substr(name.size() + 1);
    }
    return std::nullopt;
  }
};

// What is known of an operation whose lines are still arriving. The reader holds one from the
// operation's line until its last posting or text, so a set `pending_` means an unfinished
// operation.
struct Reader::Pending {
  std::size_t postings = 0, texts = 0;  // still to come
  // While this equals `postings`, no posting of the operation has been read yet.
  std::size_t postingsTotal = 0;
  bool registration = false;
  reg::RegistrationTexts texts4;
  std::optional<reg::FileOpenedDetail> opened;
  std::size_t openedRows = 0;  // the rows its file wrote, as the operation says
  std::optional<reg::EntryEdit> edit;
  bool editBefore = false, editAfter = false;
  std::optional<reg::OperationId> reverses;
  bool takesBack = false, undoesNot = false;
  reg::OperationKind kind = reg::OperationKind::Payment;
  std::string lastName;  // the text of the last posting's name, shared while it repeats
  reg::CellText lastText;
  reg::EntryId lastEntry;
};


// ---------------------------------------------------------------------------------------------
// The reader

namespace {

std::string Quoted(std::string_view text) {
  // A field quoted in a message: cut, and without what would break the message's line.
  std::string out = "«";
  std::size_t n = 0;
  for (const char c : text) {
    // The limit is 40 bytes, not letters, so the cut can split a letter of several bytes; the
    // conversion below then fails and the message shows "«?»" instead.
    if (++n > 40) {
      out += "…";
      break;
    }
    out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  std::string valid;
  if (!reg::cp1251::FromValidUtf8(out, valid)) out = "«?";
  return out + "»";
}

}  // namespace

// Names the line in `line_`, so a caller that means another line sets that first. The exception
// carries the message in Windows-1251 and in UTF-8.
void Reader::Damaged(const std::string& what) const {
  const std::string utf8 = "строка " + std::to_string(line_) + ": " + what;
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// Pieces may be cut anywhere, even inside a letter or an escape: whatever follows the last line
// feed waits in `carry_` for the next call.
bool Reader::Feed(std::string_view bytes) {
  if (headerOnly_ && stage_ >= 3) return false;
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      // Tested before the append, so `carry_` itself does not grow past the limit when a file has
      // no line feeds.
      if (carry_.size() + bytes.size() > kMaxLine) {
        // TakeLine does the counting and has not seen this line, so it is counted here for the
        // message to name it.
        ++line_;
        Damaged("строка длиннее " + std::to_string(kMaxLine >> 20) + " МиБ");
      }
      carry_.append(bytes);
      return true;
    }
    if (carry_.empty()) {
      // A line lying whole in the piece is read in place, without a copy.
      TakeLine(bytes.substr(0, newline));
    } else {
      if (carry_.size() + newline > kMaxLine) {
        ++line_;
        Damaged("строка длиннее " + std::to_string(kMaxLine >> 20) + " МиБ");
      }
      carry_.append(bytes.substr(0, newline));
      TakeLine(carry_);
      // Cleared after the call, since the line was handed over as a view of this string.
      carry_.clear();
    }
    bytes.remove_prefix(newline + 1);
    // Tested after each line as well, so the records following the header in the same piece are
    // not read.
    if (headerOnly_ && stage_ >= 3) return false;
  }
  return true;
}

// Takes one line without its line feed and sorts it: sound lines go on to Sound, the first unsound
// one is noted, and what follows it decides between a cut-off end and damage.
void Reader::TakeLine(std::string_view line) {
  ++line_;
  // Its checksum: "\t#" and eight hexadecimal digits at its end.
  bool sound = line.size() >= 10 && line[line.size() - 10] == '\t' && line[line.size() - 9] == '#';
  uint32_t crc = 0;
  if (sound) {
    const std::string_view digits = line.substr(line.size() - 8);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), crc, 16);
    // from_chars accepts upper-case hexadecimal digits too; the writer produces none, so they
    // count as unsound.
    sound = ec == std::errc() && ptr == digits.data() + digits.size() &&
            digits.find_first_of("ABCDEF+-") == std::string_view::npos;
  }
  const std::string_view content = sound ? line.substr(0, line.size() - 10) : line;
  sound = sound && Crc32(content) == crc;
  if (broken_ != 0) {
    // After a broken line, only a cut-off end may follow: a sound line means damage inside.
    if (sound) {
      // The message must name the broken line, not the sound one that gave it away.
      line_ = broken_;
      Damaged("строка испорчена (не сходится её контрольная сумма), а за ней идут целые");
    }
    return;
  }
  if (!sound) {
    broken_ = line_;
    return;
  }
  Sound(content);
}

void Reader::Sound(std::string_view content) {
  Fields f;
  // Splitting comes before unescaping: a raw tab separates fields, while a tab inside a field
  // stands as "\t". A tab at the very end gives one more, empty field, as a posting with an empty
  // last cell needs.
  for (std::size_t start = 0;;) {
    const std::size_t tab = content.find('\t', start);
    const std::string_view raw =
        content.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    std::optional<std::string> field = Unescape(raw);
    if (!field) Damaged("неверная запись знака после «\\»");
    f.items.push_back(std::move(*field));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  const std::string& word = f.items.front();
  // A text of the file in UTF-8 as the program keeps it (Windows-1251).
  std::string text;
  // The reference returned is to the one shared `text`, which the next call overwrites; take what
  // is needed from it before converting another field.
  const auto Text = [&](const std::string& utf8, const char* what) -> const std::string& {
    if (!reg::cp1251::FromValidUtf8(utf8, text)) Damaged(std::string(what) + ": текст не в UTF-8");
    return text;
  };
  // Checks the text but keeps it in UTF-8. It hands back its own argument, so with a temporary the
  // result must be copied within the same statement, as the header's fields are.
  const auto Utf8 = [&](const std::string& utf8, const char* what) -> const std::string& {
    std::string ignored;
    if (!reg::cp1251::FromValidUtf8(utf8, ignored)) Damaged(std::string(what) + ": текст не в UTF-8");
    return utf8;
  };
  // A missing field and an empty one look the same here; where that matters, the caller has to
  // refuse the empty value.
  const auto Value = [&](const char* name) { return f.Named(name).value_or(std::string_view()); };
  const auto Pairs = [&](std::map<std::string, std::string>& into) {
    // The word and whole pairs make an odd number of fields: three settings give 7.
    if (f.items.size() % 2 != 1) Damaged("настройке не хватает значения");
    for (std::size_t i = 1; i + 1 < f.items.size(); i += 2) {
      // A copy, because converting the value overwrites the text that Text returned for the name.
      // A name given twice keeps its last value.
      std::string name = Text(f.items[i], "имя настройки");
      into[std::move(name)] = Text(f.items[i + 1], "значение настройки");
    }
  };

  if (stage_ == 0) {
    if (word != kMagic) Damaged("это не файл несохранённых операций этой программы");
    // With any other number of fields the layout counts as 0, which cannot equal kLayout, so the
    // line is refused below.
    const int64_t layout = f.items.size() == 2 ? Number(f.items[1], 1, 1 << 30, "формат") : 0;
    if (layout != kLayout) {
      Damaged("файл записан другой версией программы (формат " +
              (f.items.size() == 2 ? f.items[1] : std::string("?")) + ")");
    }
    stage_ = 1;
    return;
  }
  if (stage_ == 1) {
    if (word != "window") Damaged("нет строки окна");
    ledger::RecoveryHeader header;
    header.owner.kind = Utf8(std::string(Value("kind")), "вид книги");
    header.owner.place = Utf8(std::string(Value("place")), "файл книги");
    header.owner.identity = Utf8(std::string(Value("identity")), "книга");
    header.base = std::string(Value("base"));
    // An empty base is accepted; one that is given must read as an operation's identity.
    if (!header.base.empty() && !reg::OperationId::FromHex(header.base)) Damaged("base: не операция");
    const std::optional<reg::LocalTime> begun = reg::LocalTime::FromIso(Value("begun"));
    if (!begun) Damaged("begun: не время");
    header.begun = *begun;
    // Kept apart from `header_` for now, so that Header() stays empty until the settings line has
    // been read too.
    out_.header = std::move(header);
    stage_ = 2;
    return;
  }
  if (stage_ == 2) {
    if (word != "read-settings") Damaged("нет строки настроек книги");
    Pairs(out_.header.baseSettings);
    // A copy: Header() serves this one, while Finish gives away the one in `out_`.
    header_ = out_.header;
    stage_ = 3;
    return;
  }

  Pending* p = pending_.get();
  if (word == "posting") {
    // The order within an operation is fixed: its line, all its postings, then its texts. A
    // posting beyond the announced count is refused here as well.
    if (!p || p->postings == 0) Damaged("проводка вне операции");
    // The count includes the word: 6 fields without the member, 8 with its identity and name.
    const bool same = f.items.size() == 6;  // the member of the posting before it
    if (!same && f.items.size() != 8) Damaged("в проводке не 7 полей и не 5");
    // Without this the posting would take the empty member a new Pending starts with.
    if (same && p->postings == p->postingsTotal) Damaged("первая проводка операции не называет члена");
    const auto Cell = [&](const std::string& field, const char* what) -> reg::CellValue {
      if (field.empty()) return std::nullopt;
      return static_cast<int32_t>(Number(field, INT32_MIN, INT32_MAX, what));
    };
    // Number has checked the range, so the narrowing casts here and below lose nothing.
    const auto row = static_cast<int32_t>(Number(f.items[1], 1, kMaxRow, "строка проводки"));
    const auto contribution = static_cast<int>(Number(f.items[2], 1, 3, "взнос проводки"));
    const reg::CellValue number = Cell(f.items[3], "номер");
    const reg::CellValue before = Cell(f.items[4], "сумма до");
    const reg::CellValue after = Cell(f.items[5], "сумма после");
    if (!same) {
      reg::EntryId entry;
      std::string_view id = f.items[6];
      const bool provisional = !id.empty() && id.front() == '~';
      if (provisional) id.remove_prefix(1);
      if (!id.empty()) {
        const std::optional<reg::OperationId> bits = reg::OperationId::FromHex(id);
        // A member without an identity is written as an empty field, so an identity whose two
        // halves are zero is refused.
        if (!bits || (bits->high == 0 && bits->low == 0)) Damaged("член проводки: " + Quoted(id));
        entry = {bits->high, bits->low};
        // The mark is kept beside the journal: the posting gets the bare identity, and the set
        // tells which identities carried "~".
        if (provisional) out_.provisional.insert(entry);
      }
      const std::string& name = Text(f.items[7], "имя");
      // A new Pending has an empty `lastName`, which an empty first name would match; the first
      // test makes sure `lastText` is assigned all the same.
      if (p->postings == p->postingsTotal || name != p->lastName) {
        p->lastName = name;
        p->lastText.Assign(name);
      }
      p->lastEntry = entry;
    }
    // Postings go into the journal as they are read, not when the operation is whole, so one cut
    // short has to be abandoned in Finish.
    out_.operations.Add(row, contribution, number, p->lastText, before, after, p->lastEntry);
    --p->postings;
    // With texts still due the operation stays open, and the last text ends it.
    if (p->postings == 0 && p->texts == 0) EndOperation();
    return;
  }
  if (word == "texts") {
    if (!p || p->texts == 0 || p->postings != 0) Damaged("тексты вне операции");
    const std::string what = f.items.size() > 1 ? f.items[1] : std::string();
    // The word, what the texts are, and the four texts make 6 fields.
    if (f.items.size() != 6) Damaged("текстов не 4");
    std::array<reg::CellText, 4> four;
    for (std::size_t i = 0; i < 4; ++i) four[i].Assign(Text(f.items[i + 2], "текст"));
    // Each branch asks both that the operation may have such texts and that there is room for
    // them: a second registration or a repeated "edit-before" falls through to the refusal at the
    // end.
    if (what == "registration" && p->kind == reg::OperationKind::Charge && !p->registration) {
      p->registration = true;
      p->texts4 = {four[0], four[1], four[2], four[3]};
    } else if (what == "written" && p->opened) {
      if (p->opened->written.size() >= p->openedRows) Damaged("строк файла больше, чем он записал");
      p->opened->written.push_back(std::move(four));
    } else if (what == "edit-before" && p->edit && !p->editBefore) {
      p->editBefore = true;
      p->edit->before = std::move(four);
    } else if (what == "edit-after" && p->edit && p->editBefore && !p->editAfter) {
      p->editAfter = true;
      p->edit->after = std::move(four);
    } else {
      Damaged("неизвестные тексты " + Quoted(what));
    }
    --p->texts;
    // Postings were all read before the first text, so the last text completes the operation.
    if (p->texts == 0) EndOperation();
    return;
  }
  // Reached by a sound line that is neither posting nor text. With an operation still open, lines
  // are missing from the middle of the file, which a cut-off end cannot explain.
  if (p) Damaged("операции не хватает строк");
  if (word == "settings") {
    std::map<std::string, std::string> settings;
    Pairs(settings);
    // Each settings line holds the whole set, so a later one replaces the earlier one and is not
    // merged into it.
    out_.settings = std::move(settings);
    return;
  }
  if (word == "operation") return BeginOperation(f);
  Damaged("неизвестная запись " + Quoted(word));
}

int64_t Reader::Number(std::string_view digits, int64_t low, int64_t high, const char* what) const {
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole field must be the number: "12x" stops short of the end, and a leading space or plus
  // sign is no number to from_chars. Both limits are inclusive, and callers rely on them for their
  // casts.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value < low ||
      value > high) {
    Damaged(std::string(what) + ": " + Quoted(digits) + " — не число от " + std::to_string(low) +
            " до " + std::to_string(high));
  }
  return value;
}

// Checks the operation's line, opens the operation in the journal and sets up the counts that
// Sound then works down. Nearly all checks come before the journal is touched.
void Reader::BeginOperation(const Fields& f) {
  const auto Value = [&](const char* name) { return f.Named(name); };
  // Asks only that the field is there; an empty value gets through and fails in the parsing that
  // follows.
  const auto Must = [&](const char* name) {
    const std::optional<std::string_view> value = Value(name);
    if (!value) Damaged(std::string("у операции нет поля «") + name + "»");
    return *value;
  };
  std::string kindText;
  if (!reg::cp1251::FromValidUtf8(Must("kind"), kindText)) Damaged("вид операции не в UTF-8");
  const std::optional<reg::OperationKind> kind = reg::KindNamed(kindText);
  if (!kind) Damaged("неизвестный вид операции " + Quoted(Must("kind")));
  const std::optional<reg::OperationId> id = reg::OperationId::FromHex(Must("id"));
  if (!id) Damaged("id: не операция");
  const std::optional<reg::LocalTime> time = reg::LocalTime::FromIso(Must("time"));
  if (!time) Damaged("time: не время");
  const std::optional<int64_t> date = reg::DaysOfIsoDate(Must("date"));
  if (!date || *date < INT32_MIN || *date > INT32_MAX) Damaged("date: не дата");
  auto pending = std::make_shared<Pending>();
  pending->kind = *kind;
  // The ceiling bounds the number, not memory: nothing is reserved from these counts, so a huge
  // one costs nothing until its lines come.
  pending->postings = pending->postingsTotal = static_cast<std::size_t>(
      Number(Must("postings"), 0, int64_t{1} << 40, "postings"));
  pending->texts = static_cast<std::size_t>(Number(Must("texts"), 0, int64_t{1} << 40, "texts"));
  // The counter moves for resets alone, as the kind is tested first; the 1000th passes and the
  // 1001st is refused.
  if (*kind == reg::OperationKind::Reset && ++resets_ > kMaxResets)
    Damaged("обнулений больше " + std::to_string(kMaxResets));
  // The field is optional even for a reversal, but no other kind may carry it.
  if (const auto reverses = Value("reverses")) {
    if (*kind != reg::OperationKind::Reversal) Damaged("сторнирует не сторно");
    pending->reverses = reg::OperationId::FromHex(*reverses);
    if (!pending->reverses) Damaged("reverses: не операция");
  }
  // Has to follow the reading of "reverses", since either flag is accepted only on a reversal that
  // names its operation.
  for (const auto& [name, flag] : {std::pair{"takes-back", &pending->takesBack},
                                   std::pair{"undoes-not", &pending->undoesNot}}) {
    if (const auto value = Value(name)) {
      if (*value != "1" || *kind != reg::OperationKind::Reversal || !pending->reverses)
        Damaged(std::string(name) + ": не у сторно");
      *flag = true;
    }
  }
  if (*kind == reg::OperationKind::FileOpened) {
    reg::FileOpenedDetail detail;
    std::string ignored;
    detail.fileName = std::string(Must("file"));
    if (!reg::cp1251::FromValidUtf8(detail.fileName, ignored)) Damaged("file: имя не в UTF-8");
    detail.rowCountBefore =
        static_cast<int32_t>(Number(Must("rows-before"), 0, kMaxRow + 1, "rows-before"));
    detail.rowCountAfter =
        static_cast<int32_t>(Number(Must("rows-after"), 2, kMaxRow + 1, "rows-after"));
    // Two of the rows have no texts line: rows-after=5 calls for 3 "written" lines, and texts must
    // then be 3. The minimum of 2 above keeps the difference from going negative.
    pending->openedRows = static_cast<std::size_t>(detail.rowCountAfter - 2);
    if (pending->texts != pending->openedRows) Damaged("строк файла не столько, сколько он записал");
    pending->opened = std::move(detail);
  } else if (Value("file")) {
    Damaged("файл у операции, которая файла не открывала");
  }
  if (const auto row = Value("edit-row")) {
    // A reversal may carry these fields too, for the reversal of an edit has its own texts before
    // and after.
    if (*kind != reg::OperationKind::Edit && *kind != reg::OperationKind::Reversal)
      Damaged("изменение записи у операции, которая её не меняла");
    reg::EntryEdit edit;
    edit.row = static_cast<int32_t>(Number(*row, 1, kMaxRow, "edit-row"));
    const std::string_view number = Value("edit-number").value_or(std::string_view());
    // An empty or missing number leaves the cell empty, which is not the same as 0.
    if (!number.empty()) edit.number = static_cast<int32_t>(Number(number, INT32_MIN, INT32_MAX, "edit-number"));
    const std::string_view entry = Value("edit-entry").value_or(std::string_view());
    if (!entry.empty()) {
      const std::optional<reg::OperationId> bits = reg::OperationId::FromHex(entry);
      if (!bits || (bits->high == 0 && bits->low == 0)) Damaged("edit-entry: " + Quoted(entry));
      edit.entry = {bits->high, bits->low};
    }
    // Exactly two, since EndOperation puts the edit into the journal without asking again whether
    // both texts came.
    if (pending->texts != 2) Damaged("у изменения записи не два текста: до и после");
    pending->edit = std::move(edit);
  } else if (*kind == reg::OperationKind::Edit) {
    Damaged("у изменения записи нет записи");
  }
  // A charge may come with no texts or with one line of them, its registration.
  if (*kind == reg::OperationKind::Charge && pending->texts > 1) Damaged("у начисления больше одних текстов");
  // The edit is tested rather than the kind, so that a reversal of an edit keeps its two texts
  // while any other reversal may have none.
  if (*kind != reg::OperationKind::Charge && *kind != reg::OperationKind::FileOpened &&
      !pending->edit && pending->texts != 0) {
    Damaged("тексты у операции без текстов");
  }
  reg::Journal& journal = out_.operations;
  // From here the journal holds an open operation, which ends with Commit in EndOperation or with
  // Abandon in Finish.
  journal.Begin(*kind, *time, *id);
  journal.SetDate(*date);
  {
    std::string ignored;
    if (const auto value = Value("author")) {
      if (!reg::cp1251::FromValidUtf8(*value, ignored)) Damaged("author: не в UTF-8");
      // The author is checked but stays in UTF-8, while the note is kept in Windows-1251; the
      // writer converts the note alone.
      journal.SetAuthor(*value);
    }
    if (const auto value = Value("note")) {
      std::string note;
      if (!reg::cp1251::FromValidUtf8(*value, note)) Damaged("note: не в UTF-8");
      journal.SetNote(note);
    }
  }
  pending_ = std::move(pending);
  // An operation without postings or texts has no later line to end it, so it ends here.
  // `pending_` must be set first, as EndOperation works from it.
  if (pending_->postings == 0 && pending_->texts == 0) EndOperation();
}

// Called when both counts have reached 0. The details go into the journal first, then the commit,
// then the marks that need the committed index.
void Reader::EndOperation() {
  Pending& p = *pending_;
  reg::Journal& journal = out_.operations;
  if (p.registration) journal.SetRegistration(p.texts4);
  if (p.opened) journal.SetFileOpened(std::move(*p.opened));
  if (p.edit) journal.SetEdit(std::move(*p.edit));
  // The open operation already counts as the journal's last, which is why its identity can be read
  // before the commit.
  const reg::OperationId id = journal.At(journal.Size() - 1).id;
  if (ids_.count(id)) Damaged("операция " + id.Hex() + " записана дважды");
  uint32_t target = reg::Journal::kNone;
  if (p.reverses) {
    // Finds only operations earlier in the file: if the operation at index 1 has the identity
    // named, the target is 1. The operation's own identity is added further down, so it cannot
    // reverse itself.
    const auto it = ids_.find(*p.reverses);
    if (it != ids_.end()) target = it->second;
  }
  const std::size_t op = journal.Commit(target);
  // The reversed operation is not among those read so far, so its identity is kept in place of an
  // index.
  if (p.reverses && target == reg::Journal::kNone) journal.SetReversesElsewhere(op, *p.reverses);
  if (p.takesBack) journal.MarkTakesBack(op);
  if (p.undoesNot) journal.MarkUndoesNot(op);
  ids_.emplace(id, static_cast<uint32_t>(op));
  // Last, because `p` refers to the object released here.
  pending_.reset();
}

std::optional<ledger::Recovered> Reader::Finish() {
  // Bytes after the last line feed count as cut off even if they end in a matching checksum. An
  // earlier broken line keeps its number.
  if (!carry_.empty() && broken_ == 0) broken_ = line_ + 1;  // its last line without its end
  carry_.clear();
  // Comes before the torn marks: without a whole header there is nothing to attach operations to,
  // however the file ended.
  if (stage_ < 3) return std::nullopt;
  if (pending_) {
    // The last operation cut off: left out, with what of it was begun.
    out_.operations.Abandon();
    pending_.reset();
    out_.torn = true;
  }
  // Covers a cut between operations, where nothing was pending but the last line was unsound or
  // had no end.
  if (broken_ != 0) out_.torn = true;
  // Moves the result out of the member, so a Reader is good for one Finish; Header() still answers
  // from its own copy.
  return std::move(out_);
}

}  // namespace regfile::recovery
