// A relay between the client and the test's server on Unix sockets that can lose a call or its
// answer on the way, as a broken network or a crash does: the client connects to the relay's
// folder, the relay to the server. Armed, it cuts the connection at the client's next message,
// before it reaches the server (the call is lost), at the server's answer to it (the server
// committed; the answer is lost), or, armed for a call that names a given text, at the client's
// first message after that call's answer came through (the call answered, the link lost before
// anything more). Held, it closes every connection it
// accepts, as a server away does.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class SocketRelay {
 public:
  enum class Cut { None, Call, Answer, AfterAnswer };

  // Listens at FOLDER/.s.PGSQL.PORT (where libpq looks for host=FOLDER port=PORT) and relays
  // each connection to the server's socket of that port in `serverFolder`.
  SocketRelay(const std::string& folder, const std::string& serverFolder, int port)
      : server_(serverFolder + "/.s.PGSQL." + std::to_string(port)) {
    const std::string path = folder + "/.s.PGSQL." + std::to_string(port);
    listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = Address(path);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_, 16) != 0)
      throw std::runtime_error("relay: " + std::string(std::strerror(errno)));
    if (pipe(stop_) != 0) throw std::runtime_error("relay: pipe");
    thread_ = std::thread([this] { Run(); });
  }
  ~SocketRelay() {
    if (write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
    for (const Pair& p : pairs_) {
      close(p.client);
      close(p.server);
    }
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }

  void Arm(Cut cut) { armed_ = cut; }
  // Cut::AfterAnswer for the first call whose message holds `text`.
  void ArmAfterAnswerTo(const std::string& text) {
    const std::lock_guard lock(mutex_);
    marker_ = text;
  }
  void Hold(bool held) { held_ = held; }
  int Cuts() const { return cuts_; }

 private:
  struct Pair {
    int client, server;
    bool answerToCut = false;
    bool cutAfterAnswer = false, answered = false;
  };

  static sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      // The pairs polled (a connection accepted below is polled at the next turn).
      const std::size_t polled = pairs_.size();
      if (fds[1].revents & POLLIN) Accept();
      for (std::size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
        bool drop = false;
        if (fromClient) drop = !Pass(p, p.client, p.server, true);
        if (!drop && fromServer) drop = !Pass(p, p.server, p.client, false);
        if (drop) {
          close(p.client);
          close(p.server);
          p.client = p.server = -1;
        }
      }
      std::erase_if(pairs_, [](const Pair& p) { return p.client < 0; });
    }
  }

  void Accept() {
    const int client = accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    if (held_) {
      close(client);
      return;
    }
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = Address(server_);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(client);
      close(server);
      return;
    }
    pairs_.push_back({client, server});
  }

  // Relays what came on `from`; false where the pair is to be cut (or one side closed).
  bool Pass(Pair& p, int from, int to, bool fromClient) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    if (fromClient) {
      const Cut cut = armed_.exchange(Cut::None);
      if (cut == Cut::Call) {
        ++cuts_;
        return false;
      }
      if (cut == Cut::Answer) p.answerToCut = true;
      if (p.cutAfterAnswer && p.answered) {
        ++cuts_;
        return false;
      }
      if (cut == Cut::AfterAnswer) p.cutAfterAnswer = true;
      {
        const std::lock_guard lock(mutex_);
        if (!marker_.empty() && std::string_view(buffer, static_cast<std::size_t>(n)).find(marker_) !=
                                    std::string_view::npos) {
          marker_.clear();
          p.cutAfterAnswer = true;
        }
      }
    } else if (p.answerToCut) {
      ++cuts_;
      return false;
    } else if (p.cutAfterAnswer) {
      p.answered = true;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  const std::string server_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::vector<Pair> pairs_;
  std::atomic<Cut> armed_{Cut::None};
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::string marker_;
  std::atomic<int> cuts_{0};
  std::thread thread_;
};
