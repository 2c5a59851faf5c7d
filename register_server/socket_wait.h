// A thread's wait for one socket to be ready, for a time to come, or for another thread to wake
// it: poll() with a pipe on POSIX systems, WSAPoll() with a datagram socket that sends to itself
// on Windows. The thread that drives a ledger's client sleeps here between the client's steps.
#pragma once

#include <chrono>

#include "session.h"

namespace regserver {

class SocketWait {
 public:
  // Raises reg::Exception (in the program's words) where the system gives no way to be woken.
  SocketWait();
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  struct Ready {
    bool readable = false, writable = false;
  };
  // Waits for what `wait` asks (no socket: the time alone), at most until `latest`. A socket that
  // broke counts as readable and writable, so that its owner's next step finds out.
  Ready Wait(const WaitFor& wait, Clock::time_point latest);

  // From any thread: the Wait running now, or the next one, returns at once.
  void Wake();

 private:
  struct Handles;
  Handles* handles_;
};

}  // namespace regserver
