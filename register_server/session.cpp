/*
 * Drives a libpq connection without blocking the owner's thread. Connect leaves the address lookup
 * and libpq's first step to a detached thread; from then on the owner alternates Wait, which tells
 * what to sleep for, with Pump, which takes the session from Resolving through Connecting to Ready
 * and then hands rows, results and notifications to callbacks. Send starts one query at a time,
 * whose end Pump reports. A lost connection or a missed deadline goes through Fail, which drops
 * everything and calls the broken handler; Close does so silently. The start record and the cancel
 * request are shared between threads, each under its own mutex.
 */
#include "session.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "resolve.h"

namespace regserver {

// The pointer leads into `parameters`, so a later Set may invalidate it: Completed copies the host
// before it sets anything.
const std::string* ServerAddress::Find(std::string_view keyword) const {
  for (const auto& [key, value] : parameters) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

void ServerAddress::Set(std::string keyword, std::string value) {
  for (auto& [key, old] : parameters) {
    if (key == keyword) {
      old = std::move(value);
      return;
    }
  }
  parameters.emplace_back(std::move(keyword), std::move(value));
}

// The connection being begun on its thread: handed over once it is, or abandoned (the thread then
// closes it itself).
struct Session::Start {
  std::mutex mutex;
  bool done = false, abandoned = false;
  // Owned by this record from the moment the thread stores it until Pump takes it or Abandon
  // finishes it.
  PGconn* conn = nullptr;
  std::string error;
  std::function<void()> wake;
};

// The running query's cancel request, prepared on the owner's thread when the query is sent.
struct Session::CancelTarget {
  std::mutex mutex;
  PGcancel* cancel = nullptr;
  ~CancelTarget() {
    if (cancel) PQfreeCancel(cancel);
  }
  // Takes ownership of `next` and frees the request held before; null just drops it, as when a
  // query has ended.
  void Set(PGcancel* next) {
    const std::lock_guard lock(mutex);
    if (cancel) PQfreeCancel(cancel);
    cancel = next;
  }
};

namespace {

// libpq's messages come in lines (a tab before each after the first, a line end after the last):
// the window shows them within its own sentences, as one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The parameters libpq is given: the owner's, the host names' addresses beside them, UTF-8 for
// every text, keepalives that tell a dead TCP connection within half a minute, and the
// program's name for the server's list of sessions.
ServerAddress Completed(ServerAddress address, std::string& error) {
  // An owner who gave hostaddr has settled the address already, so no lookup is made.
  if (!address.Find("hostaddr")) {
    std::string hosts;
    if (const std::string* host = address.Find("host")) {
      hosts = *host;
    } else if (const char* env = std::getenv("PGHOST")) {
      hosts = env;
    }
    if (!hosts.empty()) {
      const std::optional<std::string> addresses = HostAddresses(hosts, error);
      // The caller tells a failure by `error`, not by the empty address returned here.
      if (!addresses) return {};
      // A list that is empty or only commas holds no address; hostaddr then stays unset and libpq
      // deals with the host itself.
      if (addresses->find_first_not_of(',') != std::string::npos) {
        // The name stays beside its address because libpq checks a server certificate against
        // host, not hostaddr.
        address.Set("host", hosts);
        address.Set("hostaddr", *addresses);
      }
    }
  }
  address.Set("client_encoding", "UTF8");
  // The program's sessions name themselves, so that a window can count the windows connected to
  // its ledger.
  address.Set("application_name", "register");
  // These are defaults that the owner's own values override, unlike the two settings above. A
  // silent connection is probed after 10 s, then 3 probes 5 s apart go unanswered: about 25 s in
  // all. Sent data left unacknowledged is given 30000 ms.
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"keepalives", "1"},
                                   {"keepalives_idle", "10"},
                                   {"keepalives_interval", "5"},
                                   {"keepalives_count", "3"},
                                   {"tcp_user_timeout", "30000"}}) {
    if (!address.Find(key)) address.Set(key, value);
  }
  return address;
}

}  // namespace

