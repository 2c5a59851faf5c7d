// One connection to a PostgreSQL server, driven without ever blocking the thread that drives it:
// the host names resolved and libpq's connection begun on a thread of their own, then libpq's
// non-blocking calls (PQconnectPoll, PQsendQuery and PQsendQueryParams, PQconsumeInput,
// PQgetCopyData in its asynchronous form, PQflush) each time the owner's event loop says the
// socket is ready. One query runs at a time; its results, the rows of its COPY ... TO STDOUT and
// the notices of LISTEN are handed to callbacks as they come.
//
// Threads: every call but Cancel and the `wake` callback is on the owner's thread (the one that
// calls Pump), and every other callback comes from Pump. Cancel may come from any thread; the
// cancel request itself is sent from a thread of its own (libpq's PQcancel connects anew).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace regserver {

using Clock = std::chrono::steady_clock;

// How to reach the server: libpq's keywords and values (host, port, dbname, user, service,
// sslmode, passfile, ...). A password is never kept here: libpq's password file or service file
// gives it, or the owner asks for it and passes it for one connection.
struct ServerAddress {
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::string* Find(std::string_view keyword) const;
  void Set(std::string keyword, std::string value);
};

// What the owner's event loop waits for before it calls Pump again: the socket ready to be read
// or written, or the time.
struct WaitFor {
  int socket = -1;  // -1: none yet
  bool read = false, write = false;
  Clock::time_point until = Clock::time_point::max();  // call Pump by then at the latest
};

// One query: a statement with parameters (the extended protocol), or, where `params` is empty and
// `simple` set, several statements in one text (the simple protocol: each COPY among them gives
// its rows in turn). Parameters are text; nothing is NULL.
struct Query {
  std::string sql;
  std::vector<std::optional<std::string>> params;
  bool simple = false;
  // Each result as it comes (a COPY's is PGRES_COPY_OUT, its rows follow); the result is cleared
  // after the call.
  std::function<void(pg_result*)> result;
  // Each row of a COPY ... TO STDOUT in text, its newline included.
  std::function<void(std::string_view)> copyRow;
  // The last result came: the query is over.
  std::function<void()> done;
};

class Session {
 public:
  struct Handlers {
    // From any thread: the owner should call Pump soon (a resolution or a cancel ended).
    std::function<void()> wake;
    std::function<void()> connected;
    // The connection failed or was lost (libpq's words); a running query ends without `done`.
    std::function<void(const std::string& reason)> broken;
    // A notice of LISTEN: its channel and payload.
    std::function<void(std::string_view channel, std::string_view payload)> notice;
  };
  enum class State { Idle, Resolving, Connecting, Ready, Broken };

  explicit Session(Handlers handlers);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Begins to connect (again, where it was connected), giving up after `timeout`.
  void Connect(const ServerAddress& address, std::chrono::milliseconds timeout);
  void Close();

  State Current() const noexcept { return state_; }
  bool Busy() const noexcept { return running_ != nullptr; }
  WaitFor Wait() const;
  // Does what the socket's readiness allows, for about `budget` at most (a long COPY is read in
  // steps: Wait() then asks to be called again at once).
  void Pump(bool readable, bool writable, std::chrono::milliseconds budget = std::chrono::milliseconds(20));

  // Sends a query (one at a time: only while !Busy() and Ready). False where libpq could not
  // send it: the connection is then broken.
  bool Send(Query query);

  // Asks the server to stop the running query (from any thread). It then ends with the error
  // 57014 (query_canceled), unless it was over already.
  void Cancel();

  // The server's parameters and the connection's own, for messages.
  std::string ErrorMessage() const;
  // Whether the last connection that failed asked for a password none was given for, and whether
  // the server asked for one at all (libpq's PQconnectionNeedsPassword, PQconnectionUsedPassword).
  bool NeededPassword() const noexcept { return neededPassword_; }
  bool UsedPassword() const noexcept { return usedPassword_; }

 private:
  struct Start;
  struct CancelTarget;
  void Fail(const std::string& reason);
  void Abandon();
  void Results();
  void Flush(bool writable);
  void Notices();

  Handlers handlers_;
  State state_ = State::Idle;
  std::shared_ptr<Start> start_;
  pg_conn* conn_ = nullptr;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool pollWrite_ = true;  // connecting: PQconnectPoll waits to write (else to read)
  bool flushing_ = false;
  bool more_ = false;      // results are left to read: call again at once
  bool copying_ = false;
  std::unique_ptr<Query> running_;
  std::shared_ptr<CancelTarget> cancel_;
  bool neededPassword_ = false, usedPassword_ = false;
};

}  // namespace regserver
