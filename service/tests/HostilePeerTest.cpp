// Peers that attack the installed QuarvService over TCP with blocks the
// protocol allows in form: calls nested without end, large blocks left
// unfinished on several connections, trailing bytes. Each ends or refuses
// only what it must, and a second client goes on being served throughout.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/broker/BlockFormat.h"
#include "platform/broker/WireCoding.h"
#include "platform/net/StreamSocket.h"
#include "service/tests/ServiceClient.h"
#include "service/tests/ProcFiles.h"

namespace system_test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Block {
  uint32_t signature = 0;
  Bytes payload;
};

// A peer that speaks raw blocks, so that it can do what the library's own
// client end never would.
class RawPeer {
 public:
  RawPeer(int port, const std::string& from)
      : socket_(StreamSocket::Connect("127.0.0.1", static_cast<uint16_t>(port), from)) {}

  void Send(uint32_t signature, const Bytes& payload) {
    Bytes b(kBlockHeaderSize);
    PutLE32(b.data(), signature);
    PutLE32(b.data() + 4, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    socket_->WriteAll(b.data(), b.size());
  }

  // The next block, releases and keep-alives of the service passed over;
  // nothing when the connection ended or 20 s went by.
  std::optional<Block> Next() {
    for (;;) {
      std::optional<Block> b = ReadBlock();
      if (!b) return b;
      if (b->signature != (kCallSignature | kActionReleaseObject) &&
          b->signature != (kCallSignature | kActionNoOperation)) {
        return b;
      }
    }
  }

  // True when the service has closed the connection within 20 s.
  bool EndedByService() {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{socket_->Fd(), POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      uint8_t buffer[4096];
      try {
        if (socket_->ReadSome(buffer, sizeof buffer) == 0) return true;
      } catch (const SocketError&) {
        return true;  // reset: the service closed with our bytes unread
      }
    }
    return false;
  }

  StreamSocket& Socket() { return *socket_; }

 private:
  bool ReadExactly(uint8_t* p, size_t n) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (n > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd w{socket_->Fd(), POLLIN, 0};
      if (poll(&w, 1, 100) != 1) continue;
      size_t got = 0;
      try {
        got = socket_->ReadSome(p, n);
      } catch (const SocketError&) {
        return false;
      }
      if (got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  std::optional<Block> ReadBlock() {
    uint8_t header[kBlockHeaderSize];
    if (!ReadExactly(header, sizeof header)) return std::nullopt;
    Block b;
    b.signature = GetLE32(header);
    uint32_t length = GetLE32(header + 4);
    if (length > (16u << 20)) return std::nullopt;  // no answer of this test is near that
    b.payload.resize(length);
    if (!ReadExactly(b.payload.data(), length)) return std::nullopt;
    return b;
  }

  std::shared_ptr<StreamSocket> socket_;
};

constexpr const char* kPeerAddress = "127.0.0.2";

Bytes HelloPayload() {
  Bytes p;
  WireWriter w(p);
  w.U32(kHelloMagic);
  w.U32(kProtocolVersion);
  return p;
}

Bytes Utf16Payload(std::u16string_view s) {
  Bytes p;
  WireWriter(p).Utf16(s);
  return p;
}

// Login(UserCode, Password, Ver by reference) with UserCode an object of
// the sender: converting it to a string calls back into the peer.
Bytes LoginWithObject(uint32_t serverObject, uint32_t peerObject) {
  Bytes p;
  WireWriter w(p);
  w.U32(serverObject);
  w.U32(0x12d);  // Login
  w.U32(0);      // lcid
  w.U16(1);      // DISPATCH_METHOD
  w.U32(3);
  w.U32(0);
  w.U16(VT_BYREF | VT_BSTR);  // Ver, the last argument first
  w.Utf16(u"0.0.1");
  w.U16(VT_BSTR);  // Password
  w.Utf16(u"none");
  w.U16(VT_DISPATCH);  // UserCode
  w.U8(1);             // an object of the sender
  w.U32(peerObject);
  return p;
}

// The error block's message.
std::string ErrorMessage(const Block& b) {
  WireReader r(b.payload);
  r.U32("error");
  r.U32("error");
  return r.Utf8("error");
}

// The stack pointer of each thread of a process that waits in a system
// call, for the stack figure the nesting test prints.
// Threads that are running have none: it waits a moment for all to wait.
std::map<std::string, unsigned long long> StackPointers(pid_t pid) {
  std::map<std::string, unsigned long long> out;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.clear();
    bool all = true;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(e.path() / "syscall");
      std::vector<std::string> fields;
      std::string f;
      while (in >> f) fields.push_back(f);
      if (fields.size() == 9) {
        out[e.path().filename().string()] = std::stoull(fields[7], nullptr, 16);
      } else {
        all = false;
      }
    }
    if (all) break;
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

using proc_files::FindTcp;
using proc_files::RssKiB;
using proc_files::TcpEntry;

class HostilePeerTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    InstalledServiceTest::SetUp();
    system_->MakeDatabaseAndRegister();
  }
  void TearDown() override {
    InstalledServiceTest::TearDown();
    CoUninitialize();
  }
  void Start(const std::string& extraSettings = {}) {
    InstalledServiceTest::Start(extraSettings);
    if (HasFatalFailure()) return;
    second_ = std::make_unique<TSocketConnection>("127.0.0.1", static_cast<uint16_t>(serverPort_));
  }
  // The second client's call over its own connection.
  bool SecondAnswers() {
    try {
      return !second_->GetServerList().empty();
    } catch (const std::exception&) {
      return false;
    }
  }
  void Stop() {
    second_.reset();
    StopWithStatusZero();
  }
  // A raw peer from 127.0.0.2, announced and admitted: the gate forgets an
  // address whenever one of its connections ends. Null after 20 s.
  std::unique_ptr<RawPeer> Admitted() {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      SendDatagram(kPeerAddress, certPort_, "IIS");
      try {
        auto peer = std::make_unique<RawPeer>(serverPort_, kPeerAddress);
        peer->Send(kCallSignature | kActionHello, HelloPayload());
        std::optional<Block> b = peer->Next();
        if (b && b->signature == (kResultSignature | kActionHello)) return peer;
      } catch (const SocketError&) {
      }
      std::this_thread::sleep_for(20ms);
    }
    return nullptr;
  }
  uint32_t CreatePellServer(RawPeer& peer) {
    peer.Send(kCallSignature | kActionCreateObject, Utf16Payload(u"Pellsrv.PellServer"));
    std::optional<Block> b = peer.Next();
    if (!b || b->signature != (kResultSignature | kActionCreateObject) || b->payload.size() != 4) return 0;
    return GetLE32(b->payload.data());
  }

