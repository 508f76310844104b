/*
 * Sends the one UDP announcement datagram. The destination and the optional source must be dotted
 * IPv4 addresses, and EINVAL is raised otherwise. A close-on-exec datagram socket is opened, and a
 * local guard closes it on every way out. The socket is bound only when a source is given. Every
 * system failure becomes a SocketError that carries errno and its text.
 */
#include "platform/broker/Announce.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/StreamSocket.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  // errno is read at once, before strerror or building the message can change it.
  int code = errno;
  throw SocketError(code, what + ": " + std::strerror(code));
}

}  // namespace

void SendAnnouncement(const std::string& host, uint16_t port, const std::string& bindAddress) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
    throw SocketError(EINVAL, "announce: not a dotted IPv4 address: " + host);
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("announce: socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!bindAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr) != 1) {
      throw SocketError(EINVAL, "announce: not a dotted IPv4 address: " + bindAddress);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Fail("announce: bind");
  }
  // sizeof counts the terminating NUL, so one is taken off and only the characters are sent.
  const size_t n = sizeof kAnnouncement - 1;
  // A short send counts as a failure like an error return.
  if (sendto(fd, kAnnouncement, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(n)) {
    Fail("announce: send");
  }
}
