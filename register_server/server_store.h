// The ledger on a PostgreSQL server as a store of the window's ledger (ledger/ledger.h): read
// whole, each of the window's operations committed at once as one call of the ledger's functions
// (the server applies the merge rules itself, and the window takes its operations back as the
// ledger holds them, among others'), others' operations followed as the server tells of them,
// and the link to the server told as it changes.
//
// The client (client.h) runs on a thread of the store's own, which sleeps on the client's socket
// between its steps; the window's worker threads hand Read and Commit to it and wait, telling
// progress and taking "Отмена" meanwhile. A password is asked for (Call::secret) only when the
// server wants one, and kept in the client's memory alone for its reconnections.
#pragma once

#include <memory>
#include <string>

#include "client.h"
#include "ledger/ledger.h"
#include "session.h"

namespace regserver {

// What a window's token holds of a server ledger: which ledger (its `book_id` setting) and the
// last of its operations the window holds.
struct ServerState {
  std::string ledger;
  int64_t last = 0;
  reg::OperationId lastId;
};

class ServerStore : public ledger::Store {
 public:
  static constexpr const char* kKind = "server";

  // `address`: libpq's parameters (a service, or host, port, dbname, user, sslmode ...), without
  // a password.
  explicit ServerStore(ServerAddress address, LedgerClient::Options options = {});
  ~ServerStore() override;
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  Description Describe() const override;
  ledger::Contents Read(const ledger::Call& call) override;
  ledger::Committed Commit(const reg::Register& window, const ledger::Token& since,
                           const ledger::Call& call) override;
  std::unique_ptr<ledger::Following> Follow(std::function<void(ledger::Arrived&&)> listener) override;

  // Called by each commit on the window's worker once its calls are ready, before the store's
  // thread is asked to follow the ledger from the window's last operation: tests hold a commit
  // there while others' operations come.
  void BeforeGathering(std::function<void()> hook) { beforeGathering_ = std::move(hook); }

  struct Shared;

 private:
  // The window's ledger put whole into the server's, which must be empty.
  ledger::Committed Upload(const reg::Register& window, const ledger::Call& call);

  std::shared_ptr<Shared> shared_;
  ServerAddress address_;
  std::function<void()> beforeGathering_;
};

// How the window names a server ledger: its service, or its database and host ("ledger на
// db.example.org"), in UTF-8.
std::string LedgerName(const ServerAddress& address);

}  // namespace regserver
