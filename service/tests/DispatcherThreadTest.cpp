// The connection thread: keep-alive, Send with the wait flag, its
// ISendDataBlock and the end of a connection on bad input, over real
// loopback sockets through the gate.
#include "service/ListenSocket.h"

#include <sys/socket.h>

#include <future>

#include "service/tests/GateFixture.h"

namespace {

const std::vector<uint8_t> kKeepAliveBytes = {0x06, 0xDA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

using DispatcherThreadTest = GateTest;

TEST_F(DispatcherThreadTest, ASilentClientGetsOneKeepAlivePerInterval) {
  constexpr auto kInterval = 300ms;
  gate->FKeepAliveInterval = kInterval;
  Open();
  gate->AddAddress("127.0.0.1");
  auto peer = Peer("127.0.0.1");
  ASSERT_TRUE(peer->Answers());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peer->Read(8, 5s), kKeepAliveBytes);
    // The i-th keep-alive leaves no earlier than i whole intervals after
    // the server's wait began. Counted from the start rather than from the
    // previous arrival: a late read of one keep-alive on a busy machine
    // makes the gap to the next look short without the server sending early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, i * kInterval - 20ms);
  }
}

TEST_F(DispatcherThreadTest, TrafficAndMessagesRestartTheInterval) {
  constexpr auto kInterval = 500ms;
  gate->FKeepAliveInterval = kInterval;
  Open();
  gate->AddAddress("127.0.0.1");
  auto peer = Peer("127.0.0.1");
  ASSERT_TRUE(peer->Answers());
  WaitForCount("connect", 1);
  auto queue = Reports()[0].thread->MessageQueue();
  ASSERT_TRUE(queue);

  // Blocks from the client, then messages for the thread, each well within
  // the interval: no keep-alive in between.
  for (int i = 0; i < 12; ++i) {
    peer->Send(0xDA06);  // no operation: no reply
    std::this_thread::sleep_for(kInterval / 10);
  }
  std::atomic<int> ran{0};
  for (int i = 0; i < 12; ++i) {
    queue->Post([&ran] { ++ran; });
    std::this_thread::sleep_for(kInterval / 10);
  }
  EXPECT_FALSE(peer->Pending()) << "a keep-alive came while traffic flowed";
  EXPECT_EQ(ran.load(), 12);
  // Silence again: the keep-alive follows.
  EXPECT_EQ(peer->Read(8, 5s), kKeepAliveBytes);
}

TEST_F(DispatcherThreadTest, SendWithTheWaitFlagServesCallsUntilAResultComes) {
  Open();
  gate->AddAddress("127.0.0.1");
  auto peer = Peer("127.0.0.1");
  ASSERT_TRUE(peer->Answers());
  WaitForCount("connect", 1);
  TSocketDispatcherThread* thread = Reports()[0].thread;

  std::promise<uint32_t> returned;
  std::promise<bool> withoutWait;
  thread->MessageQueue()->Post([&] {
    withoutWait.set_value(thread->Send(NewDataBlock(kCallSignature | 0x07).get(), false) == nullptr);
    ComPtr<IDataBlock> result = thread->Send(NewDataBlock(kCallSignature | 0x02).get(), true);
    returned.set_value(result ? result->Signature() : 0);
  });
  EXPECT_TRUE(withoutWait.get_future().get());
  auto sent = peer->ReadBlock();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->signature, 0xDA07u);
  sent = peer->ReadBlock();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->signature, 0xDA02u);

  // While the thread waits, a call of the client's is interpreted (an
  // invoke of an unknown object: answered with an error block), and a
  // no-operation block changes nothing.
  peer->Send(0xDA02, InvokeUnknownObjectPayload());
  auto answer = peer->ReadBlock();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->signature, 0xDB01u);
  peer->Send(0xDA06);
  // The first block with the result marker ends the wait, whatever its action.
  peer->Send(0xDB05);
  auto result = returned.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0xDB05u);
  // Back in the serving loop.
  EXPECT_TRUE(peer->Answers());
}

TEST_F(DispatcherThreadTest, ItsSendDataBlockFreesNothingAndOffersNothingElse) {
  TSocketDispatcherThread thread(nullptr);
  ISendDataBlock* send = &thread;
  void* out = reinterpret_cast<void*>(0x1);
  for (const IID& other : {IID_IUnknown, IID_IDispatch, ITransport::iid, IDataBlock::iid}) {
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(send->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  ASSERT_EQ(send->QueryInterface(ISendDataBlock::iid, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(send));
  EXPECT_EQ(send->AddRef(), 2u);
  EXPECT_EQ(send->Release(), 1u);
  EXPECT_EQ(send->Release(), 0u);  // the object lives on
  EXPECT_EQ(send->AddRef(), 1u);
  send->Release();
}

TEST_F(DispatcherThreadTest, BadInputClosesOnlyItsOwnConnection) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncatedInvoke = InvokeUnknownObjectPayload();
  truncatedInvoke.resize(7);
  std::vector<uint8_t> errorMessage;
  PutLE32(errorMessage, 0x80004005);
  const std::vector<Case> cases = {
      {"bad signature", BlockBytes(0x1234DA02)},
      {"neither call nor result", BlockBytes(0xDC02)},
      {"4 GiB length", BlockBytes(0xDA02, {}, 0xFFFFFFFFu)},
      {"length past the limit", BlockBytes(0xDA02, {}, (256u << 20) + 1)},
      {"unknown action", BlockBytes(0xDA7F)},
      {"truncated invoke", BlockBytes(0xDA02, truncatedInvoke)},
      {"truncated header, then the end", {0x02, 0xDA, 0x00}},
      {"an error block outside a wait", BlockBytes(0xDB01, errorMessage)},
  };
  Open();
  gate->AddAddress("127.0.0.1");
  auto good = Peer("127.0.0.1");
  ASSERT_TRUE(good->Answers());
  size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gate->AddAddress("127.0.0.2");
    auto bad = Peer("127.0.0.2");
    ASSERT_TRUE(bad->Answers());
    bad->Write(c.bytes);
    if (c.bytes.size() < 8) ::shutdown(bad->Socket().Fd(), SHUT_WR);  // our end only
    bool closed = false;
    // An error block may come first; the end must follow.
    for (int i = 0; i < 3 && !closed; ++i) bad->Read(1 << 16, 5s, &closed);
    EXPECT_TRUE(closed);
    WaitForCount("gone", ++ended);
    EXPECT_TRUE(good->Answers());
  }
  EXPECT_EQ(Count("disconnect"), cases.size());
}

}  // namespace
