// The writer of recovery files (recovery_lines.h): the header, an operation's lines, the settings,
// each line with its checksum.
#include "recovery/recovery_lines.h"

#include <array>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::recovery {

namespace {

// The reader refuses a checksum with upper-case letters, so the lower case here is part of the
// format.
constexpr char kDigits[] = "0123456789abcdef";

// Eight tables, for eight bytes a step ("slicing by 8").
const std::array<std::array<uint32_t, 256>, 8>& CrcTables() {
  // Built on the first call and shared from then on; C++ runs the initialiser of a local static
  // once, even when threads race to it.
  static const std::array<std::array<uint32_t, 256>, 8> tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One bit a step, lowest first: where the bit shifted out is set, the reflected polynomial
      // is folded in.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      // t[k][n] is the remainder of byte n followed by k zero bytes. Each step looks up t[0] at an
      // arbitrary index, so the loop above must have filled that table whole.
      for (std::size_t k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    }
    return t;
  }();
  return tables;
}

// ---------------------------------------------------------------------------------------------
// Writing

void Escape(std::string_view text, std::string& out) {
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the test for less
    // than 0x20 and be written as an escape.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Byte 0x1F becomes "\x1f". Bytes from 0x80 up go out unchanged, which keeps UTF-8 letters
        // readable in the file.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        } else {
          out += ch;
        }
    }
  }
}

// One line being written: its fields, then its checksum.
class LineOut {
 public:
  // Remembers where this line begins, since `out` may already hold earlier lines that its checksum
  // must not cover. An offset stays right when the string reallocates; a pointer would not.
  LineOut(std::string& out, std::string_view word) : out_(out), start_(out.size()) { out_ += word; }
  // A field as it is given (UTF-8).
  LineOut& Field(std::string_view text) {
    out_ += '\t';
    Escape(text, out_);
    return *this;
  }
  // A Windows-1251 text, in UTF-8.
  LineOut& Text(std::string_view cp1251) {
    reg::cp1251::ToUtf8(cp1251, buffer_);
    return Field(buffer_);
  }
  // The name goes out unescaped and is split off at the first "=", so it may hold no "=", tab or
  // backslash; the value may hold all three.
  LineOut& Named(std::string_view name, std::string_view value) {
    out_ += '\t';
    out_ += name;
    out_ += '=';
    Escape(value, out_);
    return *this;
  }
  LineOut& Value(const reg::CellValue& value) { return Field(reg::TextOf(value)); }
  // Ends the line: a line is whole once its LineOut is destroyed, so the object's scope decides
  // when. The checksum is taken before "\t#" is added and so covers the word and the fields alone.
  ~LineOut() {
    const uint32_t crc = Crc32(std::string_view(out_).substr(start_));
    out_ += "\t#";
    // Eight digits from the highest down, leading zeros kept: 0xbeef is written "0000beef". The
    // reader finds the checksum by its fixed width.
    for (int shift = 28; shift >= 0; shift -= 4) out_ += kDigits[(crc >> shift) & 15];
    out_ += '\n';
  }

 private:
  std::string& out_;
  std::size_t start_;
  std::string buffer_;
};

std::string EntryField(const reg::EntryId& entry,
                       const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  if (entry.Empty()) return {};
  return (provisional.count(entry) ? "~" : "") + entry.Hex();
}


}  // namespace