Session::Session(Handlers handlers)
    : handlers_(std::move(handlers)), cancel_(std::make_shared<CancelTarget>()) {}

Session::~Session() { Close(); }

void Session::Connect(const ServerAddress& address, std::chrono::milliseconds timeout) {
  Close();
  start_ = std::make_shared<Start>();
  start_->wake = handlers_.wake;
  state_ = State::Resolving;
  // One deadline covers the lookup and the handshake together; Pump does not renew it between the
  // two.
  deadline_ = Clock::now() + timeout;
  pollWrite_ = true;
  // A lookup under way can't be interrupted, so the thread is detached and uses only the shared
  // start record and its own copy of the address, never the Session, which may be gone by then.
  std::thread(
      [start = start_, address]() mutable {
        std::string error;
        const ServerAddress completed = Completed(std::move(address), error);
        PGconn* conn = nullptr;
        if (error.empty()) {
          std::vector<const char*> keys, values;
          for (const auto& [key, value] : completed.parameters) {
            keys.push_back(key.c_str());
            values.push_back(value.c_str());
          }
          keys.push_back(nullptr);
          values.push_back(nullptr);
          // The arrays end with a null key and point into `completed`, which outlives the call.
          // The final 0 makes dbname a plain name, not a connection string to be expanded.
          conn = PQconnectStartParams(keys.data(), values.data(), 0);
          if (!conn) {
            error = "Нет памяти для соединения с сервером";
          } else if (PQstatus(conn) == CONNECTION_BAD) {
            error = PQerrorMessage(conn);
            PQfinish(conn);
            conn = nullptr;
          } else {
            // The server's notices and warnings are none of the user's business: not printed.
            PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
          }
        }
        const std::lock_guard lock(start->mutex);
        // Abandon came before there was a connection to finish, so the thread has to finish it
        // here.
        if (start->abandoned) {
          if (conn) PQfinish(conn);
          return;
        }
        start->done = true;
        start->conn = conn;
        start->error = error;
        // Called with the mutex held, so that once Abandon returns the handler can't run any more.
        // It must therefore only signal the owner: a call from it into Pump or Close would lock
        // the same mutex again.
        if (start->wake) start->wake();
      })
      .detach();
}

void Session::Abandon() {
  if (start_) {
    const std::lock_guard lock(start_->mutex);
    start_->abandoned = true;
    start_->wake = nullptr;
    if (start_->conn) PQfinish(start_->conn);
    start_->conn = nullptr;
  }
  start_.reset();
}

// Neither the broken handler nor the running query's `done` is called. It may be called in any
// state, and Connect begins with it.
void Session::Close() {
  Abandon();
  cancel_->Set(nullptr);
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  running_.reset();
  copying_ = flushing_ = more_ = false;
  state_ = State::Idle;
}

void Session::Fail(const std::string& reason) {
  Abandon();
  cancel_->Set(nullptr);
  // (A connection that was ready asked for its password already.)
  neededPassword_ = conn_ && state_ == State::Connecting && PQconnectionNeedsPassword(conn_);
  // Both answers are read from the connection, so they must be taken before PQfinish and before
  // the state changes.
  usedPassword_ = conn_ && state_ == State::Connecting && PQconnectionUsedPassword(conn_);
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  running_.reset();
  copying_ = flushing_ = more_ = false;
  state_ = State::Broken;
  // Called last, when the session is already fully reset, so the handler finds it Broken and may
  // call Connect.
  if (handlers_.broken) handlers_.broken(OneLine(reason));
}

