// Large blocks through the socket transport: received in chunks as the
// bytes come, whole and identical once complete, and held under the bound
// that all transports of the process share.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/broker/BrokerError.h"
#include "platform/broker/SocketTransport.h"
#include "platform/broker/WireCoding.h"
#include "platform/net/testing/LoopbackListener.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TransportPair {
  LoopbackListener listener;
  std::shared_ptr<StreamSocket> peer;
  ComPtr<ITransport> transport;
  TransportPair() {
    peer = StreamSocket::Connect("127.0.0.1", listener.Port());
    transport = MakeSocketTransport(listener.Accept());
  }
  void Header(uint32_t signature, uint32_t length) {
    uint8_t h[kBlockHeaderSize];
    PutLE32(h, signature);
    PutLE32(h + 4, length);
    peer->WriteAll(h, sizeof h);
  }
  // The peer writes n bytes on a thread of its own while the transport
  // receives without waiting, until the writer is done and nothing is left
  // to read: the whole block when it came, else null. A failing receive is
  // raised once the writer has ended (it sees the closed socket).
  ComPtr<IDataBlock> Feed(const uint8_t* p, size_t n) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      try {
        peer->WriteAll(p, n);
      } catch (const SocketError&) {
      }
      done = true;
    });
    ComPtr<IDataBlock> block;
    std::exception_ptr failure;
    try {
      for (;;) {
        pollfd w{transport->WaitEvent(), POLLIN, 0};
        int ready = poll(&w, 1, 20);
        if (ready == 1) {
          if ((block = transport->Receive(false, 0))) break;
        } else if (done) {
          break;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    writer.join();
    if (failure) std::rethrow_exception(failure);
    return block;
  }
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  return b;
}

// Restores the default bound whatever a test set.
struct LimitScope {
  explicit LimitScope(size_t bytes) { SetUnfinishedBlockLimit(bytes); }
  ~LimitScope() { SetUnfinishedBlockLimit(kDefaultUnfinishedBlockLimit); }
};

TEST(LargeBlock, ArrivesWholeAcrossChunksInPiecesOfAnySize) {
  // Lengths around the small-block edge and the chunk size, pieces that
  // cut chunks anywhere.
  const size_t lengths[] = {kReceiveChunk, kReceiveChunk + 1, kLargeBlockChunk - 1, kLargeBlockChunk,
                            3 * kLargeBlockChunk + 12345};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    TransportPair t;
    Bytes data = Pattern(length);
    t.Header(0xDB02, static_cast<uint32_t>(length));
    size_t sent = 0;
    size_t piece = 1;
    ComPtr<IDataBlock> got;
    while (sent < length) {
      size_t n = std::min(piece, length - sent);
      got = t.Feed(data.data() + sent, n);
      sent += n;
      piece = piece * 3 + 1001;
      if (sent < length) {
        ASSERT_FALSE(got) << "a block returned before its last byte";
        if (length > kReceiveChunk) {
          EXPECT_GT(UnfinishedBlockBytes(), 0u);
        }
      }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Signature(), 0xDB02u);
    EXPECT_TRUE(got->Payload() == data) << "the payload differs from the bytes sent";
    EXPECT_EQ(UnfinishedBlockBytes(), 0u);
  }
}

TEST(LargeBlock, HoldsOnlyWhatArrivedNotWhatTheHeaderClaims) {
  TransportPair t;
  t.Header(0xDA02, kMaxPayload);
  Bytes part = Pattern(2 * kLargeBlockChunk + 10);
  EXPECT_FALSE(t.Feed(part.data(), part.size()));
  // Three chunks hold the bytes; a fourth may wait for the next ones.
  EXPECT_GE(UnfinishedBlockBytes(), 3 * kLargeBlockChunk);
  EXPECT_LE(UnfinishedBlockBytes(), 4 * kLargeBlockChunk);
  // The transport going gives them back.
  t.transport = nullptr;
  EXPECT_EQ(UnfinishedBlockBytes(), 0u);
}

TEST(LargeBlock, TheConnectionThatWouldPassTheBoundIsClosedAndOthersGoOn) {
  LimitScope limit(6 * kLargeBlockChunk);
  TransportPair first, second, third;
  Bytes data = Pattern(8 * kLargeBlockChunk);
  const size_t firstLength = 5 * kLargeBlockChunk;
  first.Header(0xDA02, static_cast<uint32_t>(firstLength));
  EXPECT_FALSE(first.Feed(data.data(), 3 * kLargeBlockChunk));
  const size_t held = UnfinishedBlockBytes();
  EXPECT_GE(held, 3 * kLargeBlockChunk);
  EXPECT_LE(held, 4 * kLargeBlockChunk);

  // The second needs more than what is left: it is closed, and what it
  // held is given back at once.
  second.Header(0xDA02, static_cast<uint32_t>(data.size()));
  EXPECT_THROW(second.Feed(data.data(), data.size()), EBrokerConnection);
  EXPECT_FALSE(second.transport->Connected());
  EXPECT_EQ(UnfinishedBlockBytes(), held);
  uint8_t byte;
  size_t got = 1;
  try {
    got = second.peer->ReadSome(&byte, 1);
  } catch (const SocketError&) {
    got = 0;
  }
  EXPECT_EQ(got, 0u) << "the peer past the bound does not see its connection end";

  // A transport closed mid-block gives its chunks back too.
  third.Header(0xDA02, static_cast<uint32_t>(2 * kLargeBlockChunk));
  EXPECT_FALSE(third.Feed(data.data(), kLargeBlockChunk / 2));
  EXPECT_GT(UnfinishedBlockBytes(), held);
  third.transport->SetConnected(false);
  EXPECT_EQ(UnfinishedBlockBytes(), held);

  // The first goes on and finishes, whole.
  ComPtr<IDataBlock> block = first.Feed(data.data() + 3 * kLargeBlockChunk, firstLength - 3 * kLargeBlockChunk);
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->Payload() == Bytes(data.begin(), data.begin() + firstLength));
  EXPECT_EQ(UnfinishedBlockBytes(), 0u);
}

TEST(LargeBlock, ABlockWithinTheBoundFinishesWhileAnotherWaits) {
  LimitScope limit(6 * kLargeBlockChunk);
  TransportPair first, second;
  Bytes data = Pattern(3 * kLargeBlockChunk);
  first.Header(0xDA02, static_cast<uint32_t>(data.size()));
  EXPECT_FALSE(first.Feed(data.data(), kLargeBlockChunk));
  second.Header(0xDB02, static_cast<uint32_t>(data.size()));
  ComPtr<IDataBlock> b = second.Feed(data.data(), data.size());
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Payload() == data);
  b = first.Feed(data.data() + kLargeBlockChunk, data.size() - kLargeBlockChunk);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Payload() == data);
  EXPECT_EQ(UnfinishedBlockBytes(), 0u);
}

}  // namespace
