// The event loop of the tests and the benchmark for the server ledger's clients: poll() on their
// sockets until a condition holds or the time is up (the window uses Qt's instead).
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "register_server/client.h"

// Runs the clients until `done()` holds (true) or `limit` has passed (false).
inline bool RunClients(const std::vector<regserver::LedgerClient*>& clients,
                       const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using regserver::Clock;
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    std::vector<pollfd> fds;
    Clock::time_point until = end;
    for (regserver::LedgerClient* client : clients) {
      const regserver::WaitFor wait = client->Wait();
      until = std::min(until, wait.until);
      pollfd fd{wait.socket, 0, 0};
      if (wait.read) fd.events |= POLLIN;
      if (wait.write) fd.events |= POLLOUT;
      if (wait.socket < 0) fd.events = 0;
      fds.push_back(fd);
    }
    // Looked at now and then at least: a resolution's end wakes no socket.
    until = std::min(until, now + std::chrono::milliseconds(50));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, ms)));
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const short r = fds[i].fd >= 0 ? fds[i].revents : 0;
      const bool broken = r & (POLLERR | POLLHUP | POLLNVAL);
      clients[i]->Pump((r & POLLIN) || broken, (r & POLLOUT) || broken);
    }
  }
}

inline bool RunClient(regserver::LedgerClient& client, const std::function<bool()>& done,
                      std::chrono::milliseconds limit) {
  return RunClients({&client}, done, limit);
}