WaitFor Session::Wait() const {
  WaitFor wait;
  switch (state_) {
    case State::Resolving:
      // The thread wakes the owner where it can; otherwise the owner looks now and then.
      wait.until = handlers_.wake ? deadline_ : std::min(deadline_, Clock::now() + std::chrono::milliseconds(5));
      break;
    case State::Connecting:
      // Asked anew at each wait, since libpq may change sockets while it connects, for example
      // when it goes on to the next host.
      wait.socket = PQsocket(conn_);
      wait.read = !pollWrite_;
      wait.write = pollWrite_;
      wait.until = deadline_;
      break;
    case State::Ready:
      wait.socket = PQsocket(conn_);
      // Reading is awaited even with no query running, so that notifications and a closed
      // connection are noticed.
      wait.read = true;
      wait.write = flushing_;
      // Rows may already lie in libpq's buffer, where the socket would not announce them; a wait
      // that ends at once brings Pump back for them.
      if (more_) wait.until = Clock::now();
      break;
    default:
      break;
  }
  return wait;
}

void Session::Pump(bool readable, bool writable, std::chrono::milliseconds budget) {
  switch (state_) {
    case State::Resolving: {
      PGconn* conn = nullptr;
      std::string error;
      bool ready = false;
      {
        const std::lock_guard lock(start_->mutex);
        ready = start_->done;
        if (ready) {
          // Ownership passes to this thread under the lock, so a later Abandon finds nothing to
          // finish.
          conn = std::exchange(start_->conn, nullptr);
          error = start_->error;
        }
      }
      if (!ready) {
        if (Clock::now() >= deadline_) Fail("Сервер не ответил вовремя (поиск его адреса)");
        return;
      }
      start_.reset();
      if (!conn) {
        Fail(error.empty() ? "Соединение не начато" : error);
        return;
      }
      conn_ = conn;
      state_ = State::Connecting;
      pollWrite_ = true;
      writable = true;  // libpq's first step: as if the socket could be written
      [[fallthrough]];
    }
    case State::Connecting: {
      if ((pollWrite_ && writable) || (!pollWrite_ && readable)) {
        switch (PQconnectPoll(conn_)) {
          case PGRES_POLLING_READING:
            pollWrite_ = false;
            break;
          case PGRES_POLLING_WRITING:
            pollWrite_ = true;
            break;
          case PGRES_POLLING_OK:
            // From here PQflush returns 1 instead of blocking when the socket takes no more, which
            // Send and Flush rely on.
            if (PQsetnonblocking(conn_, 1) != 0) {
              Fail(PQerrorMessage(conn_));
              return;
            }
            state_ = State::Ready;
            deadline_ = Clock::time_point::max();
            if (handlers_.connected) handlers_.connected();
            return;
          default:
            Fail(PQerrorMessage(conn_));
            return;
        }
      }
      if (Clock::now() >= deadline_) Fail("Сервер не ответил вовремя");
      return;
    }
    case State::Ready: {
      if (readable && !PQconsumeInput(conn_)) {
        Fail(PQerrorMessage(conn_));
        return;
      }
      Flush(writable);
      // Flush may have failed and freed the connection.
      if (state_ != State::Ready) return;
      Notices();
      const Clock::time_point end = Clock::now() + budget;
      more_ = false;
      int rows = 0;
      // The callbacks below may change the state or send the next query, so both conditions are
      // tested on every turn.
      while (state_ == State::Ready && running_) {
        if (copying_) {
          char* buffer = nullptr;
          const int length = PQgetCopyData(conn_, &buffer, 1);
          if (length > 0) {
            running_->copyRow(std::string_view(buffer, static_cast<std::size_t>(length)));
            PQfreemem(buffer);
            // The clock is read once in 256 rows. Leaving here keeps `copying_` set, so the next
            // Pump goes on with the following row.
            if ((++rows & 255) == 0 && Clock::now() >= end) {
              more_ = true;
              return;
            }
            continue;
          }
          if (length == 0) break;  // the rest of the row is still on its way
          copying_ = false;        // the COPY ended (or failed): its result follows
        }
        // PQgetResult would block while the result is incomplete; the query stays running until a
        // later Pump.
        if (PQisBusy(conn_)) break;
        PGresult* result = PQgetResult(conn_);
        if (!result) {
          cancel_->Set(nullptr);
          // A null result ends the query. It is moved out of `running_` first, so that `done` may
          // call Send for the next one, which this loop then takes up.
          const std::unique_ptr<Query> query = std::move(running_);
          if (query->done) query->done();
          continue;
        }
        const ExecStatusType status = PQresultStatus(result);
        // An error in the query itself leaves the connection good and goes to the `result`
        // callback like other results; only a lost connection ends the session.
        if (status == PGRES_FATAL_ERROR && PQstatus(conn_) == CONNECTION_BAD) {
          const std::string reason = PQresultErrorMessage(result);
          PQclear(result);
          Fail(reason);
          return;
        }
        // The server would wait for data without end, and PQgetResult would keep returning this
        // same status.
        if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
          PQclear(result);
          Fail("Сервер ждёт строк, которых программа не посылает");
          return;
        }
        if (status == PGRES_COPY_OUT) copying_ = true;
        // The result is only lent to the callback, as it is cleared right after. For a COPY the
        // callback comes before the first row.
        if (running_->result) running_->result(result);
        PQclear(result);
      }
      if (state_ == State::Ready) Notices();
      if (state_ == State::Ready && PQstatus(conn_) == CONNECTION_BAD) Fail(PQerrorMessage(conn_));
      return;
    }
    default:
      return;
  }
}

