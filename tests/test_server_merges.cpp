// The merge rules' table of cases (tests/data/merge_cases.txt), the one the engine and the book
// run, run against the server's functions: each case's ledger put on a real PostgreSQL 15, each
// writer a window that read it through the client and commits each of its operations as one
// call, as the window does on a server ledger.
#include <libpq-fe.h>

#include <QtTest>
#include <map>
#include <set>
#include <memory>

#include "client_loop.h"
#include "ledger_load.h"
#include "merge_cases.h"
#include "pg_cluster.h"
#include "register/cp1251.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_server/calls.h"
#include "register_server/client.h"
#include "test_util.h"

using namespace regserver;
using namespace std::chrono_literals;

namespace {

// The ledger read whole through the client.
LedgerContents ReadWhole(const PgCluster& cluster, const std::string& db) {
  std::optional<LedgerContents> read;
  std::string failed;
  LedgerClient::Handlers h;
  h.read = [&](LedgerContents&& c) { read = std::move(c); };
  h.readFailed = [&](const std::string& why, bool) { failed = why; };
  LedgerClient client(cluster.Address(db, "ivanova"), h);
  client.Start();
  client.ReadWhole();
  if (!RunClient(client, [&] { return read || !failed.empty(); }, 30s) || !read)
    throw std::runtime_error("the ledger was not read: " + failed);
  return std::move(*read);
}

// What the server's refusal codes are in the table's words.
std::optional<reg::merge::Refused> RefusedFor(const std::string& sqlstate) {
  if (sqlstate == "RG003") return reg::merge::Refused::SumPast32Bits;
  if (sqlstate == "RG004") return reg::merge::Refused::EntryGone;
  if (sqlstate == "RG006") return reg::merge::Refused::CellEmpty;
  if (sqlstate == "RG007") return reg::merge::Refused::NoRoom;
  if (sqlstate == "RG008") return reg::merge::Refused::IdentityTaken;
  if (sqlstate == "RG009") return reg::merge::Refused::EditedElsewhere;
  return std::nullopt;
}

class ServerWriter : public cases::Writer {
 public:
  ServerWriter(const PgCluster& cluster, std::string db) : cluster_(cluster), db_(std::move(db)) {
    window_.FormCreate("16.12.2026");
    regfile::book::Install(window_, std::move(ReadWhole(cluster_, db_).contents));
  }
  reg::Register& Window() override { return window_; }

  cases::Told Commit() override {
    cases::Told told;
    std::optional<std::pair<int64_t, Refusal>> answer;
    LedgerClient::Handlers h;
    h.booked = [&](const Call&, int64_t number, bool) { answer.emplace(number, Refusal()); };
    h.refused = [&](const Call&, const Refusal& r) { answer.emplace(0, r); };
    LedgerClient client(cluster_.Address(db_, "petrova"), h);
    client.Start();
    std::vector<std::size_t> resets;
    for (std::size_t op = window_.journal.Saved(); op < window_.journal.Size(); ++op) {
      // The balances the window found when it read the ledger are its own finding, no operation.
      if (window_.journal.At(op).kind == reg::OperationKind::Balance) continue;
      // A month another writer charged meanwhile: the window's store asks, and is answered yes.
      if (window_.journal.At(op).kind == reg::OperationKind::MonthCharge &&
          ChargedMeanwhile(ReadWhole(cluster_, db_).contents.journal, window_.journal, op)) {
        told.leftOut.emplace_back(op, reg::merge::LeftOut::ChargedElsewhere);
        continue;
      }
      answer.reset();
      client.Commit(CallFor(window_.journal, op));
      if (!RunClient(client, [&] { return answer.has_value(); }, 30s))
        throw std::runtime_error("no answer from the server");
      const Refusal& r = answer->second;
      if (r.sqlstate.empty()) {
        if (window_.journal.At(op).kind == reg::OperationKind::Reset) resets.push_back(op);
      } else if (r.sqlstate == "RG002") {
        told.leftOut.emplace_back(op, reg::merge::LeftOut::ReversedElsewhere);
      } else if (r.sqlstate == "RG011") {
        told.leftOut.emplace_back(op, reg::merge::LeftOut::NotHeld);
      } else if (const auto why = RefusedFor(r.sqlstate)) {
        told.refusals.push_back({op, *why, 0});
      } else {
        throw std::runtime_error("refused: " + r.sqlstate + " " + r.message);
      }
    }
    if (!resets.empty()) Cleared(resets, told);
    TakenBackInTheBatch(told);
    return told;
  }

