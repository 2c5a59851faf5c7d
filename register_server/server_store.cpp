#include "server_store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "calls.h"
#include "register/cp1251.h"
#include "register/follow.h"
#include "register/month_charge.h"
#include "socket_wait.h"

namespace regserver {

namespace {

// How often a waiting call looks at its stop and tells its progress.
constexpr std::chrono::milliseconds kTick{20};
// How long a call waits for a link lost under it to come back (a server restarted, a network
// blinking) before the window is told there is none: the window does not sit behind a progress
// dialog for as long as the server is away.
constexpr std::chrono::seconds kLinkGrace{5};

// Since when a call has seen the link down (none while it is up).
struct LinkDown {
  bool down = false;
  std::chrono::steady_clock::time_point since{};
  // True once the link has been down for longer than kLinkGrace.
  bool TooLong(bool connected) {
    if (connected) {
      down = false;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!down) {
      down = true;
      since = now;
    }
    return now - since > kLinkGrace;
  }
};

[[noreturn]] void Refuse(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

std::string Param(const ServerAddress& address, std::string_view key) {
  const std::string* value = address.Find(key);
  return value ? *value : std::string();
}

// What became of one of the window's calls.
struct Outcome {
  std::optional<int64_t> number;
  std::optional<Refusal> refusal;
};

// Copies the operations of `from` from `first` on after those of `to`, each reversal naming what it
// reverses by identity (the window finds it in its own journal).
void Append(const reg::Journal& from, std::size_t first, reg::Journal& to) {
  for (std::size_t op = first; op < from.Size(); ++op) {
    reg::CopyOperation(from, op, to);
    if (const std::optional<reg::OperationId> target = reg::Reverses(from, op))
      to.SetReversesElsewhere(to.Size() - 1, *target);
  }
}

// An operation of the window's as a message names it: «Взнос», № 2 «Козлов».
std::string Described(const reg::Journal& journal, std::size_t op) {
  std::string what = "«" + reg::cp1251::ToUtf8(reg::KindName(journal.At(op).kind)) + "»";
  if (journal.FirstPosting(op) < journal.EndPosting(op)) {
    const reg::Posting first = journal.PostingAt(journal.FirstPosting(op));
    what += ", № " + reg::TextOf(first.number) + " «" + reg::cp1251::ToUtf8(first.name) + "»";
  }
  return what;
}

}  // namespace

std::string LedgerName(const ServerAddress& address) {
  const std::string service = Param(address, "service");
  const std::string db = Param(address, "dbname");
  std::string host = Param(address, "host");
  if (!service.empty() && db.empty() && host.empty()) return "«" + service + "»";
  if (host.empty() || host[0] == '/' || host[0] == '@') host = "этом компьютере";
  return "«" + (db.empty() ? service : db) + "» на " + host;
}

struct ServerStore::Shared {
  Shared(ServerAddress a, LedgerClient::Options o) : address(std::move(a)), options(o) {}

  ServerAddress address;
  LedgerClient::Options options;
  SocketWait wait;
  std::thread thread;

  // Everything below, but the listener, is under `mutex`; `changed` tells the calls waiting.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void(LedgerClient&)>> tasks;
  bool quit = false;
  bool started = false;

  // The link as the window is told of it.
  ledger::Link link{false, {}, 0, false, {}};
  bool everConnected = false;
  int64_t failures = 0;  // connections that failed or were lost
  // Passwords the client has taken (connecting again with each at once), and `failures` then.
  int64_t passwordsTaken = 0, failuresWhenTaken = 0;
  std::string lastReason;
  bool needsPassword = false, passwordRefused = false;

  // The whole read running, and its end.
  std::optional<LedgerContents> read;
  std::optional<std::string> readFailed;
  bool readCancelled = false;
  int64_t done = 0, total = 0;

  // The ledger's identity (its book_id) and its settings, as the last read found them, and the
  // reads past an operation that came (to wait for one).
  std::string ledger;
  std::map<std::string, std::string> settings;
  int64_t increments = 0;

