/*
 * Lets one instance signal another through a Unix datagram socket in the private runtime folder.
 * The receiver binds the socket on construction and collects signals with TakeMessages; Notify
 * sends one byte to the path derived from the same name.
 */
#include "platform/instance_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"
#include "platform/named_mutex.h"
#include "platform/posix/unique_fd.h"
#include "platform/runtime_dir.h"

namespace olm::platform {

namespace {

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused as well, since the copy below includes the terminating zero.
  if (path.size() >= sizeof addr.sun_path) throw EOSError::FromCode(ENAMETOOLONG, "\r" + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

std::string TInstanceChannel::SocketPath(std::string_view instanceName) {
  std::string lockName = TNamedMutex::LockFileName(instanceName);
  const std::string suffix = ".lock";
  // Swaps the ending, so x.lock becomes x.sock.
  if (lockName.ends_with(suffix)) lockName.resize(lockName.size() - suffix.size());
  return (PrivateRuntimeFolder() / (lockName + ".sock")).string();
}

// The old socket file is removed without asking whether it is still in use, so only one instance
// per name may construct a channel.
TInstanceChannel::TInstanceChannel(std::string_view instanceName) : FPath(SocketPath(instanceName)) {
  const sockaddr_un addr = Address(FPath);
  // Non-blocking, so that TakeMessages stops once the queue is empty.
  FSocket = TFileHandle(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!FSocket.Valid()) throw EOSError::Last("\r" + FPath);
  ::unlink(FPath.c_str());  // a socket left by an instance that died
  if (::bind(posix::FdOf(FSocket), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    throw EOSError::Last("\r" + FPath);
}

TInstanceChannel::~TInstanceChannel() {
  FSocket = TFileHandle();
  ::unlink(FPath.c_str());
}

// Only the number of datagrams matters; their contents are dropped.
int TInstanceChannel::TakeMessages() {
  int count = 0;
  char buf[64];
  while (::recv(posix::FdOf(FSocket), buf, sizeof buf, 0) >= 0) ++count;
  return count;
}

// Returns false when nobody is bound to the path, but a path that is too long throws.
bool TInstanceChannel::Notify(std::string_view instanceName) {
  const std::string path = SocketPath(instanceName);
  const sockaddr_un addr = Address(path);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const char message = 1;
  const ssize_t sent =
      ::sendto(fd, &message, 1, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return sent == 1;
}

}  // namespace olm::platform
