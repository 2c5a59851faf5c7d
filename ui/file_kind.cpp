/*
 * Tests the name's ending alone: "a.BDX" gives Book, "a.bd" or "a" Register.
 */
#include "file_kind.h"

namespace ui {

FileKind KindOfFile(const QString& fileName) {
  return fileName.endsWith(QStringLiteral(".bdx"), Qt::CaseInsensitive) ? FileKind::Book
                                                                         : FileKind::Register;
}

}  // namespace ui
