// SQLite's own files beside a book, named after the book's file (the file a link points to):
// NAME-journal, the rollback journal of a transaction; NAME-wal, the write-ahead log; NAME-shm, the
// log's shared memory. The one place that knows their names and how each begins.
#pragma once

#include <string>
#include <string_view>

#include "files/access.h"

namespace regfile::book {

enum class SideFile { RollbackJournal, Log, SharedMemory };

// The name of the side file of that kind beside the book `book`.
std::string SideFileName(const std::string& book, SideFile kind);

// How a rollback journal begins (its header's magic), and a log (either order of its checksums'
// words).
inline constexpr std::string_view kRollbackJournalMagic("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);
inline constexpr std::string_view kLogMagics[] = {std::string_view("\x37\x7F\x06\x82", 4),
                                                  std::string_view("\x37\x7F\x06\x83", 4)};

// Whether `start`, a file's first bytes, begins as SQLite's file of that kind (a rollback journal
// or a log).
bool BeginsAs(SideFile kind, std::string_view start);

// Whether `start`, a rollback journal's first 28 bytes, is the header SQLite writes as it begins a
// journal, before it syncs it: the magic and the count of pages still zeros, then its nonce, the
// book's size, and a sector size and page size SQLite takes (powers of two of 512 to 65536). Such a
// journal was never hot: the writer that left it (killed before it synced) changed nothing.
bool BegunUnsynced(std::string_view start);

// A rollback journal or log beside the place of a new book belonged to a book no longer there: left, a
// reader would apply it over the new book. Removes (or, where the folder keeps its names, empties)
// each that begins as SQLite's, and flushes the folder; anything else of those names stays.
// Raises EInOutError where one cannot be removed, the new book saved.
void DropLeftSideFiles(FileSystem& files, const std::string& book);

}  // namespace regfile::book
