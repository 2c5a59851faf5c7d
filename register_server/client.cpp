#include "client.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regserver {

namespace {

// The notices' channel (ledger.sql's ledger.tell). A window that connects tells the others too,
// so that they count it among the ledger's windows at once.
constexpr const char* kListen = "LISTEN register_ledger; NOTIFY register_ledger, 'window'";
constexpr std::string_view kChannel = "register_ledger";

// The operations past this one, for the reads' statements below.
constexpr const char* kSince = "SELECT pg_catalog.set_config('ledger.since', $1, false)";

// One state of the ledger, in one transaction that only reads (a read blocks no writer, and runs
// as long as it needs: the treasurers' 30 s limit is for calls). Each COPY gives one part.
constexpr const char* kReadBegin =
    "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; "
    "SET LOCAL statement_timeout = 0; SET LOCAL jit = off; SET LOCAL bytea_output = 'hex'; ";
constexpr const char* kSizes =
    "COPY (SELECT b.register_rows, b.contribution_rows, b.current_row, "
    "(SELECT coalesce(max(e.row), 0) FROM ledger.entries AS e), "
    "(SELECT coalesce(max(p.posting), 0) FROM ledger.postings AS p), "
    "(SELECT coalesce(max(o.operation), 0) FROM ledger.operations AS o), "
    "(SELECT decode(o.id, 'hex') FROM ledger.operations AS o "
    " WHERE o.operation = pg_catalog.current_setting('ledger.since')::bigint), "
    "(SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity AS a "
    " WHERE a.datname = pg_catalog.current_database() AND a.application_name = 'register'), "
    "pg_catalog.has_function_privilege('ledger.book_operation(text, text, integer, text, text, text, "
    "text[], integer[], integer[], integer[], integer[])', 'EXECUTE') "
    "FROM ledger.book AS b) TO STDOUT; ";
constexpr const char* kEntries =
    "COPY (SELECT e.row, e.number, e.full_name, e.origin, e.entry_date, e.exit_date, "
    "e.contribution_1, e.contribution_2, e.contribution_3, e.id "
    "FROM ledger.entries AS e) TO STDOUT; ";
// The journal's three tables in one stream, in the ledger's order: each operation's own line (its
// number 0), then its postings and its lines of texts, each table's in the order of its own
// numbers; the columns by type (the identities as bytea), so that nothing but the operations'
// identities is converted (ledger_rows.cpp reads them). Read through the three tables' indexes
// without a sort.
constexpr const char* kJournal =
    "COPY (SELECT * FROM ("
    "SELECT o.operation, 0::bigint AS at, 0 AS part, o.rows_before, o.rows_after, "
    "NULL::integer, NULL::integer, NULL::integer, NULL::bigint, decode(o.id, 'hex'), o.kind, o.time, o.date, "
    "o.note, o.author, o.reverses, o.file "
    "FROM ledger.operations AS o "
    "WHERE o.operation > pg_catalog.current_setting('ledger.since')::bigint "
    "UNION ALL "
    "SELECT p.operation, p.posting, 1, p.row, p.number, p.contribution, p.before, p.after, "
    "p.delta, p.entry, p.full_name, NULL, NULL, NULL, NULL, NULL, NULL "
    "FROM ledger.postings AS p "
    "WHERE p.operation > pg_catalog.current_setting('ledger.since')::bigint "
    "UNION ALL "
    "SELECT t.operation, t.line, 2, t.row, t.number, NULL, NULL, NULL, NULL, "
    "t.entry, t.full_name, t.origin, t.entry_date, t.exit_date, NULL, NULL, NULL "
    "FROM ledger.entry_texts AS t "
    "WHERE t.operation > pg_catalog.current_setting('ledger.since')::bigint"
    ") AS lines ORDER BY 1, 2) TO STDOUT; ";
constexpr const char* kSettings =
    "COPY (SELECT s.name, s.value FROM ledger.settings AS s ORDER BY s.name) TO STDOUT";

constexpr int64_t kRowsPerReport = 1 << 14;

std::string Field(const PGresult* result, int field) {
  const char* value = PQresultErrorField(result, field);
  return value ? value : "";
}

// The reason as the program says it: libpq's and the server's words are theirs (UTF-8).
std::string Reason(const PGresult* result) {
  std::string primary = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary.empty()) primary = PQresultErrorMessage(result);
  while (!primary.empty() && (primary.back() == '\n' || primary.back() == ' ')) primary.pop_back();
  return primary;
}