  std::unique_ptr<TSocketConnection> second_;
};

TEST_F(HostilePeerTest, CallsNestedPastTheLimitAreAnsweredAndTheConnectionGoesOn) {
  Start();
  ASSERT_TRUE(SecondAnswers());
  auto admitted = Admitted();
  ASSERT_TRUE(admitted);
  RawPeer& peer = *admitted;
  uint32_t server = CreatePellServer(peer);
  ASSERT_NE(server, 0u) << Output();

  // Every call back into our object is answered with another Login: the
  // service nests one wait deeper each time, until the limit refuses.
  uint32_t object = 1;
  peer.Send(kCallSignature | kActionInvoke, LoginWithObject(server, object));
  unsigned callbacks = 0;
  std::optional<Block> b;
  std::map<std::string, unsigned long long> firstLevel;
  for (;;) {
    b = peer.Next();
    ASSERT_TRUE(b) << "the connection ended after " << callbacks << " callbacks\n" << Output();
    if (b->signature != (kCallSignature | kActionInvoke)) break;
    ASSERT_GE(b->payload.size(), 4u);
    EXPECT_EQ(GetLE32(b->payload.data()), object) << "a callback into another object";
    ++callbacks;
    ASSERT_LE(callbacks, kMaxCallNesting) << "nesting goes past the limit";
    if (callbacks == 1) firstLevel = StackPointers(service_->Pid());
    if (callbacks == kMaxCallNesting) {
      // The connection thread is the one whose stack grew the most.
      unsigned long long grown = 0;
      for (const auto& [tid, sp] : StackPointers(service_->Pid())) {
        auto at = firstLevel.find(tid);
        if (at != firstLevel.end() && at->second > sp) grown = std::max(grown, at->second - sp);
      }
      std::printf("stack of the connection thread: %llu KiB for %u nested levels, %llu bytes a level\n",
                  grown / 1024, kMaxCallNesting - 1, grown / (kMaxCallNesting - 1));
    }
    peer.Send(kCallSignature | kActionInvoke, LoginWithObject(server, ++object));
  }
  EXPECT_EQ(callbacks, kMaxCallNesting);
  ASSERT_EQ(b->signature, kResultSignature | kActionError);
  const std::string refusal = "More than " + std::to_string(kMaxCallNesting) + " calls nested";
  EXPECT_NE(ErrorMessage(*b).find(refusal), std::string::npos) << ErrorMessage(*b);
  EXPECT_TRUE(SecondAnswers()) << "the second client is not served while the first nests";

  // At the limit every further call is refused the same way, and the
  // connection is still in step.
  peer.Send(kCallSignature | kActionInvoke, LoginWithObject(server, ++object));
  b = peer.Next();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->signature, kResultSignature | kActionError);
  EXPECT_NE(ErrorMessage(*b).find(refusal), std::string::npos) << ErrorMessage(*b);

  // Answering the waiting callbacks unwinds every Login, innermost first;
  // each fails on the unknown user, and the waits all end.
  for (unsigned level = callbacks; level > 0; --level) {
    Bytes value;
    WireWriter w(value);
    w.U16(VT_BSTR);
    w.Utf16(u"nobody");
    w.U32(0);  // nothing written back
    peer.Send(kResultSignature | kActionInvoke, value);
    b = peer.Next();
    ASSERT_TRUE(b) << "no answer to the Login of level " << level;
    EXPECT_TRUE(b->signature == (kResultSignature | kActionError) ||
                b->signature == (kResultSignature | kActionInvoke))
        << Hex32(b->signature);
  }
  // Served at the top again: a hello is answered.
  peer.Send(kCallSignature | kActionHello, HelloPayload());
  b = peer.Next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->signature, kResultSignature | kActionHello);
  EXPECT_TRUE(SecondAnswers());
  ASSERT_TRUE(service_->Running()) << Output();
  Stop();
}