  // The operations a commit gathers: those past the window's last, its own among them. A commit
  // prepares its gathering on the window's worker, but it begins (`active`) on the store's thread,
  // in the same step that has the client follow from the window's last: a read the client began
  // before that step is past another operation (the last the window was handed, or the read-back
  // after a booking), and what it brings went to the listener, not into the gathering, which
  // would otherwise hold those operations twice once the read from the window's last brings
  // them again, or take the other starting point for a ledger replaced.
  struct Gathering {
    int64_t serial = 0;  // which commit's (0: none)
    bool active = false;
    bool ended = false;  // ended before it began: it does not begin
    int64_t since = 0;
    reg::OperationId sinceId;
    bool first = true;  // its first read past `since` not come yet
    bool diverged = false;
    std::vector<reg::OperationId> own;
    reg::Journal journal;
    std::vector<int64_t> numbers;
    int64_t last = 0;
    reg::OperationId lastId;
  } commit;
  // The window's calls by identity (hex), as they ended.
  std::map<std::string, Outcome> outcomes;
  // Whether the call at the client's head is one the window waits on and in doubt.
  bool inDoubt = false;

  // The last operation the window has been given (by a read, a commit or the listener).
  int64_t delivered = 0;
  int64_t gatherings = 0;  // the commits' gatherings prepared

  std::mutex listenerMutex;  // the listener and what waits for it
  std::function<void(ledger::Arrived&&)> listener;
  std::vector<ledger::Arrived> undelivered;
  // Follow's calls, the latest (whose listener is about to take its place), and the one whose
  // listener is the listener (0: none).
  int64_t followers = 0, following = 0, listening = 0;

