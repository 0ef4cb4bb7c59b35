/*
 * Shuts down one TCP connection of the current process, found by its endpoints. AbortConnection
 * walks the descriptors in /proc/self/fd, IsConnection tests each against the wanted ports and
 * address, and Endpoint turns IPv4 and IPv6 addresses into comparable text and numbers. The search
 * stops at the first match.
 */
#include "standins/appserver/connection_abort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace olm::appserver {

namespace {

// Port and textual address of a socket address, IPv4 or IPv6.
bool Endpoint(const sockaddr_storage& address, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    port = ntohs(in->sin_port);
    host = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : "";
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    port = ntohs(in6->sin6_port);
    host = inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) ? text : "";
    return true;
  }
  return false;
}

bool IsConnection(int fd, int localPort, const std::string& remoteAddress, int remotePort) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  sockaddr_storage local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
  // A listening socket has no peer, so this call fails for it and a listener on localPort is
  // passed over.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  std::string localHost, peerHost;
  int localAt = 0, peerAt = 0;
  if (!Endpoint(local, localHost, localAt) || !Endpoint(peer, peerHost, peerAt)) return false;
  // An empty remoteAddress accepts a peer at any host; otherwise the text must match inet_ntop's
  // spelling exactly.
  return localAt == localPort && peerAt == remotePort &&
         (remoteAddress.empty() || peerHost == remoteAddress);
}

}  // namespace

bool AbortConnection(int localPort, const std::string& remoteAddress, int remotePort) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (!IsConnection(fd, localPort, remoteAddress, remotePort)) continue;
    // Shut down but not closed: the descriptor's owner still holds the number, which a close here
    // would free for reuse.
    return shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

}  // namespace olm::appserver