TEST_F(HostilePeerTest, UnfinishedBlocksAreBoundAcrossConnectionsAndGiveTheirMemoryBack) {
  // 24 MiB for all connections: two peers holding 10 MiB each fit, a third
  // passes the bound.
  Start("UnfinishedBlocksMB=24\n");
  ASSERT_TRUE(SecondAnswers());
  const uint32_t declared = 200u << 20;
  const Bytes piece(1 << 20, 0x5A);
  // Writes a header that declares `declared` bytes and `mib` MiB of them.
  auto sendPart = [&](RawPeer& peer, unsigned mib) {
    Bytes header(kBlockHeaderSize);
    PutLE32(header.data(), kCallSignature | kActionInvoke);
    PutLE32(header.data() + 4, declared);
    peer.Socket().WriteAll(header.data(), header.size());
    for (unsigned i = 0; i < mib; ++i) peer.Socket().WriteAll(piece.data(), piece.size());
  };
  // Waits until the service has read every byte the peer sent.
  auto consumed = [&](RawPeer& peer) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      int unsent = 0;
      ioctl(peer.Socket().Fd(), SIOCOUTQ, &unsent);
      auto server = FindTcp(serverPort_, peer.Socket().LocalPort());
      if (unsent == 0 && server && server->rxQueue == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // Waits until the service has closed its end of a connection we closed.
  auto closedByService = [&](int clientPort) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      auto server = FindTcp(serverPort_, clientPort);
      if (!server || (server->state != 1 && server->state != 8)) return true;  // not ESTABLISHED, CLOSE_WAIT
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  const long before = RssKiB(service_->Pid());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < 2; ++i) {
      holders.push_back(Admitted());
      ASSERT_TRUE(holders.back());
      sendPart(*holders.back(), 10);
      ASSERT_TRUE(consumed(*holders.back())) << "the service did not read the bytes of peer " << i;
    }
    const long during = RssKiB(service_->Pid());
    EXPECT_TRUE(SecondAnswers());

    auto admitted = Admitted();
    ASSERT_TRUE(admitted);
    RawPeer& third = *admitted;
    try {
      sendPart(third, 10);
    } catch (const SocketError&) {
      // closed while we wrote: what the test waits for below
    }
    EXPECT_TRUE(third.EndedByService()) << "the connection past the bound stays open";
    EXPECT_TRUE(SecondAnswers());
    // Those within the bound are kept: more of their blocks is taken.
    for (auto& h : holders) {
      h->Socket().WriteAll(piece.data(), 1024);
      EXPECT_TRUE(consumed(*h));
      EXPECT_TRUE(FindTcp(serverPort_, h->Socket().LocalPort()).value_or(TcpEntry{}).state == 1);
    }

    std::vector<int> ports;
    for (auto& h : holders) ports.push_back(h->Socket().LocalPort());
    holders.clear();
    for (int p : ports) ASSERT_TRUE(closedByService(p));
    const long after = RssKiB(service_->Pid());
    std::printf("round %d: RSS %ld KiB before, %ld KiB with 2 x 10 MiB unfinished, %ld KiB after they closed\n",
                round, before, during, after);
    // The second round finds the bound as free as the first: what the
    // closed connections held was given back to it.
  }
  EXPECT_TRUE(SecondAnswers());
  ASSERT_TRUE(service_->Running()) << Output();
  Stop();
}

