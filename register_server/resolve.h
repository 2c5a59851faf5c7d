// A server's host names turned into addresses on a thread of their own, so that the thread that
// waits for the server's answers never waits for a name server: libpq is then given each host's
// address as `hostaddr` beside its name (which it still uses for the password file and TLS).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace regserver {

// The addresses of libpq's `host` (one host or a comma-separated list): for each item its numeric
// address, an empty item for a Unix socket's folder (which needs none), joined by commas as
// `hostaddr` takes them. Blocks while a name server answers: call it off the waiting thread.
// Nothing, with `error` saying which name, where a name has no address.
std::optional<std::string> HostAddresses(std::string_view hosts, std::string& error);

}  // namespace regserver
