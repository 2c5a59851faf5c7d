/*
 * Walks a comma-separated host list from left to right, turning each name into numeric text
 * through the system resolver; the first name that fails ends the walk and discards what was
 * gathered.
 */
#include "resolve.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <mutex>

namespace regserver {

namespace {

#ifdef _WIN32
// Windows' sockets are started once for the process (libpq starts them again for itself).
void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
#else
void StartSockets() {}
#endif

// A Unix socket's folder (or Linux's abstract name), as libpq tells it from a host name.
bool IsSocketFolder(std::string_view host) {
  // The size check keeps host[2] in range: "C:/run" counts as a folder, while "C:" alone is looked
  // up as a name.
  return !host.empty() && (host[0] == '/' || host[0] == '@' ||
                           (host.size() > 2 && host[1] == ':' && (host[2] == '/' || host[2] == '\\')));
}

}  // namespace

std::optional<std::string> HostAddresses(std::string_view hosts, std::string& error) {
  StartSockets();
  std::string out;
  std::size_t at = 0;
  bool first = true;
  for (;;) {
    const std::size_t comma = hosts.find(',', at);
    const std::string host(hosts.substr(at, comma == std::string_view::npos ? hosts.size() - at : comma - at));
    // Written before the host is examined, so a skipped item keeps its place: "a,/tmp,b" gives
    // "<a's address>,,<b's address>".
    if (!first) out += ',';
    first = false;
    if (!host.empty() && !IsSocketFolder(host)) {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
      char numeric[NI_MAXHOST] = "";
      // Only the first address of the list is used, and it is copied into numeric before the list
      // is freed.
      const bool named = rc == 0 && found &&
                         getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen), numeric,
                                     sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0;
      if (found) freeaddrinfo(found);
      if (!named) {
        error = "Адрес сервера «" + host + "» не найден";
        return std::nullopt;
      }
      out += numeric;
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals hosts.size(), which substr accepts, giving one last empty
    // item.
    at = comma + 1;
  }
  return out;
}

}  // namespace regserver
