// Which kind of file a save or an open works on, told by the file's name: a name ending in ".bdx"
// (in any case) is a book, every other name a .bd register file.
#pragma once

#include <QString>

namespace ui {

enum class FileKind { Register, Book };

FileKind KindOfFile(const QString& fileName);

}  // namespace ui
