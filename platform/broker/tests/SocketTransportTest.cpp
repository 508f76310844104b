/*
 * Tests the socket transport against a raw peer on loopback. Each case builds a TransportPair: a
 * plain StreamSocket connected to a listener, and a transport wrapped around the accepted end. The
 * peer writes or reads exact bytes while the transport sends blocks and receives them, either
 * waiting or not. Readable polls the transport's wait descriptor, so a non-waiting Receive is
 * tried only once bytes have arrived. Faults in the bytes surface as EBrokerProtocol, and a lost
 * or closed socket as EBrokerConnection.
 */
#include "platform/broker/SocketTransport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "platform/broker/BrokerError.h"
#include "platform/net/testing/LoopbackListener.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A transport on the accepted end and the raw socket of the peer.
struct TransportPair {
  LoopbackListener listener;
  std::shared_ptr<StreamSocket> peer;
  ComPtr<ITransport> transport;
  TransportPair() {
    peer = StreamSocket::Connect("127.0.0.1", listener.Port());
    // The peer connects first so that a pending connection is there when Accept runs on this same
    // thread.
    transport = MakeSocketTransport(listener.Accept());
  }
  void PeerWrite(const Bytes& b) { peer->WriteAll(b.data(), b.size()); }
  // Loops because ReadSome may return fewer bytes than asked; zero means the transport closed its
  // end, and throwing makes a byte comparison fail instead of waiting on.
  Bytes PeerRead(size_t n) {
    Bytes b(n);
    size_t have = 0;
    while (have < n) {
      size_t got = peer->ReadSome(b.data() + have, n - have);
      if (got == 0) throw std::runtime_error("peer saw the end");
      have += got;
    }
    return b;
  }
  // With ms 0 this checks for readiness without waiting, as the end of the partial-block test uses
  // it.
  bool Readable(int ms) {
    pollfd p{transport->WaitEvent(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
};

TEST(SocketTransport, SendsTheKeepAliveAsItsEightBytes) {
  TransportPair t;
  t.transport->Send(NewDataBlock(kCallSignature | kActionNoOperation).get());
  // Signature little-endian in bytes 0 to 3, length in bytes 4 to 7; with an empty payload nothing
  // follows the eight bytes.
  EXPECT_EQ(t.PeerRead(8), (Bytes{0x06, 0xDA, 0, 0, 0, 0, 0, 0}));
  auto block = NewDataBlock(0xDB02);
  block->Payload() = {1, 2, 3};
  t.transport->Send(block.get());
  EXPECT_EQ(t.PeerRead(11), (Bytes{0x02, 0xDB, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
}

TEST(SocketTransport, KeepsAPartialBlockAndNeverReadsPastItsEnd) {
  TransportPair t;
  // Nothing sent yet: a non-waiting receive returns null instead of blocking.
  EXPECT_FALSE(t.transport->Receive(false, 0));
  t.PeerWrite({0x02, 0xDA, 0});
  ASSERT_TRUE(t.Readable(5000));
  EXPECT_FALSE(t.transport->Receive(false, 0));
  // This completes the header with length 2 and adds only the first payload byte 0xAA, so the
  // block is still one byte short.
  t.PeerWrite({0, 2, 0, 0, 0, 0xAA});
  ASSERT_TRUE(t.Readable(5000));
  EXPECT_FALSE(t.transport->Receive(false, 0));
  // The rest of the first block and a whole second one in one write.
  t.PeerWrite({0xBB, 0x06, 0xDA, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(t.Readable(5000));
  auto first = t.transport->Receive(false, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Signature(), 0xDA02u);
  EXPECT_EQ(first->Payload(), (Bytes{0xAA, 0xBB}));
  // The second block is still in the socket: a poll says so.
  EXPECT_TRUE(t.Readable(0));
  auto second = t.transport->Receive(false, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Signature(), 0xDA06u);
  EXPECT_TRUE(second->Payload().empty());
  EXPECT_FALSE(t.Readable(0));
}

TEST(SocketTransport, WaitingReceiveAssemblesALargeBlock) {
  TransportPair t;
  Bytes payload(2 << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
  // The writer runs on its own thread because a 2 MiB write can fill the socket and wait for the
  // reader; the header's length bytes 0, 0, 0x20, 0 give 0x200000, which is 2 << 20.
  auto writer = std::async(std::launch::async, [&] {
    Bytes header{0x02, 0xDB, 0, 0, 0, 0, 0x20, 0};
    t.PeerWrite(header);
    t.PeerWrite(payload);
  });
  auto block = t.transport->Receive(true, 0);
  // get also rethrows anything the writer raised.
  writer.get();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Payload(), payload);
}

struct BadHeader {
  const char* name;
  Bytes bytes;
  const char* message;
};

TEST(SocketTransport, RefusesBadSignaturesAndLengthsBeforeStoringAnything) {
  const BadHeader cases[] = {
      {"no marker", {0x02, 0x00, 0, 0, 0, 0, 0, 0}, "bad block signature 0x00000002"},
      {"other marker", {0x02, 0xDC, 0, 0, 0, 0, 0, 0}, "bad block signature 0x0000DC02"},
      {"upper bits", {0x02, 0xDA, 1, 0, 0, 0, 0, 0}, "bad block signature 0x0001DA02"},
      {"4 GiB length", {0x02, 0xDA, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "block length 4294967295"},
      {"just past the limit", {0x02, 0xDA, 0, 0, 0x01, 0, 0, 0x10}, "block length 268435457"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportPair t;
    t.PeerWrite(c.bytes);
    try {
      // Only the eight header bytes are sent, so the error must come from the header itself; the
      // message is matched by its start.
      t.transport->Receive(true, 0);
      ADD_FAILURE() << "accepted";
    } catch (const EBrokerProtocol& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(SocketTransport, ThePeersEndAndAClosedTransportAreErrors) {
  {
    TransportPair t;
    t.PeerWrite({0x02, 0xDA, 0, 0});  // a truncated header, then the end
    t.peer->Close();
    // A waiting receive that meets the end mid-header raises instead of returning part of a block.
    EXPECT_THROW(t.transport->Receive(true, 0), EBrokerConnection);
  }
  {
    TransportPair t;
    t.peer->Close();
    // The peer's close makes the descriptor readable, so the non-waiting receive does read and
    // then reports the end.
    ASSERT_TRUE(t.Readable(5000));
    EXPECT_THROW(t.transport->Receive(false, 0), EBrokerConnection);
  }
  {
    TransportPair t;
    EXPECT_TRUE(t.transport->Connected());
    EXPECT_GE(t.transport->WaitEvent(), 0);
    // After this the transport has no descriptor to wait on, both directions raise, and the peer
    // reads end-of-stream.
    t.transport->SetConnected(false);
    EXPECT_FALSE(t.transport->Connected());
    EXPECT_EQ(t.transport->WaitEvent(), -1);
    EXPECT_THROW(t.transport->Send(NewDataBlock(0xDA06).get()), EBrokerConnection);
    EXPECT_THROW(t.transport->Receive(false, 0), EBrokerConnection);
    char c;
    EXPECT_EQ(t.peer->ReadSome(&c, 1), 0u);  // the peer sees the close
  }
}

}  // namespace
