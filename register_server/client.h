// A window's link to a ledger on a PostgreSQL server: it reads the ledger whole, commits each
// operation as one call of the ledger's functions, reads the operations committed past the last
// one it holds, and is woken by the server's notices. It never blocks: the owner's event loop
// waits for what Wait() says and calls Pump, and every callback comes from Pump.
//
// The protocol of one operation:
//   1. Commit(call) queues it; the calls are sent one at a time, in their order.
//   2. The answer is its number in the ledger's order (booked), or the server's refusal: the
//      server rolled everything back, nothing was booked. A refusal for a lock waited for too
//      long, a statement that ran too long, a cancel, is `transient`: the same call may be made
//      again.
//   3. The connection lost before the answer came (the server closed it, was killed, the network
//      broke): the call may or may not have been committed. The client reconnects by itself
//      (pauses growing from a quarter of a second to 10 s) and, before it sends anything else,
//      looks the operation's identity up: booked, it is reported booked, never sent again; not
//      booked, it is sent again. (The server refuses an identity it holds already, so even a
//      call sent twice is booked once.)
//   4. After a booked call, after every reconnect, at every notice and every 10 s, the client
//      reads the operations past the last it holds and hands them over in the ledger's order,
//      its own among them; a ledger that no longer holds that last operation (restored from a
//      copy, replaced) is said to have diverged, and followed no further.
//
// Threads: construct, call and destroy it on one thread, the owner's, which runs Pump; Cancel may
// come from any thread, and so may `wake`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls.h"
#include "ledger_rows.h"
#include "session.h"

namespace regserver {

// Why the server refused a call (nothing was booked).
struct Refusal {
  std::string sqlstate;  // the server's code: RG0xx for the ledger's own refusals
  std::string message;   // the server's words (UTF-8)
  bool transient = false;  // a wait, a time limit or a cancel: the same call may be made again
};

class LedgerClient {
 public:
  struct Handlers {
    // From any thread: call Pump soon.
    std::function<void()> wake;
    // Connected (again): listening, reading past the last operation held.
    std::function<void()> connected;
    // The connection failed or was lost (the reason in libpq's or the server's words); the client
    // tries again after a pause.
    std::function<void(const std::string& reason)> lost;
    // The whole read's progress: rows read of about `total`.
    std::function<void(int64_t done, int64_t total)> progress;
    // The ledger read whole.
    std::function<void(LedgerContents&&)> read;
    // A whole read that ended without the ledger: cancelled, refused as damaged, or its connection
    // lost (the reason in the program's words).
    std::function<void(const std::string& reason, bool cancelled)> readFailed;
    // Operations committed past the last one held, in the ledger's order.
    std::function<void(LedgerIncrement&&)> arrived;
    // Operations past the last that cannot be read (the ledger holds a row it may not): they are
    // read again at the next turn.
    std::function<void(const std::string& reason)> unreadable;
    // The ledger no longer holds the last operation read (restored from a copy, or another put
    // in its place): nothing more comes until it is read whole again (or followed anew).
    std::function<void(const std::string& reason)> diverged;
    // A call booked (its number in the ledger's order; 0 for a setting) or refused.
    // `earlier`: booked by an earlier sending whose answer was lost with the connection (found by
    // the lookup, or named by the server's refusal of its identity).
    std::function<void(const Call& call, int64_t number, bool earlier)> booked;
    std::function<void(const Call& call, const Refusal& refusal)> refused;
  };

  struct Options {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds firstPause{250}, longestPause{10000};
    // How often the operations past the last are read without a notice.
    std::chrono::milliseconds followEvery{10000};
    // Whether the operations past the last are read after each call booked (before the next is
    // sent): a window wants them at once; a writer that follows nothing may do without.
    bool readAfterBooking = true;
  };

  LedgerClient(ServerAddress address, Handlers handlers);
  LedgerClient(ServerAddress address, Handlers handlers, Options options);
  ~LedgerClient();
  LedgerClient(const LedgerClient&) = delete;
  LedgerClient& operator=(const LedgerClient&) = delete;

  void Start();
  WaitFor Wait() const;
  void Pump(bool readable, bool writable);

