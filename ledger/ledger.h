// The ledger's face: how the window reads a ledger whole, commits its operations to it and is
// told of operations others committed, whatever store keeps the ledger (a book file, a .bd file
// of the register alone, a server). Plain C++ over the register's own types; nothing of a store's
// own (no SQLite, no libpq) crosses it. The state a store tells "changed since" by is a Token,
// opaque to everyone but the store that made it.
//
// Threads. Read and Commit may take long (a book of millions of rows, a network, a wait for
// another writer's lock): the caller runs them on a worker thread of its own, never on the
// window's, one call at a time for a store, and the store calls its Progress and its Ask back on
// that same worker thread. Stop::Request may come from any thread: the call then ends within a
// fraction of a second, raising reg::Cancelled (a Commit that ends so has written nothing). The
// window's tables passed to Commit are not changed by anyone while the call runs (the caller
// keeps the window from input meanwhile); a Read touches nothing of the window's, so its worker
// may be left to end by itself once the caller gives up on it. Follow is called on the window's
// thread and returns at once; its listener is called on a thread of the store's own. Describe
// returns at once, on any thread.
//
// Failures are raised as reg::Exception in the program's words (Russian, naming the file or the
// server); NotApplied where the ledger as it is now takes some of the window's operations no more.
// A Commit that fails may or may not have reached the ledger (an answer lost on a network): the
// store finds out by the operations' identities before it sends anything again, so that nothing
// is ever committed twice; the window's operations stay uncommitted until a Commit returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "register/errors.h"
#include "register/journal.h"
#include "register/merge.h"
#include "register/register_state.h"
#include "register/table.h"

namespace ledger {

// The state of a ledger as a store read or committed it, for the same store to tell later whether
// anyone wrote the ledger since: opaque to all but that store (and to the others of its kind).
class Token {
 public:
  Token() = default;
  template <typename State>
  static Token Of(std::string kind, State state) {
    Token token;
    token.kind_ = std::move(kind);
    token.state_ = std::make_shared<const State>(std::move(state));
    return token;
  }
  bool Empty() const noexcept { return !state_; }
  // The kind of store that made it ("book", "records", ...).
  const std::string& Kind() const noexcept { return kind_; }
  // The state, for a store of the kind that made it; null for any other kind.
  template <typename State>
  const State* As(const std::string& kind) const {
    return kind == kind_ ? static_cast<const State*>(state_.get()) : nullptr;
  }

 private:
  std::string kind_;
  std::shared_ptr<const void> state_;
};

// Told now and then how far a call has come: `done` of about `total` (0 while it cannot tell).
using Progress = std::function<void(int64_t done, int64_t total)>;

// A question a store asks in the middle of a call (in the program's words, UTF-8), answered
// yes or no; false keeps what is there.
using Ask = std::function<bool(const std::string& question)>;

// A text a store asks the user to type in the middle of a call (a server's password; the question
// in the program's words, UTF-8): nothing where the user declined. The caller keeps no copy.
using Secret = std::function<std::optional<std::string>(const std::string& question)>;

// Stops a call from another thread.
class Stop {
 public:
  // From any thread: the call ends soon, raising reg::Cancelled.
  void Request();
  bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
  // Called at once by Request (on its thread), or at once here where the stop came before: a
  // store's way to wake what it waits on (a socket, SQLite's interrupt). Cleared by Wake({}).
  void Wake(std::function<void()> wake);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

// What a call needs of its caller: progress to tell, the way to stop it, a question's answer.
struct Call {
  Progress progress;
  Stop* stop = nullptr;
  Ask ask;
  Secret secret;
  // Raises reg::Cancelled where the call was asked to stop.
  void Check() const {
    if (stop && stop->Requested()) throw reg::Cancelled();
  }
};

// What a store keeps of the window's ledger.
enum class Holds {
  Everything,     // the register, the contributions, the journal and the settings
  RegisterTexts,  // the register's texts alone (a .bd file): nothing of the money
};

// A ledger read whole: the window's tables, journal, settings and members' identities.
struct Contents {
  Holds holds = Holds::Everything;
  // Everything: the tables with their row counts. RegisterTexts: `registerTable` gives the row
  // count and the texts of columns 1 to 4 of rows 1 .. row count - 2, nothing else.
  reg::Table registerTable{5, 2};
  reg::Table contributions{6, 2};
  int32_t curRow = 0;
  reg::Journal journal;
  std::map<std::string, std::string> settings;
  reg::EntryIds entryIds;  // an entry the ledger holds without one is given one, not yet written
  Token token;
  // Where the ledger may be read but not written through this store, why (UTF-8): the window
  // says so and saves it only elsewhere.
  std::string readOnly;
};

// What a Commit did.
struct Committed {
  Token token;
  // What the store kept of the window's: with RegisterTexts the window's money and journal are
  // still uncommitted.
  Holds holds = Holds::Everything;
  // The ledger's journal did not continue the one the window read (a copy put in its place, a
  // backup restored): nothing was written, and `now` holds the ledger as it is, for the window to
  // take before anything of its own is applied.
  bool readAgain = false;
  // The ledger as it is now, where the window's tables and journal no longer tell it by
  // themselves with `others` after them: others wrote what the window's operations met (a cell
  // they too changed, a row they took), or changed it otherwise than by operations. The window
  // takes it whole.
  std::optional<Contents> now;
  // The operations others committed since the window last read or committed, in the ledger's
  // order, as the ledger holds them. Without `now` they touch nothing the window's own touched,
  // and the window applies them after its own.
  reg::Journal others;
  // `others` holds the window's own operations too, as the ledger holds them, in its order among
  // the others' (a server, which applies each operation itself, so that the window's may land
  // after others' on the same cells, or on another row): the window takes its own back out of its
  // tables and journal, then applies all of `others`. An operation of the window's that is not
  // among them was refused by the ledger (`notes` say why) and is gone with the rest.
  bool ownAmongOthers = false;
  // Without `now`: the settings the ledger holds now where the commit set any the window does
  // not hold yet (a new book's identity), and the rows whose contributions table's copies of the
  // register (number, name, origin) the ledger shows as the register's now (rows it registered).
  std::optional<std::map<std::string, std::string>> settings;
  std::vector<int32_t> copied;
  // What the window should be told of how its operations went in (UTF-8): a reversal left out as
  // another writer's made it already, the amounts of others a reset cleared.
  std::vector<std::string> notes;
};

// Raised by a Commit that cannot apply every operation of the window to the ledger as it is
// now: nothing was written. The message lists each such operation and why.
class NotApplied : public reg::Exception {
 public:
  NotApplied(std::string message, std::string utf8, std::vector<reg::merge::Refusal> refusals = {})
      : reg::Exception(std::move(message), std::move(utf8)), refusals_(std::move(refusals)) {}
  // Each operation of the window's journal that cannot be applied, and why.
  const std::vector<reg::merge::Refusal>& Refusals() const noexcept { return refusals_; }

