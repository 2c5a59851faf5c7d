/*
 * Runs a private PostgreSQL server in a temporary folder for tests and gives them ledgers, roles
 * and addresses on it. The constructor builds the data folder with initdb, writes its settings and
 * starts the server; the destructor stops it and removes the folder. PostgreSQL's own programs do
 * the work through RunProgram, which feeds a child its input and collects both outputs, and a
 * failed step mostly becomes a std::runtime_error carrying what the program printed. Stop and Kill
 * both leave the data in place, so Start can follow either: one is an orderly shutdown, the other
 * a crash.
 */
#include "pg_cluster.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef REGISTER_SQL_FOLDER
#error "REGISTER_SQL_FOLDER: the folder of the server ledger's SQL files"
#endif

namespace {

std::string BinFolder() {
  if (const char* bin = std::getenv("REGISTER_PG_BIN")) return bin;
  return "/usr/lib/postgresql/15/bin";
}

[[noreturn]] void Failed(const std::string& what, const std::string& err) {
  throw std::runtime_error(what + ": " + err);
}

// A process's parent and state from /proc ('Z' for one that ended and waits to be reaped).
bool ProcessState(int pid, int& parent, char& state) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold spaces or a ')', so the last one is sought: "12 (a) b)
  // S 1 ..." gives state S and parent 1.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return false;
  std::istringstream rest(line.substr(close + 2));
  rest >> state >> parent;
  return static_cast<bool>(rest);
}

bool Alive(int pid) {
  int parent = 0;
  char state = 0;
  // A zombie still has its /proc entry but runs no more, so it counts as ended.
  return ProcessState(pid, parent, state) && state != 'Z';
}

