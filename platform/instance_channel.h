#pragma once
// The instance message: a channel named after the instance (on POSIX a local socket
// in the user's private runtime folder). A message on it asks the running instance
// to restore and raise its main window. Only processes of the same user reach it.

#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace olm::platform {

class TInstanceChannel {
 public:
  // Listens under `instanceName`, replacing a stale socket of a dead instance.
  // Raises EOSError when the channel cannot be created.
  explicit TInstanceChannel(std::string_view instanceName);
  ~TInstanceChannel();
  TInstanceChannel(const TInstanceChannel&) = delete;
  TInstanceChannel& operator=(const TInstanceChannel&) = delete;

  // Ready when a message waits; the main loop watches it.
  TWaitable Waitable() const { return FSocket.Waitable(); }
  // Reads every waiting message; returns how many arrived.
  int TakeMessages();

  // Sends the instance message; false when no instance listens under the name.
  static bool Notify(std::string_view instanceName);
  static std::string SocketPath(std::string_view instanceName);

 private:
  TFileHandle FSocket;
  std::string FPath;
};

}  // namespace olm::platform
