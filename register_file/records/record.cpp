/*
 * Turns the entry count and cell texts into 380-byte records and back, refusing damaged ones; only
 * the field a record carries is written or read.
 */
#include "records/record.h"

#include <algorithm>
#include <cstring>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

// The result refers to the working record, which the next call changes, so use it before then.
const TRegisterRec& RegisterFileWriter::Header(int32_t entryCount) {
  const auto value = static_cast<uint32_t>(entryCount);
  for (int i = 0; i < 4; ++i)
    work_.Bytes[kCountOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  return work_;
}

// The last slot, column 4 of row 9, starts at 189 + 168 = 357 and ends at 377, inside the record;
// row 10 would run past it.
const TRegisterRec& RegisterFileWriter::Cell(int col, int row, std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), kMaxTextLength);
  const int s = SlotOffset(col, row);
  work_.Bytes[s] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(work_.Bytes.data() + s + 1, text.data(), length);
  return work_;
}

void RegisterFileDamaged() {
  throw reg::Exception(reg::cp1251::FromUtf8("Файл повреждён или не является файлом реестра"));
}

// Bytes FF FF FF FF give -1, which is refused just as 10 is.
int32_t ReadEntryCount(const TRegisterRec& header) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(header.Bytes[kCountOffset + i]) << (8 * i);
  const auto count = static_cast<int32_t>(value);
  if (count < 0 || count > kMaxEntries) RegisterFileDamaged();
  return count;
}

// The view points into `record`, which must outlive it.
std::string_view ReadCellText(const TRegisterRec& record, int col, int row) {
  const int s = SlotOffset(col, row);
  const int length = record.Bytes[s];
  if (length > kMaxTextLength) RegisterFileDamaged();
  return {reinterpret_cast<const char*>(record.Bytes.data() + s + 1),
          static_cast<std::size_t>(length)};
}

}  // namespace regfile
