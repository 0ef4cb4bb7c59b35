#pragma once
// The instance message: a local socket named after the instance, in the user's
// private runtime folder. A message on it asks the running instance to restore and
// raise its main window. Only processes of the same user can reach the socket.

#include <string>
#include <string_view>

namespace olm::platform {

class TInstanceChannel {
 public:
  // Listens under `instanceName`, replacing a stale socket of a dead instance.
  // Raises EOSError when the socket cannot be created.
  explicit TInstanceChannel(std::string_view instanceName);
  ~TInstanceChannel();
  TInstanceChannel(const TInstanceChannel&) = delete;
  TInstanceChannel& operator=(const TInstanceChannel&) = delete;

  // Readable when a message waits; the main loop watches it.
  int Fd() const { return FFd; }
  // Reads every waiting message; returns how many arrived.
  int TakeMessages();

  // Sends the instance message; false when no instance listens under the name.
  static bool Notify(std::string_view instanceName);
  static std::string SocketPath(std::string_view instanceName);

 private:
  int FFd = -1;
  std::string FPath;
};

}  // namespace olm::platform
