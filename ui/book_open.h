// Opening a book from the window: the book is read on a thread of its own while the window's
// thread waits, waking every few milliseconds to show how far the reading has come (the progress
// dialog after half a second, as for every slow command, then painted at least every 100 ms
// whatever the reader is doing: walking pages, SQLite parsing a heavy schema or reading one long
// text) and to look at Cancel. Cancel ends the open at once: the reader is stopped wherever it is
// and left to end by itself within a fraction of a second (it is waited for before the next open
// and when the program ends). No input reaches the window meanwhile: until the dialog shows it
// takes none, then the modal dialog takes it alone. Nothing here touches the window's tables: the
// caller installs what comes back, on the window's thread.
#pragma once

#include <optional>
#include <string>

#include "progress.h"
#include "register_file/book/book.h"

class QWidget;

namespace ui {

// The book `path` read and checked whole, `link` becoming what the window knows of it, or nothing
// when the user cancelled the reading (`link` as it was); raises what the reading raised. The
// dialog shows once the reading has run for `delayMs`.
std::optional<regfile::book::Contents> ReadBookShown(QWidget* parent, const std::string& path,
                                                     regfile::book::BookLink& link,
                                                     int delayMs = ProgressShown::kDelayMs);

}  // namespace ui
