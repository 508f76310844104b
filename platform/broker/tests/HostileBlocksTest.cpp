// Hostile blocks from one client end only that client's connection: the
// server closes it, and a second connection goes on being served.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/broker/WireCoding.h"
#include "platform/broker/tests/BrokerFixture.h"
#include "platform/com/DispatchCall.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Block(uint32_t signature, const Bytes& payload) {
  Bytes b(8);
  PutLE32(b.data(), signature);
  PutLE32(b.data() + 4, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An invoke of object 99 with one argument whose bytes are given.
Bytes InvokeWith(const Bytes& variant) {
  Bytes p{99, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  p.insert(p.end(), variant.begin(), variant.end());
  return Block(0xDA02, p);
}

Bytes NestedArrays(unsigned levels) {
  Bytes b;
  for (unsigned i = 0; i < levels; ++i) {
    Bytes head{0x0C, 0x20, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    b.insert(b.end(), head.begin(), head.end());
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

struct HostileCase {
  const char* name;
  Bytes bytes;
  bool thenEnd;        // the client ends its stream after the bytes
  const char* reason;  // the start of why the server ended the connection
};

TEST_F(BrokerTest, AHostileBlockEndsOnlyItsOwnConnection) {
  auto good = Connect();
  ComPtr<IDispatch> echo = good->CreateObject("BrokerTest.Echo");
  const HostileCase cases[] = {
      {"bad signature", {0x02, 0x00, 0, 0, 0, 0, 0, 0}, false, "bad block signature"},
      {"4 GiB length", {0x02, 0xDA, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false, "block length 4294967295"},
      {"truncated header", {0x02, 0xDA, 0}, true, ""},
      {"truncated payload", {0x02, 0xDA, 0, 0, 10, 0, 0, 0, 1, 2}, true, ""},
      {"truncated variant", InvokeWith({3, 0, 1}), false, "truncated block"},
      {"over-long variant", InvokeWith({3, 0, 1, 0, 0, 0, 9}), false, "over-long block"},
      {"bounds that overflow", InvokeWith({0x11, 0x20, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 1, 2}), false,
       "array bounds overflow"},
      {"nesting past the limit", InvokeWith(NestedArrays(kMaxVariantNesting + 1)), false, "variant nesting"},
      {"unknown type", InvokeWith({0x0F, 0}), false, "unknown variant type"},
      {"unknown action", Block(0xDA09, {}), false, "unknown action 9"},
      {"result outside a wait", Block(0xDB02, {}), false, "unexpected block"},
      {"error from the peer", Block(0xDA01, {5, 0, 0x04, 0x80, 0, 0, 0, 0, 2, 0, 0, 0, 'n', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       false, "no"},
  };
  size_t ended = 0;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = StreamSocket::Connect("127.0.0.1", Server().Port());
    bad->WriteAll(c.bytes.data(), c.bytes.size());
    if (c.thenEnd) ::shutdown(bad->Fd(), SHUT_WR);
    // The server closes the connection: the client reads its end.
    pollfd p{bad->Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char byte;
    size_t got = 1;
    try {
      got = bad->ReadSome(&byte, 1);
    } catch (const SocketError&) {
      got = 0;  // a reset
    }
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(Server().WaitEnded(++ended));
    EXPECT_EQ(Server().EndReasons().back().rfind(c.reason, 0), 0u) << Server().EndReasons().back();
    // The other connection is served as before.
    EXPECT_EQ(DispatchCall(echo.get(), 2, {OleVariant(int32_t(20)), OleVariant(int32_t(22))}).AsInt(), 42);
  }
  EXPECT_EQ(ServerEchoObjects(), 1);
}

}  // namespace
