// A listening TCP socket on a loopback address and an ephemeral port, for
// tests of the socket pieces. Accept() waits at most a given time, so a
// test can never hang on a peer that did not come.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/StreamSocket.h"

class LoopbackListener {
 public:
  explicit LoopbackListener(const std::string& address = "127.0.0.1");
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }
  int Fd() const { return fd_; }
  // The next connection, or null when none came within timeout.
  std::shared_ptr<StreamSocket> Accept(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
