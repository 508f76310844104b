// What the gate's tests stand on: the main run loop on a thread of its own,
// hooks that journal every report, a gate on an ephemeral port, and raw
// peers that speak blocks byte by byte over loopback.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/StreamSocket.h"
#include "platform/threads/testing/RunLoopThread.h"
#include "platform/threads/testing/Watchdog.h"
#include "service/ListenSocket.h"

using namespace std::chrono_literals;

struct RawBlock {
  uint32_t signature = 0;
  std::vector<uint8_t> payload;
};

inline void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header and payload of one block, as the wire has them.
inline std::vector<uint8_t> BlockBytes(uint32_t signature, const std::vector<uint8_t>& payload = {},
                                       std::optional<uint32_t> length = {}) {
  std::vector<uint8_t> out;
  PutLE32(out, signature);
  PutLE32(out, length.value_or(static_cast<uint32_t>(payload.size())));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline std::vector<uint8_t> HelloPayload() {
  std::vector<uint8_t> p;
  PutLE32(p, 0x42565251);  // "QRVB"
  PutLE32(p, 1);
  return p;
}

// An Invoke of an object id the server does not hold: answered with an
// error block, and the connection goes on.
inline std::vector<uint8_t> InvokeUnknownObjectPayload() {
  std::vector<uint8_t> p;
  PutLE32(p, 999);  // object id
  PutLE32(p, 1);    // dispid
  PutLE32(p, 0);    // lcid
  p.push_back(1);   // flags: method
  p.push_back(0);
  PutLE32(p, 0);  // arguments
  PutLE32(p, 0);  // named arguments
  return p;
}

// A client socket that reads and writes raw blocks, every read bounded.
class RawPeer {
 public:
  RawPeer(uint16_t port, const std::string& from)
      : socket_(StreamSocket::Connect("127.0.0.1", port, from)) {}

  void Write(const std::vector<uint8_t>& bytes) { socket_->WriteAll(bytes.data(), bytes.size()); }
  void Send(uint32_t signature, const std::vector<uint8_t>& payload = {}) {
    Write(BlockBytes(signature, payload));
  }

  // Exactly n bytes, or fewer when the connection ended or timeout passed.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout, bool* ended = nullptr) {
    std::vector<uint8_t> out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    if (ended) *ended = false;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{socket_->Fd(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      uint8_t buf[4096];
      size_t got = 0;
      try {
        got = socket_->ReadSome(buf, std::min(sizeof buf, n - out.size()));
      } catch (const SocketError&) {
      }
      if (got == 0) {
        if (ended) *ended = true;
        break;
      }
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // True when bytes (or the end) wait to be read now.
  bool Pending() {
    pollfd p{socket_->Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  // The next whole block, or nothing when none came in time or the
  // connection ended.
  std::optional<RawBlock> ReadBlock(std::chrono::milliseconds timeout = 5s) {
    auto header = Read(8, timeout);
    if (header.size() < 8) return std::nullopt;
    RawBlock b;
    b.signature = GetLE32(header.data());
    const uint32_t length = GetLE32(header.data() + 4);
    b.payload = Read(length, timeout);
    if (b.payload.size() < length) return std::nullopt;
    return b;
  }

  // True when the server ends the connection within the time, before any
  // byte arrives (bytes that do come make it false).
  bool EndsWithoutAByte(std::chrono::milliseconds timeout = 5s) {
    bool ended = false;
    auto bytes = Read(1, timeout, &ended);
    return ended && bytes.empty();
  }

  // One hello exchange: the connection is admitted and served.
  bool Answers() {
    try {
      Send(0xDA08, HelloPayload());
    } catch (const SocketError&) {
      return false;
    }
    auto reply = ReadBlock();
    return reply && reply->signature == 0xDB08;
  }

  StreamSocket& Socket() { return *socket_; }

 private:
  std::shared_ptr<StreamSocket> socket_;
};

// One hook report, as the main thread saw it.
struct Report {
  std::string hook;  // "connect", "disconnect" or "gone"
  TSocketDispatcherThread* thread;
  std::string address;
  bool onLoopThread;
};

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = std::make_unique<TListenSocket>();
    TRemoteHostEvent gone = ClientGoneHook;  // the gate's own ClientGone
    ClientConnectHook = [this](TSocketDispatcherThread* t, TRemoteHostInfo i) {
      Record("connect", t, i);
    };
    ClientDisconnectHook = [this](TSocketDispatcherThread* t, TRemoteHostInfo i) {
      Record("disconnect", t, i);
    };
    ClientGoneHook = [this, gone](TSocketDispatcherThread* t, TRemoteHostInfo i) {
      gone(t, i);  // first, so that a test that saw the report sees the list changed
      Record("gone", t, i);
    };
  }
  void TearDown() override {
    gate.reset();
    ClientConnectHook = ClientDisconnectHook = ClientGoneHook = nullptr;
  }

  void Open() {
    gate->Open();
    ASSERT_TRUE(gate->Active());
  }
  std::unique_ptr<RawPeer> Peer(const std::string& from) {
    return std::make_unique<RawPeer>(gate->LocalPort(), from);
  }

  void Record(const std::string& hook, TSocketDispatcherThread* t, const TRemoteHostInfo& info) {
    {
      std::lock_guard lock(mutex);
      reports.push_back({hook, t, info.Address, std::this_thread::get_id() == loop.Id()});
    }
    changed.notify_all();
  }
  size_t Count(const std::string& hook) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto& r : reports) n += r.hook == hook;
    return n;
  }
  void WaitForCount(const std::string& hook, size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, limit, [&] {
      size_t c = 0;
      for (auto& r : reports) c += r.hook == hook;
      return c >= n;
    })) << "waiting for " << n << " " << hook << " reports";
  }
  // A thread reports its end before it is back in the cache.
  void WaitForIdleThreads(size_t n) {
    for (int i = 0; i < 5000 && gate->Dispatcher().IdleThreadCount() != n; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(gate->Dispatcher().IdleThreadCount(), n);
  }
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex);
    return reports;
  }

  Watchdog watchdog{30s};
  RunLoopThread loop;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Report> reports;
  std::unique_ptr<TListenSocket> gate;
};
