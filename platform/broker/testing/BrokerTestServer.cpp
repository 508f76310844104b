/*
 * Serves the broker protocol on loopback for tests: an accept thread hands each socket to its own
 * Serve thread, listed in open_ and threads_. Serve interprets blocks until the transport
 * disconnects, then records why and wakes WaitEnded. Destruction sets stopping_, shuts down every
 * open socket to end its poll, then joins the acceptor and the connection threads.
 */
#include "platform/broker/testing/BrokerTestServer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/broker/BrokerError.h"
#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/SocketTransport.h"
#include "platform/broker/TransportSender.h"
#include "platform/com/Apartment.h"

// acceptor_ is declared last, so the listener, mutex and lists are built before the accept thread
// starts using them.
BrokerTestServer::BrokerTestServer() : acceptor_([this] { AcceptLoop(); }) {}

BrokerTestServer::~BrokerTestServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& s : open_) s->Shutdown();
  }
  // Joined before threads_ is taken, so no connection thread can be added after the move and
  // escape the join.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  for (auto& t : threads) t.join();
}

void BrokerTestServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // A short accept wait keeps the loop responsive to the stop.
    std::shared_ptr<StreamSocket> socket = listener_.Accept(std::chrono::milliseconds(50));
    if (!socket) continue;
    std::lock_guard lock(mutex_);
    // Checked again because a stop during the wait has already shut down open_, so a socket added
    // now would never be woken and its join would hang.
    if (stopping_) return;
    open_.push_back(socket);
    threads_.emplace_back([this, socket] { Serve(socket); });
  }
}

void BrokerTestServer::Serve(std::shared_ptr<StreamSocket> socket) {
  std::string reason;
  // Out of the list before anything closes the socket, so the stop never
  // shuts down a descriptor number that has been reused.
  auto detach = [&] {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), socket), open_.end());
  };
  CoInitialize(nullptr);
  {
    ComPtr<ITransport> transport = MakeSocketTransport(socket);
    ComPtr<TTransportSender> sender = TTransportSender::Create(transport);
    auto interpreter = std::make_unique<TDataBlockInterpreter>(sender.get(), "Sockets");
    sender->SetInterpreter(interpreter.get());
    while (transport->Connected()) {
      try {
        pollfd p{transport->WaitEvent(), POLLIN, 0};
        if (poll(&p, 1, -1) != 1) continue;
        while (ComPtr<IDataBlock> block = transport->Receive(false, 0)) {
          interpreter->InterpretData(block.get());
        }
      } catch (const EBrokerConnection& e) {
        // A peer's clean close is recorded as an empty reason.
        reason = e.what() == std::string("connection closed by the peer") ? "" : e.what();
        detach();
        transport->SetConnected(false);
      } catch (const std::exception& e) {
        reason = e.what();
        detach();
        transport->SetConnected(false);
      }
    }
    detach();
    // The sender forgets the interpreter before it is destroyed.
    sender->SetInterpreter(nullptr);
    interpreter.reset();
  }
  CoUninitialize();
  std::lock_guard lock(mutex_);
  reasons_.push_back(reason);
  changed_.notify_all();
}

bool BrokerTestServer::WaitEnded(size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return reasons_.size() >= count; });
}

size_t BrokerTestServer::Ended() {
  std::lock_guard lock(mutex_);
  return reasons_.size();
}

std::vector<std::string> BrokerTestServer::EndReasons() {
  std::lock_guard lock(mutex_);
  return reasons_;
}
