/*
 * Creates a listening IPv4 socket for tests. It binds port 0 so the kernel picks a free port, then
 * reads that port back with getsockname. Accept waits for one pending connection with poll,
 * accepts it, and wraps the new descriptor in a StreamSocket that owns it.
 */
#include "platform/net/testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

LoopbackListener::LoopbackListener(const std::string& address) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw SocketError(errno, std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = 0;
  // Either failure closes the descriptor before throwing, because the destructor does not run for
  // a constructor that throws.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) {
    int code = errno;
    ::close(fd_);
    throw SocketError(code, std::string("listen: ") + std::strerror(code));
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<StreamSocket> LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both give null.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return nullptr;
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<StreamSocket>(fd);
}
