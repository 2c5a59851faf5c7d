// What the server ledger's tests share: a blocking connection for their own statements, and the
// lines a second process (ledger_writer) prints.
#pragma once

#include <libpq-fe.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "register_server/calls.h"

using Value = std::optional<std::string>;

// A blocking connection for the tests' own statements, as one role.
class Sql {
 public:
  // A failed statement is reported here instead of thrown, so a test can check which SQLSTATE a
  // refusal gave.
  struct Result {
    std::string sqlstate, message;
    std::vector<std::vector<Value>> rows;
    bool Ok() const { return sqlstate.empty(); }
    // No rows, a NULL and an empty text all come back as an empty string; look at `rows` to tell
    // them apart.
    std::string First() const { return !rows.empty() && rows[0][0] ? *rows[0][0] : std::string(); }
  };

  Sql(const PgCluster& cluster, const std::string& db, const std::string& user) {
    const regserver::ServerAddress address = cluster.Address(db, user);
    // These pointers borrow from the strings in `address`, which must therefore outlive the
    // connect call.
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : address.parameters) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    // libpq takes no count: it reads the pairs until it meets a null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    // Without this, libpq prints the server's notices on stderr.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~Sql() { PQfinish(conn_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  Result Run(const std::string& sql, const std::vector<Value>& params = {}) {
    std::vector<const char*> values;
    // A null pointer sends SQL NULL, while an empty string stays an empty text.
    for (const Value& p : params) values.push_back(p ? p->c_str() : nullptr);
    // The server infers the parameters' types and answers in text format; this call accepts one
    // statement only, not several joined by semicolons.
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    Result out;
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      // An error raised by libpq itself, such as a lost connection, has no SQLSTATE; the
      // placeholder keeps Ok() false.
      out.sqlstate = code ? code : "?????";
      out.message = PQresultErrorMessage(r);
    }
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<Value> row;
      for (int j = 0; j < PQnfields(r); ++j)
        row.push_back(PQgetisnull(r, i, j) ? Value() : Value(PQgetvalue(r, i, j)));
      out.rows.push_back(std::move(row));
    }
    // The values were copied into strings above, since this frees the memory PQgetvalue pointed
    // to.
    PQclear(r);
    return out;
  }
  Result Call(const regserver::Call& call) { return Run(call.sql, call.params); }
  // A statement that must go through: its first value.
  std::string Must(const std::string& sql, const std::vector<Value>& params = {}) {
    const Result r = Run(sql, params);
    if (!r.Ok()) throw std::runtime_error(sql + ": " + r.message);
    return r.First();
  }
  PGconn* Raw() { return conn_; }

 private:
  PGconn* conn_ = nullptr;
};

inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Lines a second process printed, by their first word.
struct Printed {
  std::vector<std::vector<std::string>> lines;
  // Compares the whole first word: "step" counts "step 3" but not "steps 3".
  std::size_t Count(const std::string& first) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                  [&](const auto& l) { return !l.empty() && l[0] == first; }));
  }
};

inline Printed Lines(const QByteArray& out) {
  Printed p;
  for (const QByteArray& line : out.split('\n')) {
    // Output ending in a newline splits into a last empty piece, dropped here; a line of blanks
    // stays, as an empty word list, which Count guards against.
    if (!line.isEmpty()) p.lines.push_back(Words(line.toStdString()));
  }
  return p;
}

inline QString Conninfo(const PgCluster& cluster, const std::string& db, const std::string& user) {
  std::string text;
  // Gives "a=1 b=2" for two parameters; values go in unquoted, so they must hold no blanks.
  for (const auto& [k, v] : cluster.Address(db, user).parameters) text += (text.empty() ? "" : " ") + k + "=" + v;
  return QString::fromStdString(text);
}

