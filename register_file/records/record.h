// The .bd register file: 380-byte records back to back. Record 0 carries the entry count at bytes
// 372-375 (32-bit little-endian); then one record per stored cell, row by row and columns 1 to 4
// within a row. Cell (c, r) lives in the 21-byte slot at byte 63(c - 1) + 21(r - 1): a length
// byte 0..20 and the characters. Slots overlap; each record carries the meaning of one field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace regfile {

constexpr int kRecordSize = 380;
constexpr int kMaxEntries = 9;
constexpr int kMaxTextLength = 20;
constexpr int kCountOffset = 372;

struct TRegisterRec {
  std::array<uint8_t, kRecordSize> Bytes{};
};

constexpr int SlotOffset(int col, int row) {
  return 63 * (col - 1) + 21 * (row - 1);
}
// Records in a file of n entries.
constexpr int RecordCount(int entries) {
  return 1 + 4 * entries;
}
// The cell a cell record k (1 .. 4n) carries.
constexpr int RecordRow(int k) {
  return (k - 1) / 4 + 1;
}
constexpr int RecordCol(int k) {
  return (k - 1) % 4 + 1;
}

// Makes the records of a file one at a time. The working record is never cleared between
// records: each record also still holds what earlier stores left in it, as files written by the
// earlier version of the program do; readers take only the one field each record carries.
class RegisterFileWriter {
 public:
  const TRegisterRec& Header(int32_t entryCount);
  // Texts longer than 20 characters are cut to their first 20.
  const TRegisterRec& Cell(int col, int row, std::string_view text);

 private:
  TRegisterRec work_{};
};

// Reading: the entry count of a header record and the text of a cell record. Both refuse what the
// format cannot hold (a count outside 0..9, a length byte above 20) with
// RegisterFileDamaged().
int32_t ReadEntryCount(const TRegisterRec& header);
std::string_view ReadCellText(const TRegisterRec& record, int col, int row);

// The failure for a file that is not a register file or was damaged.
[[noreturn]] void RegisterFileDamaged();

}  // namespace regfile