  void Post(std::function<void(LedgerClient&)> task) {
    {
      const std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wait.Wake();
  }

  ledger::Token TokenOf(int64_t last, const reg::OperationId& id) const {
    return ledger::Token::Of(kKind, ServerState{ledger, last, id});
  }

  // Hands a batch to the listener, or keeps it until there is one (on the store's thread).
  void Deliver(ledger::Arrived&& arrived) {
    const std::lock_guard lock(listenerMutex);
    if (listener) {
      listener(std::move(arrived));
    } else {
      undelivered.push_back(std::move(arrived));
    }
  }
  void TellLink() {
    ledger::Arrived arrived;
    {
      const std::lock_guard lock(mutex);
      arrived.link = link;
    }
    Deliver(std::move(arrived));
  }

  // The operations of an increment past those the window has, as a batch (under `mutex`).
  std::optional<ledger::Arrived> PastDelivered(const reg::Journal& journal,
                                               const std::vector<int64_t>& numbers, int64_t last,
                                               const reg::OperationId& lastId) {
    if (last <= delivered) return std::nullopt;
    std::size_t first = 0;
    while (first < numbers.size() && numbers[first] <= delivered) ++first;
    ledger::Arrived arrived;
    Append(journal, first, arrived.operations);
    arrived.token = TokenOf(last, lastId);
    delivered = last;
    return arrived;
  }

  // Ends a commit's gathering; `forward`: what it gathered goes to the listener (the window gets
  // it by following, the commit having given it nothing).
  void EndGathering(bool forward) {
    std::optional<ledger::Arrived> batch;
    {
      const std::lock_guard lock(mutex);
      const bool began = commit.active;
      commit.active = false;
      commit.ended = true;
      if (!began) return;
      if (forward && !commit.diverged)
        batch = PastDelivered(commit.journal, commit.numbers, commit.last, commit.lastId);
      commit.journal = reg::Journal();
      commit.numbers.clear();
    }
    if (batch && !batch->operations.Empty()) Deliver(std::move(*batch));
  }

  void Arrived(LedgerIncrement&& increment, LedgerClient& client);
  void Run();
};

void ServerStore::Shared::Arrived(LedgerIncrement&& increment, LedgerClient& client) {
  std::optional<ledger::Arrived> batch;
  bool linkChanged = false;
  {
    const std::lock_guard lock(mutex);
    ++increments;
    if (const auto id = increment.settings.find("book_id"); id != increment.settings.end()) {
      ledger = id->second;
      settings = increment.settings;
    }
    if (increment.sizes.windows != link.windows) {
      link.windows = increment.sizes.windows;
      linkChanged = true;
    }
    if (commit.active) {
      // (The gathering began where the client was told to follow from the window's last: the
      // client gives nothing but the operations past that one, a read it began before dropped.)
      if (commit.first) {
        commit.first = false;
        if (commit.since > 0 && increment.afterId != commit.sinceId) {
          // The ledger no longer holds the last operation the window read: nothing of the
          // window's is sent to it.
          commit.diverged = true;
          for (const reg::OperationId& id : commit.own) client.Withdraw(id);
        }
      }
      if (!commit.diverged) {
        Append(increment.journal, 0, commit.journal);
        commit.numbers.insert(commit.numbers.end(), increment.numbers.begin(), increment.numbers.end());
        if (increment.last > commit.last) {
          commit.last = increment.last;
          commit.lastId = increment.lastId;
        }
      }
      changed.notify_all();
    } else {
      batch = PastDelivered(increment.journal, increment.numbers, increment.last, increment.lastId);
    }
    changed.notify_all();
  }
  if (batch && !batch->operations.Empty()) Deliver(std::move(*batch));
  if (linkChanged) TellLink();
}

void ServerStore::Shared::Run() {
  LedgerClient* self = nullptr;
  LedgerClient::Handlers h;
  h.wake = [this] { wait.Wake(); };
  h.connected = [this] {
    {
      const std::lock_guard lock(mutex);
      link.connected = true;
      link.reason.clear();
      everConnected = true;
      changed.notify_all();
    }
    TellLink();
  };
  h.lost = [this, &self](const std::string& reason) {
    bool tell = false;
    {
      const std::lock_guard lock(mutex);
      ++failures;
      lastReason = reason;
      needsPassword = self->NeedsPassword();
      passwordRefused = self->PasswordRefused();
      tell = everConnected && (link.connected || link.reason != reason);
      link.connected = false;
      link.reason = reason;
      changed.notify_all();
    }
    if (tell) TellLink();
  };
  h.progress = [this](int64_t d, int64_t t) {
    const std::lock_guard lock(mutex);
    done = d;
    total = t;
  };
  h.read = [this](LedgerContents&& contents) {
    const std::lock_guard lock(mutex);
    const auto id = contents.contents.settings.find("book_id");
    ledger = id == contents.contents.settings.end() ? std::string() : id->second;
    settings = contents.contents.settings;
    delivered = contents.lastOperation;
    link.windows = contents.sizes.windows;
    link.readAgain = false;
    read = std::move(contents);
    changed.notify_all();
  };
  h.readFailed = [this](const std::string& reason, bool cancelled) {
    const std::lock_guard lock(mutex);
    readFailed = reason;
    readCancelled = cancelled;
    changed.notify_all();
  };
  h.arrived = [this, &self](LedgerIncrement&& increment) { Arrived(std::move(increment), *self); };
  h.diverged = [this](const std::string& reason) {
    {
      const std::lock_guard lock(mutex);
      link.readAgain = true;
      link.reason = reason;
    }
    TellLink();
  };
  h.booked = [this](const Call& call, int64_t number, bool) {
    if (!call.id) return;
    const std::lock_guard lock(mutex);
    outcomes[call.id->Hex()] = {number, std::nullopt};
    changed.notify_all();
  };
  h.refused = [this](const Call& call, const Refusal& refusal) {
    if (!call.id) return;
    const std::lock_guard lock(mutex);
    outcomes[call.id->Hex()] = {std::nullopt, refusal};
    changed.notify_all();
  };
  LedgerClient client(address, h, options);
  self = &client;
  for (;;) {
    std::deque<std::function<void(LedgerClient&)>> run;
    {
      const std::lock_guard lock(mutex);
      if (quit) break;
      run.swap(tasks);
    }
    for (auto& task : run) task(client);
    {
      // Whether the call the window waits on is in doubt, for a commit asked to stop.
      const std::lock_guard lock(mutex);
      inDoubt = client.InDoubt();
    }
    const WaitFor w = client.Wait();
    const SocketWait::Ready ready = wait.Wait(w, Clock::now() + std::chrono::seconds(1));
    client.Pump(ready.readable, ready.writable);
  }
}

ServerStore::ServerStore(ServerAddress address, LedgerClient::Options options)
    : shared_(std::make_shared<Shared>(address, options)), address_(std::move(address)) {
  Shared* s = shared_.get();
  s->thread = std::thread([s] { s->Run(); });
}

ServerStore::~ServerStore() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->quit = true;
  }
  shared_->wait.Wake();
  shared_->thread.join();
}

ledger::Store::Description ServerStore::Describe() const {
  Description d;
  d.kind = kKind;
  d.name = LedgerName(address_);
  d.place = "Реестр " + d.name;
  d.holds = ledger::Holds::Everything;
  d.reading = "Чтение реестра с сервера…";
  d.committing = "Проведение операции на сервере…";
  d.readStops = true;
  d.commitStops = true;
  d.eachAtOnce = true;
  return d;
}

namespace {

// Waits until the store's client is connected (starting it where it is not), asking for a
// password where the server wants one; raises where it cannot connect, or reg::Cancelled.
void Connected(ServerStore::Shared& s, const ServerAddress& address, const ledger::Call& call) {
  std::unique_lock lock(s.mutex);
  if (!s.started) {
    s.started = true;
    lock.unlock();
    s.Post([](LedgerClient& c) { c.Start(); });
    lock.lock();
  }
  int64_t failures = s.everConnected ? s.failures : 0;
  LinkDown down;
  for (;;) {
    if (s.link.connected) return;
    if (call.stop && call.stop->Requested()) throw reg::Cancelled();
    if (s.everConnected && down.TooLong(false)) {
      // The link lost (the window may not have heard yet) and not back: told, the client goes
      // on reconnecting by itself; nothing of this call was sent.
      const std::string reason = s.link.reason.empty() ? s.lastReason : s.link.reason;
      lock.unlock();
      Refuse("Нет связи с сервером (реестр " + LedgerName(address) + "): " + reason);
    }
    if (!s.everConnected && s.failures > failures) {
      // The first connection failed: a password, where the server wants one; else the reason.
      failures = s.failures;
      const bool wantsPassword = s.needsPassword || s.passwordRefused;
      // (libpq says a password was used wherever the server asked for one.)
      const bool refused = s.passwordRefused && !s.needsPassword;
      const std::string reason = s.lastReason;
      lock.unlock();
      if (!wantsPassword || !call.secret)
        Refuse("Нет связи с сервером (реестр " + LedgerName(address) + "): " + reason);
      std::string user = Param(address, "user");
      const std::string question =
          std::string(refused ? "Пароль не подошёл. " : "") + "Сервер просит пароль" +
          (user.empty() ? std::string() : " пользователя «" + user + "»") + " для реестра " +
          LedgerName(address) + ":";
      std::optional<std::string> password = call.secret(question);
      if (!password) throw reg::Cancelled();
      lock.lock();
      const int64_t taken = s.passwordsTaken;
      lock.unlock();
      s.Post([&s, password = std::move(*password)](LedgerClient& c) mutable {
        c.SetPassword(std::move(password));
        const std::lock_guard taking(s.mutex);
        s.failuresWhenTaken = s.failures;
        ++s.passwordsTaken;
        s.changed.notify_all();
      });
      lock.lock();
      // The client kept trying without a password while the question was open: those failures
      // are no answer to the password. Only a connection made with it tells whether it serves.
      while (s.passwordsTaken == taken) {
        if (call.stop && call.stop->Requested()) throw reg::Cancelled();
        s.changed.wait_for(lock, kTick);
      }
      failures = s.failuresWhenTaken;
      continue;
    }
    s.changed.wait_for(lock, kTick);
  }
}

}  // namespace

ledger::Contents ServerStore::Read(const ledger::Call& call) {
  Shared& s = *shared_;
  {
    const std::lock_guard lock(s.mutex);
    s.read.reset();
    s.readFailed.reset();
    s.done = s.total = 0;
  }
  Connected(s, address_, call);
  s.Post([](LedgerClient& c) { c.ReadWhole(); });
  std::unique_lock lock(s.mutex);
  int64_t told = -1;
  for (;;) {
    if (s.read) break;
    if (s.readFailed) {
      const std::string reason = *s.readFailed;
      const bool cancelled = s.readCancelled;
      s.readFailed.reset();
      lock.unlock();
      if (cancelled) throw reg::Cancelled();
      Refuse(reason);
    }
    if (call.stop && call.stop->Requested()) {
      lock.unlock();
      s.Post([](LedgerClient& c) { c.Cancel(); });
      throw reg::Cancelled();
    }
    if (s.done != told && call.progress) {
      told = s.done;
      const int64_t done = s.done, total = s.total;
      lock.unlock();
      call.progress(done, total);
      lock.lock();
      continue;
    }
    s.changed.wait_for(lock, kTick);
  }
  LedgerContents read = std::move(*s.read);
  s.read.reset();
  const ledger::Token token = s.TokenOf(read.lastOperation, read.lastId);
  lock.unlock();
  ledger::Contents contents = std::move(static_cast<ledger::Contents&>(read.contents));
  contents.token = token;
  if (!read.sizes.writable) {
    contents.readOnly = "Этот вход может только читать реестр " + LedgerName(address_) +
                        ": операции в нём проводят казначеи. Реестр открыт только для чтения.";
  }
  return contents;
}

ledger::Committed ServerStore::Commit(const reg::Register& window, const ledger::Token& since,
                                      const ledger::Call& call) {
  Shared& s = *shared_;
  const ServerState* known = since.As<ServerState>(kKind);
  {
    std::unique_lock lock(s.mutex);
    if (!known || known->ledger != s.ledger || s.ledger.empty()) {
      // Nothing of this ledger in the window: its own put in whole, where the ledger is empty.
      lock.unlock();
      return Upload(window, call);
    }
  }
  // The settings the window changed (the statement's, the month's amounts last used), each sent
  // as a call of its own before the operations: a setting is no operation, and one sent again
  // holds the same.
  std::vector<Call> settingCalls;
  std::vector<std::string> settingIds;
  {
    const std::lock_guard lock(s.mutex);
    for (const auto& [name, value] : window.settings) {
      if (name == "book_id") continue;
      const auto it = s.settings.find(name);
      if (it != s.settings.end() && it->second == value) continue;
      Call c = SettingCall(name, value);
      c.id = reg::OperationId::Random();
      settingIds.push_back(c.id->Hex());
      settingCalls.push_back(std::move(c));
    }
  }
  // The window's operations as calls (refused in the program's words before anything is sent).
  const reg::Journal& journal = window.journal;
  if (journal.Saved() == journal.Size() && settingCalls.empty()) {
    // Nothing to commit: others' operations come by following.
    ledger::Committed committed;
    committed.token = since;
    return committed;
  }
  std::vector<Call> calls;
  std::vector<std::string> own;
  for (std::size_t op = journal.Saved(); op < journal.Size(); ++op) {
    calls.push_back(CallFor(journal, op));
    own.push_back(journal.At(op).id.Hex());
  }
  Connected(s, address_, call);
  const ServerState from = *known;
  int64_t serial = 0;
  {
    const std::lock_guard lock(s.mutex);
    s.commit = Shared::Gathering();
    s.commit.serial = serial = ++s.gatherings;
    s.commit.since = from.last;
    s.commit.sinceId = from.lastId;
    s.commit.last = from.last;
    s.commit.lastId = from.lastId;
    for (const Call& c : calls) s.commit.own.push_back(*c.id);
    // A call booked by an earlier commit that was stopped is not sent again; one that ended
    // otherwise is.
    for (const std::string& id : own) {
      const auto it = s.outcomes.find(id);
      if (it != s.outcomes.end() && !it->second.number) s.outcomes.erase(it);
    }
  }
  const auto send = [&s](Call c) {
    s.Post([&s, c = std::move(c)](LedgerClient& client) {
      {
        const std::lock_guard lock(s.mutex);
        const auto it = s.outcomes.find(c.id->Hex());
        if (it != s.outcomes.end() && it->second.number) return;
      }
      if (!client.Queued(*c.id)) client.Commit(c);
    });
  };
  if (beforeGathering_) beforeGathering_();
  s.Post([&s, from, serial](LedgerClient& client) {
    {
      const std::lock_guard lock(s.mutex);
      if (s.commit.serial != serial || s.commit.ended) return;
      s.commit.active = true;
    }
    client.Follow(from.last);
  });
  for (const Call& c : settingCalls) send(c);
  // A month's charge: where another writer charged the same month since the window read the
  // ledger, the window is asked first whether to leave its own out (the operations past the
  // window's last read before anything is sent).
  std::vector<bool> leftOut(own.size(), false);
  bool charges = false;
  for (std::size_t op = journal.Saved(); op < journal.Size(); ++op)
    charges = charges || journal.At(op).kind == reg::OperationKind::MonthCharge;
  if (charges) {
    reg::Journal theirs;
    {
      std::unique_lock wait(s.mutex);
      while (s.commit.first && !(call.stop && call.stop->Requested())) s.changed.wait_for(wait, kTick);
      for (std::size_t op = 0; op < s.commit.journal.Size(); ++op) reg::CopyOperation(s.commit.journal, op, theirs);
      for (std::size_t op = 0; op < s.commit.journal.Size(); ++op) {
        if (const auto target = reg::Reverses(s.commit.journal, op)) theirs.SetReversesElsewhere(op, *target);
      }
    }
    if (call.stop && call.stop->Requested()) {
      s.EndGathering(true);
      throw reg::Cancelled();
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
      const std::size_t op = journal.Saved() + i;
      if (journal.At(op).kind != reg::OperationKind::MonthCharge || !ChargedMeanwhile(theirs, journal, op)) continue;
      leftOut[i] = call.ask && call.ask(reg::OthersChargedQuestion(journal, op, true));
      if (leftOut[i]) {
        const std::lock_guard lock(s.mutex);
        s.outcomes[own[i]] = {std::nullopt, Refusal{"", "", false}};
      }
    }
  }
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (!leftOut[i]) send(calls[i]);

  bool stopping = false;
  std::size_t told = SIZE_MAX;
  LinkDown down;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.commit.diverged) {
      lock.unlock();
      s.EndGathering(false);
      // The ledger was replaced: read as it is, for the window to take before its own.
      ledger::Committed committed;
      committed.readAgain = true;
      committed.now = Read(call);
      committed.token = committed.now->token;
      return committed;
    }
    std::size_t ended = 0, booked = 0;
    int64_t highest = 0;
    std::vector<const Call*> again;
    for (std::size_t i = 0; i < own.size(); ++i) {
      const auto it = s.outcomes.find(own[i]);
      if (it == s.outcomes.end()) continue;
      if (it->second.number) {
        ++ended;
        ++booked;
        highest = std::max(highest, *it->second.number);
      } else if (it->second.refusal->transient && !stopping) {
        // Another writer's lock waited for too long, a time limit: the same call again.
        s.outcomes.erase(it);
        again.push_back(&calls[i]);
      } else {
        ++ended;
      }
    }
    if (!again.empty()) {
      lock.unlock();
      for (const Call* c : again) send(*c);
      lock.lock();
      continue;
    }
    const bool settled = std::all_of(settingIds.begin(), settingIds.end(),
                                     [&](const std::string& id) { return s.outcomes.count(id) > 0; });
    if (ended == own.size() && settled && s.commit.last >= highest && !s.commit.first) break;
    if (stopping && s.inDoubt && ended < own.size()) {
      // The answer to a call that was sent is lost with the connection: the client looks it up
      // once connected again and books it once at most; the window keeps it till then.
      lock.unlock();
      s.EndGathering(true);
      Refuse("Нет связи с сервером: ответ на операцию потерян вместе со связью. Когда связь "
             "вернётся, операция будет найдена на сервере по её идентификатору и проведена не "
             "более одного раза");
    }
    if (down.TooLong(s.link.connected)) {
      // The link lost with the window's operations on their way, and not back: the window is
      // told, not kept behind a progress dialog for as long as the server is away. The client
      // keeps them: once connected again it looks up the one whose answer was lost and sends
      // what it had not sent, each booked once at most; the window's next commit finds them.
      // Every call answered, but the link lost before the ledger was read up to them: booked,
      // and kept by the window until a commit with the link back reads them among others'. The
      // same where the treasurer stopped the call: nothing is left to withdraw, and waiting for
      // the read would hold the window for as long as the server is away.
      const bool inDoubt = s.inDoubt;
      const bool answered = ended == own.size();
      const std::string reason = s.link.reason;
      lock.unlock();
      s.EndGathering(true);
      if (answered && !inDoubt) {
        Refuse("Нет связи с сервером: " + reason + ". Операция проведена на сервере; окно "
               "прочитает её среди операций других, когда связь вернётся");
      }
      Refuse(inDoubt ? "Нет связи с сервером: ответ на операцию потерян вместе со связью (" + reason +
                           "). Когда связь вернётся, операция будет найдена на сервере по её "
                           "идентификатору и проведена не более одного раза"
                     : "Нет связи с сервером: " + reason + ". Операция не отправлена; она будет "
                           "проведена, когда связь вернётся");
    }
    if (!stopping && call.stop && call.stop->Requested()) {
      // What is not sent yet is taken back; the call the server works on is cancelled there.
      stopping = true;
      lock.unlock();
      const std::vector<std::string> ids = own;
      s.Post([&s, ids](LedgerClient& client) {
        bool cancel = false;
        for (const std::string& hex : ids) {
          const reg::OperationId id = *reg::OperationId::FromHex(hex);
          if (client.Withdraw(id)) {
            const std::lock_guard lock(s.mutex);
            s.outcomes[hex] = {std::nullopt, Refusal{"57014", "Отменено", true}};
            s.changed.notify_all();
          } else if (client.Queued(id)) {
            cancel = true;
          }
        }
        if (cancel && !client.InDoubt()) client.Cancel();
      });
      lock.lock();
      continue;
    }
    if (ended != told && call.progress) {
      told = ended;
      lock.unlock();
      call.progress(static_cast<int64_t>(ended), static_cast<int64_t>(own.size()));
      lock.lock();
      continue;
    }
    s.changed.wait_for(lock, kTick);
  }

  // Every call ended, and the operations past the window's last have been read up to the last
  // of its own that was booked.
  std::vector<std::string> refusals, reversalsLeftOut;
  std::size_t booked = 0, left = 0;
  bool cancelled = false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Outcome& outcome = s.outcomes[own[i]];
    if (outcome.number) {
      ++booked;
    } else if (leftOut[i]) {
      ++left;
    } else if (outcome.refusal->sqlstate == "RG002" || outcome.refusal->sqlstate == "RG011") {
      // A reversal of an operation another writer reversed already, or that the ledger does not
      // hold: left out, as the merge rules leave it out, and said so.
      ++left;
      reversalsLeftOut.push_back(Described(journal, journal.Saved() + i) + ": " +
                                 (outcome.refusal->sqlstate == "RG002"
                                      ? "уже сторнирована другой программой"
                                      : "сторнируемой операции в реестре нет"));
    } else if (outcome.refusal->transient) {
      cancelled = true;
    } else {
      refusals.push_back(Described(journal, journal.Saved() + i) + ": " + outcome.refusal->message);
    }
  }
  for (const std::string& id : own) s.outcomes.erase(id);
  std::vector<std::string> settingsRefused;
  for (std::size_t i = 0; i < settingIds.size(); ++i) {
    const Outcome& outcome = s.outcomes[settingIds[i]];
    if (outcome.number) {
      s.settings[settingCalls[i].params[0].value_or("")] = window.settings.at(settingCalls[i].params[0].value_or(""));
    } else {
      settingsRefused.push_back("настройка " + settingCalls[i].params[0].value_or("") + " не сохранена: " +
                                outcome.refusal->message);
    }
    s.outcomes.erase(settingIds[i]);
  }
  if (!own.empty() && booked == 0 && left == 0) {
    lock.unlock();
    s.EndGathering(true);
    if (refusals.empty() || cancelled) throw reg::Cancelled();
    std::string text = "Сервер не провёл операцию " + refusals.front() + ". Ничего не изменено.";
    for (std::size_t i = 1; i < refusals.size(); ++i) text += " Не проведена и " + refusals[i] + ".";
    throw ledger::NotApplied(reg::cp1251::FromUtf8(text), text);
  }
  ledger::Committed committed;
  committed.ownAmongOthers = true;
  committed.others = std::move(s.commit.journal);
  committed.token = s.TokenOf(s.commit.last, s.commit.lastId);
  s.delivered = std::max(s.delivered, s.commit.last);
  s.commit = Shared::Gathering();
  lock.unlock();
  for (const std::string& refusal : refusals) committed.notes.push_back("сервер не провёл " + refusal);
  if (cancelled) committed.notes.push_back("остальное отменено");
  if (left > reversalsLeftOut.size()) {
    committed.notes.push_back("начисление окна не проведено: этот месяц уже начислила другая "
                              "программа");
  }
  for (const std::string& reversal : reversalsLeftOut) committed.notes.push_back("не проведено " + reversal);
  for (const std::string& setting : settingsRefused) committed.notes.push_back(setting);
  return committed;
}