// The inversions on entry and return cancel between calls, so Crc32(b, Crc32(a)) equals the
// checksum of a and b joined. Empty input returns `crc` as it was given.
uint32_t Crc32(std::string_view bytes, uint32_t crc) {
  const auto& t = CrcTables();
  crc = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Twenty bytes take two steps of eight here and four single ones in the loop below.
  for (; n >= 8; n -= 8, p += 8) {
    // The word is put together byte by byte, so the result depends neither on the machine's byte
    // order nor on the alignment of the data.
    const uint32_t low = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
    // A byte's table is the number of bytes after it in the step: the first has seven behind it
    // and takes t[7], the last takes t[0].
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string HeaderLines(const ledger::RecoveryHeader& header) {
  std::string out;
  { LineOut(out, kMagic).Field(std::to_string(kLayout)); }
  {
    // The braces end this line before the next one starts; two LineOuts alive on one string would
    // mix their bytes and checksums.
    LineOut line(out, "window");
    line.Named("kind", header.owner.kind)
        .Named("place", header.owner.place)
        .Named("identity", header.owner.identity)
        .Named("base", header.base)
        .Named("begun", header.begun.Iso());
  }
  {
    LineOut line(out, "read-settings");
    for (const auto& [name, value] : header.baseSettings) line.Text(name).Text(value);
  }
  return out;
}

std::string SettingsLine(const std::map<std::string, std::string>& settings) {
  std::string out;
  LineOut line(out, "settings");
  for (const auto& [name, value] : settings) line.Text(name).Text(value);
  return out;
}

std::string OperationLines(const reg::Journal& journal, std::size_t op,
                           const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  std::string out;
  AppendOperationLines(out, journal, op, provisional);
  return out;
}

void AppendOperationLines(std::string& out, const reg::Journal& journal, std::size_t op,
                          const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  const reg::Journal::Operation& o = journal.At(op);
  const reg::RegistrationTexts* registration = journal.Registration(op);
  const reg::FileOpenedDetail* opened = journal.FileOpened(op);
  const reg::EntryEdit* edited = journal.Edit(op);
  // The postings are the half-open range from `first` to `end`, so an operation without any has
  // the two equal.
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  // Must agree with the "texts" lines written at the end of this function, for the reader counts
  // them down: an edit gives 2, an opened file one for each written row.
  const std::size_t texts =
      (registration ? 1 : 0) + (opened ? opened->written.size() : 0) + (edited ? 2 : 0);
  {
    LineOut line(out, "operation");
    line.Named("kind", reg::cp1251::ToUtf8(reg::KindName(o.kind)))
        .Named("id", o.id.Hex())
        .Named("time", o.Time().Iso())
        .Named("date", reg::IsoDate(o.date));
    if (!journal.Author(op).empty()) line.Named("author", journal.Author(op));
    if (!journal.Note(op).empty()) line.Named("note", reg::cp1251::ToUtf8(journal.Note(op)));
    // An index means something in this journal alone, so the file names the reversed operation by
    // its identity, whether it is in this journal or elsewhere.
    if (o.reverses != reg::Journal::kNone) {
      line.Named("reverses", journal.At(o.reverses).id.Hex());
    } else if (const reg::OperationId* elsewhere = journal.ReversesElsewhere(op)) {
      line.Named("reverses", elsewhere->Hex());
    }
    // The flags are written when set; a missing field reads as false.
    if (o.takesBack) line.Named("takes-back", "1");
    if (o.undoesNot) line.Named("undoes-not", "1");
    if (opened) {
      line.Named("file", opened->fileName)
          .Named("rows-before", std::to_string(opened->rowCountBefore))
          .Named("rows-after", std::to_string(opened->rowCountAfter));
    }
    if (edited) {
      line.Named("edit-row", std::to_string(edited->row))
          .Named("edit-number", reg::TextOf(edited->number))
          .Named("edit-entry", edited->entry.Empty() ? std::string() : edited->entry.Hex());
    }
    // These two counts tell the reader where the operation ends; no closing line is written.
    line.Named("postings", std::to_string(end - first)).Named("texts", std::to_string(texts));
  }
  // The postings, a line each, without a text made for any of their fields (a reset of a large
  // register writes millions); a posting of the member of the one before it names it no more.
  if (end - first > 1024) out.reserve(out.size() + (end - first) * 64);
  std::string name, lastName;
  reg::EntryId lastEntry;
  for (uint64_t p = first; p < end; ++p) {
    const reg::Posting posting = journal.PostingAt(p);
    const std::size_t start = out.size();
    out += "posting";
    const auto Number = [&out](int64_t value) {
      // The longest 64-bit number takes 20 characters with its sign, so the conversion cannot run
      // out of room and its error code need not be looked at.
      char digits[24];
      out += '\t';
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    const auto Cell = [&](const reg::CellValue& value) {
      if (value) {
        Number(*value);
      } else {
        // An empty cell still writes its tab, which keeps the later fields in their places.
        out += '\t';
      }
    };
    Number(posting.row);
    Number(posting.contribution);
    Cell(posting.number);
    Cell(posting.before);
    Cell(posting.after);
    // The first posting names its member even when identity and name are both empty and so equal
    // the initial values; the reader refuses an operation whose first posting leaves them out.
    const bool same = p > first && posting.entry == lastEntry && posting.name == lastName;
    if (!same) {
      out += '\t';
      out += EntryField(posting.entry, provisional);
      out += '\t';
      reg::cp1251::ToUtf8(posting.name, name);
      Escape(name, out);
      // Compared as the journal gives it, before conversion, so a repeated name costs no
      // conversion to UTF-8.
      lastName = posting.name;
      lastEntry = posting.entry;
    }
    const uint32_t crc = Crc32(std::string_view(out).substr(start));
    // The same ending as LineOut's in one append: tab, "#", eight digits and the line feed make 11
    // bytes, with no terminating zero.
    char tail[11] = {'\t', '#'};
    for (int i = 0; i < 8; ++i) tail[2 + i] = kDigits[(crc >> (28 - 4 * i)) & 15];
    tail[10] = '\n';
    out.append(tail, sizeof tail);
  }
  // Texts follow the postings because the reader takes none while postings are still due.
  if (registration) {
    LineOut(out, "texts")
        .Field("registration")
        .Text(registration->name.View())
        .Text(registration->origin.View())
        .Text(registration->entryDate.View())
        .Text(registration->exitDate.View());
  }
  if (opened) {
    for (const auto& row : opened->written) {
      LineOut line(out, "texts");
      line.Field("written");
      for (const reg::CellText& text : row) line.Text(text.View());
    }
  }
  if (edited) {
    // The order matters: the reader accepts "edit-after" once "edit-before" has been read.
    for (const auto& [what, four] : {std::pair{"edit-before", &edited->before},
                                     std::pair{"edit-after", &edited->after}}) {
      LineOut line(out, "texts");
      line.Field(what);
      for (const reg::CellText& text : *four) line.Text(text.View());
    }
  }
}

}  // namespace regfile::recovery