// Errors after which the call's fate is not known: the connection's, the server's shutdown or
// crash, and an error without a code (libpq's own, about the connection).
bool Doubtful(const std::string& sqlstate) {
  return sqlstate.empty() || sqlstate.compare(0, 2, "08") == 0 || sqlstate.compare(0, 3, "57P") == 0 ||
         sqlstate == "XX000";
}

// Errors after which the same call may be made again: nothing was booked.
bool Transient(const std::string& sqlstate) {
  return sqlstate == "55P03" /* lock_not_available */ || sqlstate == "57014" /* query_canceled */ ||
         sqlstate == "40001" /* serialization_failure */ || sqlstate == "40P01" /* deadlock */ ||
         sqlstate == "53300" /* too_many_connections */;
}

}  // namespace

LedgerClient::LedgerClient(ServerAddress address, Handlers handlers)
    : LedgerClient(std::move(address), std::move(handlers), Options()) {}

LedgerClient::LedgerClient(ServerAddress address, Handlers handlers, Options options)
    : address_(std::move(address)),
      handlers_(std::move(handlers)),
      options_(options),
      session_(Session::Handlers{
          handlers_.wake,
          [this] { SendSetUp(); },
          [this](const std::string& reason) { Lost(reason); },
          [this](std::string_view channel, std::string_view) {
            if (channel == kChannel) wantSince_ = true;
          }}),
      pause_(options.firstPause) {}

LedgerClient::~LedgerClient() = default;

void LedgerClient::Start() {
  started_ = true;
  reconnectAt_ = Clock::time_point::max();
  session_.Connect(address_, options_.connectTimeout);
}

WaitFor LedgerClient::Wait() const {
  WaitFor wait = session_.Wait();
  if (session_.Current() == Session::State::Broken || session_.Current() == Session::State::Idle)
    wait.until = std::min(wait.until, reconnectAt_);
  if (Connected() && running_ == Running::None) wait.until = std::min(wait.until, followAt_);
  return wait;
}

void LedgerClient::Pump(bool readable, bool writable) {
  const Session::State state = session_.Current();
  if ((state == Session::State::Broken || state == Session::State::Idle) && started_ &&
      Clock::now() >= reconnectAt_) {
    reconnectAt_ = Clock::time_point::max();
    session_.Connect(address_, options_.connectTimeout);
  }
  session_.Pump(readable, writable);
  if (Connected() && running_ == Running::None && Clock::now() >= followAt_) wantSince_ = true;
  Next();
}

void LedgerClient::ReadWhole() {
  cancelled_ = false;
  wantWhole_ = true;
  Next();
}

void LedgerClient::Follow(int64_t last) {
  last_ = last;
  ++follows_;
  known_ = false;  // its identity is learnt at the first read past it
  wantSince_ = true;
  Next();
}

void LedgerClient::Commit(Call call) {
  Pending pending;
  pending.call = std::move(call);
  calls_.push_back(std::move(pending));
  Next();
}

std::optional<Clock::time_point> LedgerClient::CallSentAt() const {
  if (calls_.empty() || !calls_.front().sent) return std::nullopt;
  return calls_.front().sentAt;
}

void LedgerClient::SetPassword(std::string password) {
  address_.Set("password", std::move(password));
  Start();
}

bool LedgerClient::Withdraw(const reg::OperationId& id) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->call.id && *it->call.id == id) {
      if (it->sent || it->inDoubt) return false;
      calls_.erase(it);
      return true;
    }
  }
  return false;
}

bool LedgerClient::Queued(const reg::OperationId& id) const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [&](const Pending& p) { return p.call.id && *p.call.id == id; });
}

