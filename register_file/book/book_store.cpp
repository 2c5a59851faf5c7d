/*
 * Lets the ledger read and save a book file, with the work itself done by ReadBook and SaveBookOf.
 * Read puts the BookLink that ReadBook filled into the contents' token, and Commit takes it back
 * out of the token it is given, so a save knows which reading it follows. Both pass their progress
 * through Watched, where a requested stop becomes a Cancelled exception.
 */
#include "book/book_store.h"

#include "book/reader.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

// The file's name alone, as the window's messages name it.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  // "dir\sub/a.bdx" gives "a.bdx"; a path without a separator is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The call's progress, stopped where the call is asked to stop.
Progress Watched(const ledger::Call& call) {
  // Holds the call by reference, so the result must not outlive it.
  return [&call](int64_t done, int64_t total) {
    if (call.stop && call.stop->Requested()) throw Cancelled();
    if (call.progress) call.progress(done, total);
  };
}

}  // namespace

BookStore::BookStore(std::string path, FileSystem& files) : path_(std::move(path)), files_(files) {}

ledger::Store::Description BookStore::Describe() const {
  Description d;
  d.kind = kBookKind;
  d.place = path_;
  d.name = NameOf(path_);
  d.holds = ledger::Holds::Everything;
  d.reading = "Чтение книги…";
  d.committing = "Сохранение книги…";
  return d;
}

ledger::Contents BookStore::Read(const ledger::Call& call) {
  // A stop wakes the reader wherever it is: SQLite interrupted, its reads refused.
  Interruption interruption;
  // Declared after the interruption and so destroyed before it: the stop's callback, which refers
  // to the interruption, is replaced while that still exists, even when ReadBook throws.
  struct Woken {
    ledger::Stop* stop;
    ~Woken() {
      if (stop) stop->Wake({});
    }
  } woken{call.stop};
  if (call.stop) call.stop->Wake([&interruption] { interruption.Interrupt(); });
  BookLink link;
  Contents contents = ReadBook(path_, Watched(call), files_, &interruption, &link);
  if (link.withoutLocks) {
    contents.readOnly =
        "Папка книги не поддерживает блокировку файлов: другая программа могла бы писать книгу "
        "одновременно с этой. Книга открыта только для чтения; сохранить её можно как новую "
        "книгу, под другим именем.";
  }
  // The link is moved from here, so withoutLocks has to be read above.
  contents.token = ledger::Token::Of(kBookKind, std::move(link));
  return std::move(static_cast<ledger::Contents&>(contents));
}

ledger::Committed BookStore::Commit(const reg::Register& window, const ledger::Token& since,
                                    const ledger::Call& call) {
  const BookLink* known = since.As<BookLink>(kBookKind);
  // Without a link of this kind in the token, the save starts from an empty one.
  const BookLink link = known ? *known : BookLink();
  const std::string name = NameOf(path_);
  const std::function<bool()> replaceOther = [&] {
    // A call with no way to ask counts as a refusal.
    return call.ask && call.ask("Книгу «" + name +
                                "» после открытия заменила другая программа: это уже другая "
                                "книга. Заменить её содержимое таблицами этого окна?");
  };
  const std::function<bool(const std::string&)> ask = [&](const std::string& question) {
    return call.ask && call.ask(question);
  };
  Saved saved = SaveBookOf(window, true, path_, link, Watched(call), files_, replaceOther, ask);
  return std::move(saved.committed);
}

}  // namespace regfile::book
