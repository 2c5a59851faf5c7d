// The layout of a recovery file (ledger/recovery.h): UTF-8 text, one record a line, each line its
// fields separated by tabs and ended by "\t#" and the CRC-32 of the bytes before it (8 lower-case
// hexadecimal digits), then "\n". In a field a backslash, tab, line feed and carriage return are
// written "\\", "\t", "\n", "\r", and any other byte below 0x20 (and 0x7F) as "\xHH". A field
// "name=value" is split at its first "=".
//
//   register-recovery  1                                    the file's kind and layout
//   window  kind=  place=  identity=  base=  begun=         whose work, and on what it was made
//   read-settings  NAME VALUE ...                           the ledger's settings as read
// then, in the order they were made:
//   settings  NAME VALUE ...                                the window's settings, all of them
//   operation  kind= id= time= date= [author=] [note=] [reverses=] [takes-back=1]
//              [undoes-not=1] [file= rows-before= rows-after=] [edit-row= edit-number=
//              edit-entry=] postings=N texts=M
//   posting  ROW CONTRIBUTION NUMBER BEFORE AFTER ENTRY NAME  N of them, after their operation
//   posting  ROW CONTRIBUTION NUMBER BEFORE AFTER           the member of the posting before it
//   texts  WHAT TEXT ...                                    M of them, after the postings
// An operation's kind is its name ("Взнос"); its fields are those of the journal's operations
// (time in ISO 8601 with its offset, date "2026-03-14", identities 32 hexadecimal digits); a
// posting's empty NUMBER, BEFORE or AFTER is an empty cell, its ENTRY the member's identity
// (empty for none, "~" before one the window gave an entry its ledger holds without one); texts
// are a registration's four ("registration"), the rows a register file wrote ("written", one
// line a row), or an entry's four before and after an edit or its reversal ("edit-before",
// "edit-after"). A new kind of operation is a new name with the fields and texts it needs.
//
// A file is written by appending whole records and flushing them; a window killed in the middle of
// a write leaves its last record cut off, which the reader leaves out (`torn`). A line that fails
// its checksum with a sound line after it is damage, and the file is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ledger/recovery.h"

namespace regfile::recovery {

// The first line's word and the layout's version.
inline constexpr std::string_view kMagic = "register-recovery";
inline constexpr int kLayout = 1;
// The last row a posting may name: a book's last (book.h).
inline constexpr int32_t kMaxRow = 10'000'001;

// The lines of the header, of one operation and of the window's settings.
std::string HeaderLines(const ledger::RecoveryHeader& header);
std::string OperationLines(const reg::Journal& journal, std::size_t op,
                           const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional);
// The same lines appended to `out`.
void AppendOperationLines(std::string& out, const reg::Journal& journal, std::size_t op,
                          const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional);
std::string SettingsLine(const std::map<std::string, std::string>& settings);

// The CRC-32 (of ISO-HDLC, zlib's) of `bytes`, continuing from `crc`.
uint32_t Crc32(std::string_view bytes, uint32_t crc = 0);

// Reads a recovery file piece by piece, keeping no more of it than its longest line and what it
// holds (the operations as a journal does). Failures raise reg::Exception with the line's number
// and what is wrong (UTF-8), in the program's words.
class Reader {
 public:
  // `headerOnly`: Feed stops taking bytes once the header is read.
  explicit Reader(bool headerOnly = false) : headerOnly_(headerOnly) {}

  // Takes the file's next bytes; false where no more are wanted (the header alone was asked for
  // and is whole).
  bool Feed(std::string_view bytes);
  // The file ended. Nothing where it holds no whole header (a window killed as it began the file,
  // or a file emptied): nothing to offer.
  std::optional<ledger::Recovered> Finish();
  // The header, once read.
  const std::optional<ledger::RecoveryHeader>& Header() const noexcept { return header_; }

  // Lines longer than this are refused (a text that long is no text a ledger keeps).
  static constexpr std::size_t kMaxLine = std::size_t{256} << 20;
  // Resets in one file beyond this are refused: each costs the window a walk through its rows.
  static constexpr std::size_t kMaxResets = 1000;

 private:
  struct Fields;
  void TakeLine(std::string_view line);
  void Sound(std::string_view content);
  [[noreturn]] void Damaged(const std::string& what) const;
  int64_t Number(std::string_view digits, int64_t low, int64_t high, const char* what) const;
  void BeginOperation(const Fields& fields);
  void EndOperation();

  bool headerOnly_;
  std::string carry_;   // a line begun in the last piece
  uint64_t line_ = 0;   // the number of the line taken last
  uint64_t broken_ = 0;  // the first line that failed its checksum (0 for none)
  int stage_ = 0;       // 0 before the first line, 1 the window's line, 2 its settings, 3 records
  std::optional<ledger::RecoveryHeader> header_;
  ledger::Recovered out_;
  // The operation being read: its fields, the lines still to come.
  struct Pending;
  std::shared_ptr<Pending> pending_;
  std::size_t resets_ = 0;
  // The file's operations by identity: a reversal linked to the one it names, none twice.
  std::unordered_map<reg::OperationId, uint32_t, reg::OperationIdHash> ids_;
};

}  // namespace regfile::recovery
