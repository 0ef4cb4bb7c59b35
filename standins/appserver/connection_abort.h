#pragma once
// Closing a client's connection from inside a request handler, for the "drop"
// fault switch. The HTTP library does not hand its socket to handlers, so the
// socket is found among our descriptors by its two endpoints (unique while the
// connection is open, and it stays open while its handler runs).

#include <string>

namespace olm::appserver {

// Shuts the TCP connection between our `localPort` and the peer's `remotePort`
// down in both directions, so the client sees the connection closed without an
// answer. False when no such socket is found.
bool AbortConnection(int localPort, const std::string& remoteAddress, int remotePort);

}  // namespace olm::appserver