 private:
  // A window on the server commits each operation as it is made, so one refused is gone from the
  // window before it could be reversed there. The table's cases commit several at once: an
  // operation the server refused that the window reversed later in the same batch, and that
  // reversal (which the server left out, holding nothing to reverse), are the pair taken back.
  void TakenBackInTheBatch(cases::Told& told) const {
    const reg::Journal& j = window_.journal;
    std::set<std::size_t> pair;
    std::erase_if(told.refusals, [&](const reg::merge::Refusal& r) {
      const uint32_t by = j.At(r.op).reversedBy;
      if (by == reg::Journal::kNone || by <= r.op || by >= j.Size() || j.At(by).reverses != r.op)
        return false;
      pair.insert(r.op);
      pair.insert(by);
      return true;
    });
    std::erase_if(told.leftOut, [&](const auto& l) { return pair.count(l.first) != 0; });
    for (const std::size_t op : pair) told.leftOut.emplace_back(op, reg::merge::LeftOut::TakenBack);
  }

  // The amounts of others each reset cleared: the ledger's value before it less the one the
  // window saw there (0 for a cell it saw at 0), cell by cell in the order of the reset's postings.
  void Cleared(const std::vector<std::size_t>& resets, cases::Told& told) {
    const LedgerContents now = ReadWhole(cluster_, db_);
    const reg::Journal& ledger = now.contents.journal;
    for (const std::size_t op : resets) {
      std::map<std::pair<reg::EntryId, int>, reg::CellValue> saw;
      for (uint64_t p = window_.journal.FirstPosting(op); p < window_.journal.EndPosting(op); ++p) {
        const reg::Posting posting = window_.journal.PostingAt(p);
        saw[{posting.entry, posting.contribution}] = posting.before;
      }
      const uint32_t held = ledger.Find(window_.journal.At(op).id);
      if (held == reg::Journal::kNone) continue;
      for (uint64_t p = ledger.FirstPosting(held); p < ledger.EndPosting(held); ++p) {
        const reg::Posting posting = ledger.PostingAt(p);
        const auto it = saw.find({posting.entry, posting.contribution});
        const int64_t seen = it == saw.end() ? 0 : it->second.value_or(0);
        const int64_t amount = int64_t{posting.before.value_or(0)} - seen;
        if (amount != 0) {
          told.cleared.push_back({op, posting.row, posting.number, std::string(posting.name),
                                  posting.contribution, amount});
        }
      }
    }
  }

  const PgCluster& cluster_;
  const std::string db_;
  reg::Register window_;
};

class ServerLedger : public cases::Ledger {
 public:
  ServerLedger(PgCluster& cluster, std::string db) : cluster_(cluster), db_(std::move(db)) {}
  void Begin(reg::Register& tables) override {
    cluster_.MakeLedger(db_);
    const regserver::ServerAddress address = cluster_.Address(db_, "admin");
    std::string conninfo;
    for (const auto& [k, v] : address.parameters) conninfo += k + "=" + v + " ";
    PGconn* owner = PQconnectdb(conninfo.c_str());
    try {
      LoadLedger(owner, tables);
    } catch (...) {
      PQfinish(owner);
      throw;
    }
    PQfinish(owner);
  }
  std::unique_ptr<cases::Writer> Read() override { return std::make_unique<ServerWriter>(cluster_, db_); }
  void Now(reg::Register& out) override {
    regfile::book::Install(out, std::move(ReadWhole(cluster_, db_).contents));
  }

 private:
  PgCluster& cluster_;
  const std::string db_;
};

}  // namespace

class TestServerMerges : public QObject {
  Q_OBJECT
  std::unique_ptr<PgCluster> cluster_;
  int ledgers_ = 0;

 private slots:
  void initTestCase() {
    try {
      cluster_ = std::make_unique<PgCluster>();
      for (const char* t : {"ivanova", "petrova"}) cluster_->AddTreasurer(t);
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
  }
  void cleanupTestCase() { cluster_.reset(); }

  void cases_data() {
    QTest::addColumn<int>("index");
    const std::vector<cases::Case> all = cases::Parse(cases::Text());
    for (std::size_t i = 0; i < all.size(); ++i)
      QTest::newRow(all[i].name.c_str()) << static_cast<int>(i);
  }
  void cases() {
    QFETCH(int, index);
    const std::vector<cases::Case> all = cases::Parse(cases::Text());
    ServerLedger ledger(*cluster_, "merge_" + std::to_string(++ledgers_));
    const std::string differs = cases::Run(all[static_cast<std::size_t>(index)], ledger);
    QVERIFY2(differs.empty(), differs.c_str());
  }
};

QTEST_GUILESS_MAIN(TestServerMerges)
#include "test_server_merges.moc"