// Waits until a process of the server is gone and reaped: the server's processes are this
// process's own once their parents end (it is their subreaper), and a postmaster's lock file
// names a process that lingers unreaped.
void Reap(int pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // 0 means a child still running. ECHILD means it is not a child of this process, perhaps
    // because its own parent has not ended yet, so /proc decides whether to go on waiting. After
    // 20 seconds the wait ends without an error.
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD && !Alive(pid))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Returns the exit code, 127 if the program could not be run, or 128 plus the signal that ended it
// (SIGKILL, 9, gives 137). Output is appended to `out` and `err`, which are not cleared first.
// argv[0] must be a path, since execv does not search PATH.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               std::string& err, bool asServer) {
  int in[2], o[2], e[2];
  if (pipe(in) != 0 || pipe(o) != 0 || pipe(e) != 0) Failed("pipe", std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) Failed("fork", std::strerror(errno));
  if (child == 0) {
    dup2(in[0], 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    // The child must not keep in[1]: while it held a writing end of its own input, it would never
    // see that input end.
    for (int fd : {in[0], in[1], o[0], o[1], e[0], e[1]}) close(fd);
    // PostgreSQL's server programs refuse to run as root. The group is changed first, because
    // after setuid the right to change it is gone.
    if (asServer && geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (!pw || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
        std::fputs("cannot run as the user postgres\n", stderr);
        // _exit leaves out the exit handlers and the unflushed stdio buffers copied from the
        // parent, which belong to the parent alone.
        _exit(127);
      }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // With the parent's copies of the child's ends closed, the reads below meet end of file once the
  // child's side is done.
  close(in[0]);
  close(o[1]);
  close(e[1]);
  // The input written, the outputs read, all at once (psql may print before it has read all).
  std::size_t written = 0;
  // A blocking write of a long input could wait on a child that itself waits for its full output
  // pipe to be read, and neither would go on.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool inOpen = true, outOpen = true, errOpen = true;
  if (input.empty()) {
    close(in[1]);
    inOpen = false;
  }
  while (outOpen || errOpen || inOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {o[0], POLLIN, 0};
    if (errOpen) fds[n++] = {e[0], POLLIN, 0};
    if (inOpen) fds[n++] = {in[1], POLLOUT, 0};
    // An interrupted poll leaves every revents at zero, so the loop simply goes round again.
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // that then returns 0 is what ends that stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in[1]);
          inOpen = false;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r <= 0) {
        close(fds[i].fd);
        (fds[i].fd == o[0] ? outOpen : errOpen) = false;
        continue;
      }
      (fds[i].fd == o[0] ? out : err).append(buffer, static_cast<std::size_t>(r));
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PgCluster::PgCluster() : PgCluster(Options()) {}

namespace {

// Servers left by test processes that ended without stopping them (a crash, a kill): stopped and
// their folders removed, so that a machine running the tests again and again keeps none. A folder
// names its process in `owner`.
void RemoveLeftBehind(const std::string& base, const std::string& bin) {
  // A folder that cannot be listed yields no entries instead of throwing.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("register-pg-", 0) != 0) continue;
    std::ifstream ownerFile(entry.path() / "owner");
    int owner = 0;
    // Without a readable owner the folder is left alone: another test process may have just made
    // it and not yet written its number.
    if (!(ownerFile >> owner) || owner <= 0 || Alive(owner)) continue;
    std::string out, err;
    // An immediate stop skips the final checkpoint, which is of no use for data about to be
    // deleted.
    RunProgram({bin + "/pg_ctl", "-D", (entry.path() / "data").string(), "-m", "immediate", "-w", "stop"}, "",
               out, err, true);
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

PgCluster::PgCluster(Options options) : bin_(BinFolder()) {
  // The server's processes become this process's children when pg_ctl leaves them, so that a
  // killed one is reaped here at once (an init that reaps late would leave its lock standing).
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // libpq's variables of whoever runs the tests (PGHOST, PGSERVICE, PGOPTIONS, ...) are not the
  // tests' business: every connection names its server itself.
  std::vector<std::string> pg;
  // The names are gathered first because unsetenv changes the very array being walked. From
  // "PGHOST=db", strcspn gives 6 and so "PGHOST".
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PG", 2) == 0) pg.emplace_back(*e, std::strcspn(*e, "="));
  }
  for (const std::string& name : pg) unsetenv(name.c_str());
  // A socket's path is at most 107 bytes: a long TMPDIR gives way to /tmp.
  const char* tmp = std::getenv("TMPDIR");
  // The longest path this allows: 59 for TMPDIR, 19 for "/register-pg-XXXXXX", 5 for "/sock" and
  // 15 for "/.s.PGSQL.59999", 98 in all.
  const bool shortTmp = tmp && *tmp && std::strlen(tmp) < 60;
  const std::string base = shortTmp ? tmp : "/tmp";
  RemoveLeftBehind(base, bin_);
  std::string pattern = base + "/register-pg-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real folder's name.
  if (!mkdtemp(pattern.data())) Failed("mkdtemp", std::strerror(errno));
  folder_ = pattern;
  std::ofstream(folder_ + "/owner") << getpid() << '\n';
  data_ = folder_ + "/data";
  socket_ = folder_ + "/sock";
  mkdir(socket_.c_str(), 0700);
  // mkdtemp's folder is open to its owner alone, so when root runs the tests it is handed to
  // postgres, the user the server programs run as. The data folder needs no chown, as initdb
  // creates it under that user.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) Failed("the user postgres", "missing (install postgresql-15)");
    for (const std::string& path : {folder_, socket_}) {
      if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) Failed("chown " + path, std::strerror(errno));
    }
  }
  std::random_device random;
  // From 20000 to 59999. The port is also part of the socket file's name, so it matters without
  // TCP too.
  port_ = 20000 + static_cast<int>(random() % 40000);
  std::string out, err;
  if (RunProgram({bin_ + "/initdb", "-D", data_, "-A", "trust", "-U", "admin", "-E", "UTF8",
                  "--no-locale", "-N"},
                 "", out, err, true) != 0) {
    // The destructor does not run for an object whose constructor throws, so the folder is removed
    // here.
    std::filesystem::remove_all(folder_);
    Failed("initdb (is postgresql-15 installed?)", err + out);
  }
  // The socket in the folder; TCP on the loopback address alone, where asked for.
  std::string conf = "\nlisten_addresses = '" + std::string(options.tcp ? "127.0.0.1" : "") +
                     "'\nunix_socket_directories = '" + socket_ + "'\nport = " +
                     std::to_string(port_) + "\nfsync = " + (options.fsync ? "on" : "off") +
                     "\nmax_connections = 60\nlog_min_messages = warning\n";
  {
    // Written as the server's user, who owns the folder.
    std::string o2, e2;
    // The path goes in as the shell's $0 and the text as its input, so neither needs shell
    // quoting. Appending is enough: of a setting given twice, PostgreSQL takes the last.
    if (RunProgram({"/bin/sh", "-c", "cat >> \"$0\"", data_ + "/postgresql.conf"}, conf, o2, e2, true) != 0)
      Failed("postgresql.conf", e2);
    if (options.passwords) {
      // The first matching line decides, so admin's lines stand before those for all: admin enters
      // without a password, everyone else needs one.
      const std::string hba =
          "local all admin trust\nlocal all all scram-sha-256\n"
          "host all admin 127.0.0.1/32 trust\nhost all all 127.0.0.1/32 scram-sha-256\n";
      if (RunProgram({"/bin/sh", "-c", "cat > \"$0\"", data_ + "/pg_hba.conf"}, hba, o2, e2, true) != 0)
        Failed("pg_hba.conf", e2);
    }
  }
  Start();
}

PgCluster::~PgCluster() {
  try {
    // An exception must not leave a destructor, and the folder is to be removed even if stopping
    // fails.
    Stop();
  } catch (...) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PgCluster::Start() {
  std::string out, err;
  // Waits up to 60 seconds until the server accepts connections. On failure the reason is usually
  // in the server's log, so its text joins the error.
  if (RunProgram({bin_ + "/pg_ctl", "-D", data_, "-l", folder_ + "/log", "-w", "-t", "60", "start"}, "",
                 out, err, true) != 0) {
    std::ifstream log(folder_ + "/log");
    std::stringstream text;
    text << log.rdbuf();
    Failed("pg_ctl start", err + out + text.str());
  }
  running_ = true;
}

void PgCluster::Stop() {
  if (!running_) return;
  // Read before the stop, because the server removes postmaster.pid as it shuts down.
  const int postmaster = ServerPid();
  std::string out, err;
  // A fast stop breaks off open sessions instead of waiting for clients to leave.
  RunProgram({bin_ + "/pg_ctl", "-D", data_, "-m", "fast", "-w", "stop"}, "", out, err, true);
  if (postmaster > 0) Reap(postmaster);
  running_ = false;
}

int PgCluster::ServerPid() const {
  // The file's first line is the postmaster's process number. Without the file the result is 0,
  // which the callers take as no server.
  std::ifstream pid(data_ + "/postmaster.pid");
  int value = 0;
  pid >> value;
  return value;
}

void PgCluster::Kill() {
  const int postmaster = ServerPid();
  if (postmaster <= 0) Failed("kill", "no server running");
  // The postmaster and every process it started.
  std::vector<int> pids{postmaster};
  // The children are listed before any is killed: once the postmaster is gone they have another
  // parent and could not be told by it.
  if (DIR* proc = opendir("/proc")) {
    while (dirent* d = readdir(proc)) {
      const int pid = std::atoi(d->d_name);
      int parent = 0;
      char state = 0;
      if (pid > 0 && ProcessState(pid, parent, state) && parent == postmaster) pids.push_back(pid);
    }
    closedir(proc);
  }
  // The postmaster goes first, so it cannot react to its children's deaths, and all are signalled
  // before any is waited for.
  for (const int pid : pids) kill(pid, SIGKILL);
  for (const int pid : pids) Reap(pid);
  running_ = false;
}

std::string PgCluster::Psql(const std::string& db, const std::string& sql, const Vars& vars,
                            const std::string& user) const {
  // -X ignores the user's psqlrc, and -A -t leave bare rows without headings or alignment.
  // ON_ERROR_STOP makes a failed statement end psql with a nonzero code, which is thrown below.
  std::vector<std::string> argv = {bin_ + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                   "-h", socket_, "-p", std::to_string(port_), "-U", user, "-d", db};
  for (const auto& [name, value] : vars) {
    argv.push_back("-v");
    argv.push_back(name + "=" + value);
  }
  std::string out, err;
  // The SQL goes in as input rather than with -c, where psql would not replace its variables.
  if (RunProgram(argv, sql, out, err) != 0) Failed("psql", err);
  return out;
}

std::string PgCluster::PsqlFile(const std::string& db, const std::string& file, const Vars& vars) const {
  std::vector<std::string> argv = {bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", socket_,
                                   "-p", std::to_string(port_), "-U", "admin", "-d", db, "-f", file};
  for (const auto& [name, value] : vars) {
    argv.push_back("-v");
    argv.push_back(name + "=" + value);
  }
  std::string out, err;
  if (RunProgram(argv, "", out, err) != 0) Failed("psql -f " + file, err);
  return out;
}

std::string PgCluster::SqlFolder() { return REGISTER_SQL_FOLDER; }

void PgCluster::MakeRoles() {
  // Roles belong to the whole server, not to one database, so they are made once. The flag is set
  // only after the file succeeded.
  if (roles_) return;
  PsqlFile("postgres", SqlFolder() + "/roles.sql");
  roles_ = true;
}

void PgCluster::MakeLedger(const std::string& db) {
  MakeRoles();
  // The name stands unquoted, so it must be a plain lower-case identifier: "Books" would create
  // "books", and the next connection would not find it.
  Psql("postgres", "CREATE DATABASE " + db + " OWNER register_owner;");
  PsqlFile(db, SqlFolder() + "/ledger.sql");
}

void PgCluster::AddTreasurer(const std::string& name) {
  MakeRoles();
  PsqlFile("postgres", SqlFolder() + "/add-treasurer.sql", {{"user", name}});
}

void PgCluster::AddAuditor(const std::string& name) {
  MakeRoles();
  PsqlFile("postgres", SqlFolder() + "/add-auditor.sql", {{"user", name}});
}

// Usable only on a cluster made with Options::tcp, since otherwise the server listens on its
// socket alone.
regserver::ServerAddress PgCluster::TcpAddress(const std::string& db, const std::string& user) const {
  regserver::ServerAddress address = Address(db, user);
  address.Set("host", "127.0.0.1");
  return address;
}

// The password is asked for only where Options::passwords was set; otherwise initdb's trust rules
// let the role in without it.
void PgCluster::SetPassword(const std::string& user, const std::string& password) {
  // psql quotes the name and the password from its variables.
  Psql("postgres", "ALTER ROLE :\"user\" PASSWORD :'password';", {{"user", user}, {"password", password}});
}

regserver::ServerAddress PgCluster::Address(const std::string& db, const std::string& user) const {
  regserver::ServerAddress address;
  // libpq takes a host that begins with a slash as a socket folder, and finds the socket in it by
  // the port.
  address.Set("host", socket_);
  address.Set("port", std::to_string(port_));
  address.Set("dbname", db);
  address.Set("user", user);
  return address;
}