 private:
  std::vector<reg::merge::Refusal> refusals_;
};

// How a store that follows its ledger (a server) reaches it now.
struct Link {
  bool connected = true;
  // Why not (UTF-8, the server's or the network's words), or what went wrong following it.
  std::string reason;
  // How many windows are connected to the ledger now, this one among them (0: not known).
  int64_t windows = 0;
  // The ledger no longer continues what the window read (restored from a copy, another put in
  // its place): nothing more comes until the window reads it whole again.
  bool readAgain = false;
  // The window may only read the ledger (an auditor's login): why (UTF-8), or empty.
  std::string readOnly;
};

// Others' operations as a store hears of them, and the store's link where it changed.
struct Arrived {
  reg::Journal operations;  // in the ledger's order, after all the window has seen
  Token token;              // with operations: the state after them
  std::optional<Link> link;
};

// Ends the following when destroyed: no listener call begins after, none is running once the
// destructor returns.
class Following {
 public:
  virtual ~Following() = default;
};

class Store {
 public:
  virtual ~Store() = default;

  struct Description {
    std::string kind;   // the kind of its tokens
    std::string place;  // where the ledger is, in full (a file's name, UTF-8)
    std::string name;   // as the window's status line names it ("ledger.bdx")
    Holds holds = Holds::Everything;
    // The progress dialogs' words ("Чтение книги…", "Сохранение книги…"), and whether the
    // user may stop a read or a commit half-way.
    std::string reading, committing;
    bool readStops = true, commitStops = true;
    // Every operation is committed as soon as it is made (a server): the caller commits after
    // each command that made one, and "Сохранить" has nothing left to do.
    bool eachAtOnce = false;
  };
  virtual Description Describe() const = 0;

  // Reads the ledger whole. May take long: on a worker thread (see above).
  virtual Contents Read(const Call& call) = 0;

  // Commits the window's operations (those of `window.journal` from Saved() on) and what else the
  // window holds that the store keeps (a .bd file: the register's texts; a new book: everything).
  // `since` is the state the window last read or committed through a store of this kind (empty
  // for none: the store writes the window's ledger whole where the place has none of it). May take
  // long: on a worker thread (see above); `window` is not changed meanwhile.
  virtual Committed Commit(const reg::Register& window, const Token& since, const Call& call) = 0;

  // Tells `listener` of the operations others commit from now on, as they come (a server). Null
  // where the store hears of none but when a Read or a Commit meets them (a file).
  virtual std::unique_ptr<Following> Follow(std::function<void(Arrived&&)> listener) = 0;
};

}  // namespace ledger