void LedgerClient::Cancel() {
  cancelled_ = true;
  session_.Cancel();
}

void LedgerClient::Lost(const std::string& reason) {
  const Running was = running_;
  running_ = Running::None;
  setUp_ = false;
  limitLifted_ = false;
  if (!calls_.empty()) calls_.front().unlimited = false;
  if (!calls_.empty() && calls_.front().sent) calls_.front().inDoubt = true;
  if ((was == Running::Since || was == Running::Read) && readWhole_) {
    rows_.reset();
    wantWhole_ = false;
    if (handlers_.readFailed)
      handlers_.readFailed("Нет связи с сервером: " + reason, cancelled_.exchange(false));
  }
  rows_.reset();
  reconnectAt_ = Clock::now() + pause_;
  pause_ = std::min(options_.longestPause, pause_ * 2);
  if (handlers_.lost) handlers_.lost(reason);
}

void LedgerClient::Drop(Clock::time_point reconnectAt) {
  session_.Close();
  setUp_ = false;
  limitLifted_ = false;
  if (!calls_.empty()) calls_.front().unlimited = false;
  running_ = Running::None;
  rows_.reset();
  if (!calls_.empty() && calls_.front().sent) calls_.front().inDoubt = true;
  reconnectAt_ = reconnectAt;
}

void LedgerClient::SendSetUp() {
  running_ = Running::SetUp;
  Query query;
  query.sql = kListen;
  query.simple = true;
  query.done = [this] {
    running_ = Running::None;
    setUp_ = true;
    everConnected_ = true;
    pause_ = options_.firstPause;
    // After every reconnect the operations past the last held are read, whatever notices came.
    if (last_ >= 0) wantSince_ = true;
    if (handlers_.connected) handlers_.connected();
  };
  session_.Send(std::move(query));
}

void LedgerClient::Next() {
  if (!Connected() || running_ != Running::None || session_.Busy()) return;
  if (limitLifted_) {
    // The treasurers' limit back on the session, as its login sets it.
    running_ = Running::SetUp;
    Query reset;
    reset.sql = "RESET statement_timeout";
    reset.simple = true;
    reset.done = [this] {
      running_ = Running::None;
      limitLifted_ = false;
      Next();
    };
    session_.Send(std::move(reset));
    return;
  }
  if (!calls_.empty() && calls_.front().inDoubt && calls_.front().call.id) {
    SendLookUp();
  } else if (wantWhole_) {
    SendRead(true);
  } else if (wantSince_ && last_ >= 0) {
    SendRead(false);
  } else if (!calls_.empty()) {
    calls_.front().inDoubt = false;
    SendCall();
  } else if (followAt_ == Clock::time_point::max()) {
    followAt_ = Clock::now() + options_.followEvery;
  }
}

void LedgerClient::SendLookUp() {
  running_ = Running::LookUp;
  number_.reset();
  refusal_.reset();
  Query query;
  query.sql = kLookUp;
  query.params = {calls_.front().call.id->Hex()};
  query.result = [this](PGresult* result) {
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
      int64_t number = 0;
      const char* text = PQgetvalue(result, 0, 0);
      std::from_chars(text, text + std::char_traits<char>::length(text), number);
      number_ = number;
    } else if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      refusal_ = Refusal{Field(result, PG_DIAG_SQLSTATE), Reason(result), true};
    }
  };
  query.done = [this] {
    running_ = Running::None;
    if (refusal_) {
      // The lookup itself failed: the call stays in doubt, looked up again after a pause.
      refusal_.reset();
      Drop(Clock::now() + pause_);
      return;
    }
    Pending& head = calls_.front();
    if (number_) {
      // Booked before the connection was lost: reported booked, never sent again.
      const Pending done = std::move(head);
      calls_.pop_front();
      if (options_.readAfterBooking) wantSince_ = true;
      if (handlers_.booked) handlers_.booked(done.call, *number_, true);
    } else {
      head.inDoubt = false;
      head.sent = false;
    }
    Next();
  };
  session_.Send(std::move(query));
}

