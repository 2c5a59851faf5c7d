// A throwaway PostgreSQL 15 server for the tests and the benchmark: initdb in a temporary folder,
// listening on a Unix socket in that folder only (no network), stopped and removed at the end.
// Run as root (as CI runs), the server runs as the user `postgres`, since initdb and postgres
// refuse root. Its superuser is `admin`; every local login is trusted (the tests try rights, not
// passwords).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "register_server/session.h"

class PgCluster {
 public:
  struct Options {
    // Off for the tests (a killed server loses nothing that was committed either way: only the
    // machine's own crash would); on for the benchmark's figures.
    bool fsync = false;
    // Listening on 127.0.0.1 at Port() too (a program under Wine reaches it there).
    bool tcp = false;
    // Every login but the superuser's gives its password (scram-sha-256), on the socket and over
    // TCP alike.
    bool passwords = false;
  };
  PgCluster();
  explicit PgCluster(Options options);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  const std::string& Socket() const noexcept { return socket_; }
  int Port() const noexcept { return port_; }

  // psql as the superuser on `db`, given `sql` on its standard input with ON_ERROR_STOP, or the
  // file `file`; `vars` as psql's -v. Returns what it printed (unaligned, tuples only); raises
  // std::runtime_error with its messages where it fails.
  using Vars = std::vector<std::pair<std::string, std::string>>;
  std::string Psql(const std::string& db, const std::string& sql, const Vars& vars = {},
                   const std::string& user = "admin") const;
  std::string PsqlFile(const std::string& db, const std::string& file, const Vars& vars = {}) const;

  // As the README tells an administrator: the roles (once), a database owned by register_owner
  // with the ledger applied, a treasurer's or an auditor's login.
  void MakeLedger(const std::string& db);
  void AddTreasurer(const std::string& name);
  void AddAuditor(const std::string& name);

  regserver::ServerAddress Address(const std::string& db, const std::string& user) const;
  // The same over TCP on 127.0.0.1 (Options::tcp).
  regserver::ServerAddress TcpAddress(const std::string& db, const std::string& user) const;
  // A login's password (Options::passwords), set as the superuser.
  void SetPassword(const std::string& user, const std::string& password);

  // Every process of the server killed at once (SIGKILL), as a crash would leave it; Start
  // starts it again (recovering from its log).
  void Kill();
  void Start();
  void Stop();
  int ServerPid() const;

  // The folder of the project's SQL files.
  static std::string SqlFolder();

 private:
  void MakeRoles();
  std::string folder_, data_, socket_, bin_;
  int port_ = 0;
  bool roles_ = false;
  bool running_ = false;
};

// Runs a program (its path and arguments), giving it `input`; as the user `postgres` when
// `asServer` and this process is root. Returns its exit status; its output in `out` and `err`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               std::string& err, bool asServer = false);