void Session::Flush(bool writable) {
  if (!flushing_ || !writable) return;
  const int rc = PQflush(conn_);
  if (rc < 0) {
    Fail(PQerrorMessage(conn_));
    return;
  }
  flushing_ = rc == 1;
}

void Session::Notices() {
  while (PGnotify* notice = PQnotifies(conn_)) {
    // Both texts are copied before the notice that holds them is freed.
    const std::string channel = notice->relname ? notice->relname : "";
    const std::string payload = notice->extra ? notice->extra : "";
    PQfreemem(notice);
    if (handlers_.notice) handlers_.notice(channel, payload);
    // The handler may have closed the session, and the connection with it.
    if (state_ != State::Ready) return;
  }
}

bool Session::Send(Query query) {
  // A refusal here changes nothing and calls no handler, while the false returned further down
  // comes after Fail has called the broken handler.
  if (state_ != State::Ready || running_) return false;
  int sent = 0;
  if (query.simple) {
    // The simple protocol allows several statements in one string, each with its own result; the
    // parameterized form takes exactly one.
    sent = PQsendQuery(conn_, query.sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(query.params.size());
    // A parameter without a value goes as SQL NULL, unlike an empty string. The pointers lead into
    // `query`, which is therefore moved only after sending.
    for (const auto& p : query.params) values.push_back(p ? p->c_str() : nullptr);
    sent = PQsendQueryParams(conn_, query.sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  }
  if (!sent) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  running_ = std::make_unique<Query>(std::move(query));
  copying_ = false;
  cancel_->Set(PQgetCancel(conn_));
  const int rc = PQflush(conn_);
  if (rc < 0) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  // 1 means part of the query is still unsent: Wait then asks for writability too, and Pump sends
  // the rest.
  flushing_ = rc == 1;
  return true;
}

// Only asks the server to stop: the query still ends through Pump, with an error or, if the
// request came too late, as usual.
void Session::Cancel() {
  PGcancel* cancel = nullptr;
  {
    const std::lock_guard lock(cancel_->mutex);
    // Taking the request out keeps Set from freeing it while PQcancel uses it, and makes a second
    // Cancel of the same query do nothing.
    cancel = std::exchange(cancel_->cancel, nullptr);
  }
  if (!cancel) return;
  // PQcancel connects to the server anew and waits for it: never on the owner's thread.
  std::thread([cancel] {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  }).detach();
}

// Empty after Fail or Close too, as the connection is gone; the reason for a failure reaches only
// the broken handler.
std::string Session::ErrorMessage() const { return conn_ ? PQerrorMessage(conn_) : std::string(); }

}  // namespace regserver