void LedgerClient::SendRead(bool whole) {
  running_ = Running::Since;
  readWhole_ = whole;
  readFollows_ = follows_;
  const int64_t after = whole ? 0 : last_;
  rows_ = std::make_unique<LedgerRows>(whole, after);
  parts_ = whole ? std::vector<LedgerPart>{LedgerPart::Sizes, LedgerPart::Entries, LedgerPart::Journal,
                                           LedgerPart::Settings}
                 : std::vector<LedgerPart>{LedgerPart::Sizes, LedgerPart::Journal, LedgerPart::Settings};
  part_ = 0;
  readError_.clear();
  readDamaged_ = false;
  reported_ = 0;
  if (whole) wantWhole_ = false;
  wantSince_ = false;
  followAt_ = Clock::time_point::max();

  Query since;
  since.sql = kSince;
  since.params = {std::to_string(after)};
  since.result = [this](PGresult* result) {
    if (PQresultStatus(result) != PGRES_TUPLES_OK) readError_ = Reason(result);
  };
  since.done = [this] {
    if (!readError_.empty()) {
      ReadEnded();
      return;
    }
    running_ = Running::Read;
    Query read;
    read.simple = true;
    read.sql = std::string(kReadBegin) + kSizes + (readWhole_ ? kEntries : "") + kJournal + kSettings;
    read.result = [this](PGresult* result) {
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_FATAL_ERROR) {
        if (readError_.empty()) readError_ = Reason(result);
        if (Field(result, PG_DIAG_SQLSTATE) == "57014") cancelled_ = true;
      } else if (status == PGRES_COPY_OUT) {
        if (part_ >= parts_.size()) readError_ = "Сервер прислал лишнюю таблицу";
      } else if (status == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(result)).substr(0, 4) == "COPY") {
        ++part_;
      }
    };
    read.copyRow = [this](std::string_view row) {
      if (!readError_.empty() || cancelled_ || part_ >= parts_.size()) return;
      try {
        rows_->Row(parts_[part_], row);
      } catch (const reg::Exception& e) {
        readError_ = e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
        readDamaged_ = true;
        return;
      }
      if (readWhole_ && handlers_.progress && rows_->Done() - reported_ >= kRowsPerReport) {
        reported_ = rows_->Done();
        handlers_.progress(rows_->Done(), std::max(rows_->Total(), rows_->Done()));
      }
    };
    read.done = [this] { ReadEnded(); };
    session_.Send(std::move(read));
  };
  session_.Send(std::move(since));
}

void LedgerClient::ReadEnded() {
  running_ = Running::None;
  std::unique_ptr<LedgerRows> rows = std::move(rows_);
  const bool whole = readWhole_;
  if (readError_.empty() && part_ != parts_.size()) readError_ = "Сервер прислал не все таблицы";
  if (whole) {
    const bool cancelled = cancelled_.exchange(false);
    if (cancelled || !readError_.empty()) {
      if (handlers_.readFailed) {
        handlers_.readFailed(cancelled ? "Чтение отменено"
                                       : readDamaged_ ? readError_ : "Сервер не отдал реестр: " + readError_,
                             cancelled);
      }
    } else {
      try {
        LedgerContents contents = rows->TakeWhole();
        last_ = contents.lastOperation;
        lastId_ = contents.lastId;
        known_ = true;
        if (handlers_.read) handlers_.read(std::move(contents));
      } catch (const reg::Exception& e) {
        if (handlers_.readFailed)
          handlers_.readFailed(e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message(), false);
      }
    }
  } else if (readError_.empty()) {
    try {
      LedgerIncrement increment = rows->TakeIncrement();
      if (increment.after != last_ || readFollows_ != follows_) {
        // Followed anew while it was read: read again, past the operation followed from.
        followAt_ = Clock::now() + options_.followEvery;
        Next();
        return;
      }
      if (known_ && increment.after > 0 && increment.afterId != lastId_) {
        // The ledger no longer holds the last operation this client read: it was restored from a
        // copy, or another ledger took its place. Following it from here would miss operations.
        last_ = -1;
        known_ = false;
        if (handlers_.diverged) {
          handlers_.diverged("Реестр на сервере не продолжает прочитанный здесь: его восстановили "
                             "из копии или заменили другим. Его нужно прочитать заново");
        }
        followAt_ = Clock::now() + options_.followEvery;
        Next();
        return;
      }
      last_ = increment.last;
      if (increment.last > increment.after) {
        lastId_ = increment.lastId;
        known_ = true;
      } else if (!known_ && increment.afterId) {
        lastId_ = *increment.afterId;  // followed from a number given: its identity learnt now
        known_ = true;
      }
      if (handlers_.arrived) handlers_.arrived(std::move(increment));
    } catch (const reg::Exception& e) {
      // Read again at the next turn (the rows a store holds may be mended meanwhile).
      if (handlers_.unreadable)
        handlers_.unreadable(e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message());
    }
  } else {
    // A read past the last that failed (a cancel meant for another query, a time limit): again
    // at the next turn.
    cancelled_ = false;
    if (readDamaged_ && handlers_.unreadable) handlers_.unreadable(readError_);
  }
  followAt_ = Clock::now() + options_.followEvery;
  Next();
}