TEST_F(HostilePeerTest, TrailingBytesEndTheConnection) {
  Start();
  ASSERT_TRUE(SecondAnswers());
  const Bytes hello = HelloPayload();
  Bytes helloAndOne = hello;
  helloAndOne.push_back(0);
  struct Case {
    const char* name;
    uint32_t signature;
    Bytes payload;
    bool refused;
  };
  const Case cases[] = {
      {"no-op", kCallSignature | kActionNoOperation, {}, false},
      {"no-op and 1 byte", kCallSignature | kActionNoOperation, {0}, true},
      {"no-op and 64 KiB", kCallSignature | kActionNoOperation, Bytes(64 * 1024, 0), true},
      {"hello", kCallSignature | kActionHello, hello, false},
      {"hello and 1 byte", kCallSignature | kActionHello, helloAndOne, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto admitted = Admitted();
    ASSERT_TRUE(admitted);
    RawPeer& peer = *admitted;
    try {
      peer.Send(c.signature, c.payload);
      // A hello after it: answered only while the connection goes on.
      peer.Send(kCallSignature | kActionHello, hello);
    } catch (const SocketError&) {
      // closed already: what a refused case waits for below
    }
    if (c.refused) {
      EXPECT_TRUE(peer.EndedByService());
    } else {
      std::optional<Block> b = peer.Next();
      ASSERT_TRUE(b);
      EXPECT_EQ(b->signature, kResultSignature | kActionHello);
      if (c.signature == (kCallSignature | kActionHello)) {
        b = peer.Next();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->signature, kResultSignature | kActionHello);
      }
    }
    EXPECT_TRUE(SecondAnswers());
  }
  Stop();
}

}  // namespace
}  // namespace system_test
