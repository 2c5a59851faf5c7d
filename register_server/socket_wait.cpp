/*
 * Puts a thread to sleep on at most two descriptors: one of its own in the first slot, there so
 * that another thread can end the sleep, and the caller's socket in the second. Wake sends one
 * byte to the own descriptor; Wait empties it and reports on the caller's socket alone, so a wake
 * shows as a return with nothing ready. The Windows and POSIX halves keep the same contract.
 */
#include "socket_wait.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regserver {

namespace {

[[noreturn]] void Refuse(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// Milliseconds from now until `until`, rounded up, for poll()'s timeout.
int Timeout(Clock::time_point until) {
  const Clock::time_point now = Clock::now();
  if (until <= now) return 0;
  // duration_cast drops the fraction, so 2.3 ms gives 2 and the 1 added makes 3; without it the
  // wait could end just before its time. The cap lets even time_point::max fit an int, so Wait may
  // return after a minute with nothing ready.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

#ifdef _WIN32

// A datagram socket bound to the loopback address and connected to itself: a byte sent to it
// makes it readable, which WSAPoll sees beside the server's socket.
struct SocketWait::Handles {
  SOCKET self = INVALID_SOCKET;
  std::mutex mutex;  // Wake from several threads at once
};

SocketWait::SocketWait() : handles_(new Handles) {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonblocking = 1;
  // The order matters: bind to port 0 lets the system choose a port, getsockname writes the choice
  // into `address`, and connect then aims the socket at itself.
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    // No destructor runs for an object whose constructor throws, so the handles are freed here.
    delete handles_;
    Refuse("Система не дала программе гнезда для ожидания ответов сервера");
  }
  handles_->self = s;
}

SocketWait::~SocketWait() {
  closesocket(handles_->self);
  delete handles_;
}

SocketWait::Ready SocketWait::Wait(const WaitFor& wait, Clock::time_point latest) {
  WSAPOLLFD fds[2] = {};
  fds[0].fd = handles_->self;
  fds[0].events = POLLRDNORM;
  ULONG count = 1;
  if (wait.socket >= 0 && (wait.read || wait.write)) {
    fds[1].fd = static_cast<SOCKET>(wait.socket);
    fds[1].events = static_cast<SHORT>((wait.read ? POLLRDNORM : 0) | (wait.write ? POLLWRNORM : 0));
    count = 2;
  }
  WSAPoll(fds, count, Timeout(std::min(latest, wait.until)));
  // Several wakes collapse into one: recv drains what has come until the non-blocking socket is
  // empty. A byte left behind would end the next Wait at once.
  if (fds[0].revents) {
    char buffer[64];
    while (recv(handles_->self, buffer, sizeof buffer, 0) > 0) {
    }
  }
  Ready ready;
  if (count == 2) {
    const SHORT r = fds[1].revents;
    const bool broken = r & (POLLERR | POLLHUP | POLLNVAL);
    ready.readable = (r & POLLRDNORM) || broken;
    ready.writable = (r & POLLWRNORM) || broken;
  }
  return ready;
}

void SocketWait::Wake() {
  const std::lock_guard lock(handles_->mutex);
  const char byte = 1;
  send(handles_->self, &byte, 1, 0);
}

#else

// A pipe: a byte written to it makes its reading end readable, which poll() sees beside the
// server's socket.
struct SocketWait::Handles {
  int read = -1, write = -1;
};

SocketWait::SocketWait() : handles_(new Handles) {
  int ends[2];
  if (pipe(ends) != 0) {
    delete handles_;
    Refuse("Система не дала программе канала для ожидания ответов сервера");
  }
  for (const int end : ends) {
    // Non-blocking at both ends: the reading end so that Wait's drain loop stops, the writing end
    // so that Wake cannot hang on a full pipe.
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  handles_->read = ends[0];
  handles_->write = ends[1];
}

SocketWait::~SocketWait() {
  close(handles_->read);
  close(handles_->write);
  delete handles_;
}

SocketWait::Ready SocketWait::Wait(const WaitFor& wait, Clock::time_point latest) {
  pollfd fds[2] = {{handles_->read, POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  if (wait.socket >= 0 && (wait.read || wait.write)) {
    fds[1].fd = wait.socket;
    fds[1].events = static_cast<short>((wait.read ? POLLIN : 0) | (wait.write ? POLLOUT : 0));
    count = 2;
  }
  // After a signal (EINTR) the code goes on with the zeroed `revents`, which gives the same empty
  // answer; the caller simply waits again.
  if (poll(fds, count, Timeout(std::min(latest, wait.until))) < 0 && errno != EINTR) return {};
  if (fds[0].revents) {
    char buffer[64];
    while (read(handles_->read, buffer, sizeof buffer) > 0) {
    }
  }
  Ready ready;
  if (count == 2) {
    const short r = fds[1].revents;
    const bool broken = r & (POLLERR | POLLHUP | POLLNVAL);
    ready.readable = (r & POLLIN) || broken;
    ready.writable = (r & POLLOUT) || broken;
  }
  return ready;
}

void SocketWait::Wake() {
  const char byte = 1;
  // A full pipe wakes the waiter as well as one more byte would.
  if (write(handles_->write, &byte, 1) < 0) {
  }
}

#endif

}  // namespace regserver