void LedgerClient::SendCall() {
  running_ = Running::Call;
  Pending& head = calls_.front();
  if (head.call.unlimited && !head.unlimited) {
    // A call that may run past the treasurers' limit: the limit lifted for it alone first.
    Query lift;
    lift.sql = "SET statement_timeout = 0";
    lift.simple = true;
    lift.done = [this] {
      running_ = Running::None;
      limitLifted_ = true;
      if (!calls_.empty()) calls_.front().unlimited = true;
      SendCall();
    };
    session_.Send(std::move(lift));
    return;
  }
  head.sent = true;
  head.sentAt = Clock::now();
  number_.reset();
  refusal_.reset();
  doubt_ = false;
  bookedEarlier_ = false;
  Query query;
  query.sql = head.call.sql;
  query.params = head.call.params;
  query.result = [this](PGresult* result) { CallResult(result); };
  query.done = [this] {
    running_ = Running::None;
    if (doubt_) {
      // The answer says nothing of the call's fate: looked up once connected again.
      Drop(Clock::now());
      return;
    }
    const Pending done = std::move(calls_.front());
    calls_.pop_front();
    cancelled_ = false;
    if (refusal_) {
      const Refusal refusal = *refusal_;
      refusal_.reset();
      if (handlers_.refused) handlers_.refused(done.call, refusal);
    } else {
      if (options_.readAfterBooking && done.call.kind != Call::Kind::Setting) wantSince_ = true;
      if (done.call.kind == Call::Kind::Setting) wantSince_ = true;
      if (handlers_.booked) handlers_.booked(done.call, number_.value_or(0), bookedEarlier_);
    }
    Next();
  };
  session_.Send(std::move(query));
}

void LedgerClient::CallResult(PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK) {
    if (PQntuples(result) == 1 && !PQgetisnull(result, 0, 0)) {
      int64_t number = 0;
      const char* text = PQgetvalue(result, 0, 0);
      std::from_chars(text, text + std::char_traits<char>::length(text), number);
      number_ = number;
    }
    return;
  }
  if (status != PGRES_FATAL_ERROR && status != PGRES_NONFATAL_ERROR) return;
  const std::string sqlstate = Field(result, PG_DIAG_SQLSTATE);
  if (sqlstate == "RG001") {
    // Booked already: by this very call, sent before the connection was lost.
    int64_t number = 0;
    const std::string detail = Field(result, PG_DIAG_MESSAGE_DETAIL);
    std::from_chars(detail.data(), detail.data() + detail.size(), number);
    number_ = number;
    bookedEarlier_ = true;
    return;
  }
  if (Doubtful(sqlstate)) {
    doubt_ = true;
    return;
  }
  refusal_ = Refusal{sqlstate, Reason(result), Transient(sqlstate)};
}

}  // namespace regserver
