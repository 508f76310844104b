// A server end of the broker protocol for tests, until and besides the
// service's own connection gate: an accept loop on 127.0.0.1 and a thread
// per connection that enters an apartment and runs a poll loop over the
// socket transport and an interpreter made with the check value "Sockets".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/StreamSocket.h"
#include "platform/net/testing/LoopbackListener.h"

class BrokerTestServer {
 public:
  BrokerTestServer();
  // Ends every connection and waits for their threads.
  ~BrokerTestServer();
  BrokerTestServer(const BrokerTestServer&) = delete;
  BrokerTestServer& operator=(const BrokerTestServer&) = delete;

  uint16_t Port() const { return listener_.Port(); }
  // Waits until `count` connections have ended (at most timeoutMs); false
  // when they did not.
  bool WaitEnded(size_t count, int timeoutMs = 10000);
  size_t Ended();
  // Why each ended connection ended ("" for a peer that closed cleanly),
  // in the order they ended.
  std::vector<std::string> EndReasons();

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<StreamSocket> socket);

  LoopbackListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;                              // guarded by mutex_
  std::vector<std::shared_ptr<StreamSocket>> open_;    // guarded by mutex_
  std::vector<std::thread> threads_;                   // guarded by mutex_
  std::vector<std::string> reasons_;                   // guarded by mutex_
  std::thread acceptor_;
};