ledger::Committed ServerStore::Upload(const reg::Register& window, const ledger::Call& call) {
  Shared& s = *shared_;
  const Call upload = UploadCall(window);
  const std::string id = upload.id->Hex();
  Connected(s, address_, call);
  {
    const std::lock_guard lock(s.mutex);
    s.outcomes.erase(id);
  }
  s.Post([upload](LedgerClient& client) { client.Commit(upload); });
  bool stopping = false;
  // The link lost under the upload and not back: it is stopped as "Отмена" stops it, and said so.
  std::optional<std::string> lost;
  LinkDown down;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const auto it = s.outcomes.find(id);
    if (it != s.outcomes.end()) break;
    if (stopping && s.inDoubt) {
      lock.unlock();
      Refuse("Нет связи с сервером: ответ на выгрузку потерян вместе со связью. Откройте реестр "
             "с сервера, чтобы увидеть, попала ли в него книга");
    }
    if (!stopping && down.TooLong(s.link.connected)) lost = s.link.reason;
    if (!stopping && (lost || (call.stop && call.stop->Requested()))) {
      stopping = true;
      lock.unlock();
      s.Post([&s, id, upload](LedgerClient& client) {
        if (client.Withdraw(*upload.id)) {
          const std::lock_guard lock(s.mutex);
          s.outcomes[id] = {std::nullopt, Refusal{"57014", "Отменено", true}};
          s.changed.notify_all();
        } else if (client.Queued(*upload.id) && !client.InDoubt()) {
          client.Cancel();
        }
      });
      lock.lock();
      continue;
    }
    s.changed.wait_for(lock, kTick);
  }
  const Outcome outcome = s.outcomes[id];
  s.outcomes.erase(id);
  if (!outcome.number) {
    lock.unlock();
    if (lost && outcome.refusal->transient)
      Refuse("Нет связи с сервером: " + *lost + ". Книга не выгружена: на сервере её нет");
    if (outcome.refusal->transient) throw reg::Cancelled();
    Refuse("Книга не выгружена: " + outcome.refusal->message);
  }
  // The ledger's identity, read past the operations put in.
  const int64_t last = *outcome.number;
  const int64_t increments = s.increments;
  lock.unlock();
  s.Post([last](LedgerClient& client) { client.Follow(last); });
  lock.lock();
  s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.increments > increments; });
  s.delivered = std::max(s.delivered, last);
  ledger::Committed committed;
  committed.token = s.TokenOf(last, *upload.id);
  return committed;
}