  bool Connected() const noexcept { return session_.Current() == Session::State::Ready && setUp_; }
  // Whether it was ever connected since Start (an open that never reached the server fails).
  bool EverConnected() const noexcept { return everConnected_; }
  // Whether the last connection that failed wanted a password none was given for, and whether the
  // server asked for one at all (with NeedsPassword false: it did not take the one given).
  bool NeedsPassword() const noexcept { return session_.NeededPassword(); }
  bool PasswordRefused() const noexcept { return session_.UsedPassword(); }
  // The password for the connections from now on: kept in this client's memory alone, for its
  // reconnections, and connects again at once.
  void SetPassword(std::string password);

  // Reads the ledger whole (queued after the call in doubt, if any): `read` or `readFailed`.
  void ReadWhole();
  // Follows the ledger from operation `last` on (known from elsewhere): the operations past it
  // come by `arrived`, each read begun after this call (what a read begun before brings is
  // dropped: it may be older than what the caller knows). A whole read sets it too.
  void Follow(int64_t last);
  int64_t LastHeld() const noexcept { return last_; }

  // Queues a call; `booked` or `refused` tells how it ended.
  void Commit(Call call);
  std::size_t Unanswered() const noexcept { return calls_.size(); }
  // Takes a queued call out again where it has not been sent yet: true if it was taken out.
  bool Withdraw(const reg::OperationId& id);
  // The call at the head was sent and its answer lost: whether the ledger booked it is not known
  // until the lookup once connected again.
  bool InDoubt() const noexcept { return !calls_.empty() && calls_.front().inDoubt; }
  // Whether the call of this identity is queued, sent or in doubt.
  bool Queued(const reg::OperationId& id) const;
  // Since when the call at the head has been waiting for its answer (nothing while none is sent).
  std::optional<Clock::time_point> CallSentAt() const;

  // Stops the whole read or the call running now (from any thread). The read ends with
  // `readFailed(..., true)`; a call ends refused (transient) unless the server had committed it
  // already.
  void Cancel();

 private:
  enum class Running : uint8_t { None, SetUp, LookUp, Since, Read, Call };
  struct Pending {
    Call call;
    bool sent = false;
    bool unlimited = false;  // the session's time limit lifted for it (Call::unlimited)
    bool inDoubt = false;  // sent, and the connection lost before the answer
    Clock::time_point sentAt;
  };

  void Next();
  void SendSetUp();
  void SendLookUp();
  void SendRead(bool whole);
  void SendCall();
  void Lost(const std::string& reason);
  // Closes the connection (to connect again at `reconnectAt`): the call sent stays in doubt.
  void Drop(Clock::time_point reconnectAt);
  void CallResult(pg_result* result);
  void ReadEnded();

  ServerAddress address_;
  Handlers handlers_;
  Options options_;
  Session session_;
  bool started_ = false;
  bool setUp_ = false;
  bool everConnected_ = false;
  Running running_ = Running::None;
  std::chrono::milliseconds pause_;
  Clock::time_point reconnectAt_ = Clock::time_point::max();
  Clock::time_point followAt_ = Clock::time_point::max();

  int64_t last_ = -1;  // the last operation held; -1: not known yet (nothing followed)
  reg::OperationId lastId_;  // its identity
  bool known_ = false;       // lastId_ is the one read
  bool wantWhole_ = false;
  bool wantSince_ = false;
  uint64_t follows_ = 0;      // Follow's calls
  uint64_t readFollows_ = 0;  // follows_ when the read running began
  std::deque<Pending> calls_;

  // The read running.
  std::unique_ptr<LedgerRows> rows_;
  std::vector<LedgerPart> parts_;
  std::size_t part_ = 0;
  bool readWhole_ = false;
  std::string readError_;
  bool readDamaged_ = false;
  int64_t reported_ = 0;
  // The call's answer, as its result came.
  std::optional<int64_t> number_;
  bool bookedEarlier_ = false;  // the server refused the identity as booked already
  std::optional<Refusal> refusal_;
  bool doubt_ = false;
  // A call's lifted time limit still to be put back on the session.
  bool limitLifted_ = false;

  std::atomic<bool> cancelled_{false};
};

}  // namespace regserver
