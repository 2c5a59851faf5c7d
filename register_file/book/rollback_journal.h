// A rollback journal SQLite is about to play back over a book (a transaction another program did
// not finish: the rollback journal is hot as SQLite defines it, no program holding the reserved
// lock), checked before anything of it is written: it begins as SQLite's rollback journals begin (SQLite would
// remove any other file of that name), its header as SQLite reads it, its page size the book's,
// and no super-journal named (a transaction over several
// databases, whose other files are not the book's to look for). Its playback keeps the book in
// proportion to the two files: the book's size before the transaction, which the playback gives
// the book back, is no more than the book and the rollback journal together hold.
#pragma once

#include <string>

#include "files/access.h"

namespace regfile::book {

struct RollbackJournalCheck {
  enum Verdict { Playable, NotAJournal, Refused } verdict = Playable;
  std::string why;  // for Refused: why not (UTF-8, for the message)
};

// Checks the rollback journal `rollback` of the book `book` (both open, the book under SQLite's exclusive
// lock).
RollbackJournalCheck CheckHotRollbackJournal(SharedFile& rollback, SharedFile& book);

}  // namespace regfile::book