namespace {

class Follower : public ledger::Following {
 public:
  Follower(std::shared_ptr<ServerStore::Shared> shared, int64_t serial)
      : shared_(std::move(shared)), serial_(serial) {}
  ~Follower() override {
    const std::lock_guard lock(shared_->listenerMutex);
    if (shared_->following == serial_) shared_->following = 0;
    if (shared_->listening != serial_) return;
    shared_->listening = 0;
    shared_->listener = nullptr;
  }

 private:
  std::shared_ptr<ServerStore::Shared> shared_;
  int64_t serial_;
};

}  // namespace

std::unique_ptr<ledger::Following> ServerStore::Follow(
    std::function<void(ledger::Arrived&&)> listener) {
  int64_t serial = 0;
  {
    const std::lock_guard lock(shared_->listenerMutex);
    serial = shared_->following = ++shared_->followers;
  }
  // The listener takes its place on the store's own thread, which hands it what came before and
  // the link as it is, in one step: what the thread reads next goes after those, never before.
  Shared* s = shared_.get();
  s->Post([s, serial, listener = std::move(listener)](LedgerClient&) mutable {
    {
      const std::lock_guard lock(s->listenerMutex);
      if (s->following != serial) return;  // its Following gone already
      s->listener = std::move(listener);
      s->listening = serial;
      std::vector<ledger::Arrived> waiting;
      waiting.swap(s->undelivered);
      for (ledger::Arrived& arrived : waiting) s->listener(std::move(arrived));
    }
    s->TellLink();
  });
  return std::make_unique<Follower>(shared_, serial);
}

}  // namespace regserver
