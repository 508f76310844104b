// The byte examples of the client author's documents, sent as they stand
// to the installed QuarvService over real sockets and compared with what
// comes back, so that the documents and the server cannot drift apart.
//
// A fenced block whose info string begins with "wire" is an exchange:
//   send  HEX...     bytes the client sends
//   reply HEX...     the block the server answers with
//   closed           the server ends the connection without a byte
// Lines that begin with blanks continue the line above; "--" starts a
// comment; <NAME> stands for an object id (u32) that a reply gives and
// later blocks use, and "..." in a reply for bytes that vary (a compressed
// result), which "packet=NAME" in the info string compares, inflated, with
// that packet block of docs/data-packet.md. The info string's second word
// says where it runs: "hello" (the exchange that opens every admitted
// connection), "session" (one connection for all such blocks, in
// document order), "alone" (a fresh admitted connection of its own) and
// "refused" (a connection from an address nobody announced). "packet NAME" blocks hold the bytes of a
// data packet, "sql NAME" blocks the statements an administrator runs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/tests/ServiceClient.h"

namespace system_test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Token {
  bool placeholder = false;
  bool rest = false;
  uint8_t byte = 0;
  std::string name;
};

struct WireLine {
  enum Kind { Send, Reply, Closed } kind = Send;
  std::vector<Token> tokens;
  int number = 0;  // line in the markdown file
};

struct Fenced {
  std::string file;
  int line = 0;  // of the opening fence
  std::vector<std::string> info;
  std::vector<std::pair<int, std::string>> body;
  std::string Where() const { return file + ":" + std::to_string(line); }
};

std::string DocPath(const std::string& name) { return std::string(QUARV_SOURCE_DIR) + "/docs/" + name; }

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<Fenced> FencedBlocks(const std::string& name) {
  std::ifstream in(DocPath(name));
  EXPECT_TRUE(in) << "cannot read " << DocPath(name);
  std::vector<Fenced> blocks;
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (inside) {
        inside = false;
      } else {
        inside = true;
        blocks.push_back(Fenced{name, number, Words(line.substr(3)), {}});
      }
      continue;
    }
    if (inside) blocks.back().body.emplace_back(number, line);
  }
  EXPECT_FALSE(inside) << name << ": a fenced block is not closed";
  return blocks;
}

const Fenced* FindBlock(const std::vector<Fenced>& blocks, const std::string& kind, const std::string& name) {
  for (const auto& b : blocks) {
    if (b.info.size() >= 2 && b.info[0] == kind && b.info[1] == name) return &b;
  }
  return nullptr;
}

bool IsHexPair(const std::string& w) {
  return w.size() == 2 && std::all_of(w.begin(), w.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

// The tokens of one line, without its comment; a word that is neither a
// byte nor a placeholder fails the test, so a typing error cannot pass as
// a comment.
std::vector<Token> LineTokens(const std::string& where, std::vector<std::string> words) {
  std::vector<Token> tokens;
  for (const auto& w : words) {
    Token t;
    if (IsHexPair(w)) {
      t.byte = static_cast<uint8_t>(std::stoi(w, nullptr, 16));
    } else if (w == "...") {
      t.rest = true;
    } else if (w.size() > 2 && w.front() == '<' && w.back() == '>') {
      t.placeholder = true;
      t.name = w.substr(1, w.size() - 2);
    } else {
      ADD_FAILURE() << where << ": \"" << w << "\" is neither a byte nor a placeholder";
      continue;
    }
    tokens.push_back(t);
  }
  return tokens;
}

std::string WithoutComment(const std::string& line) {
  auto at = line.find("--");
  return at == std::string::npos ? line : line.substr(0, at);
}

std::vector<WireLine> WireLines(const Fenced& block) {
  std::vector<WireLine> lines;
  for (const auto& [number, raw] : block.body) {
    const std::string where = block.file + ":" + std::to_string(number);
    const std::string text = WithoutComment(raw);
    std::vector<std::string> words = Words(text);
    if (words.empty()) continue;
    const bool continuation = text[0] == ' ' || text[0] == '\t';
    if (continuation) {
      if (lines.empty() || lines.back().kind == WireLine::Closed) {
        ADD_FAILURE() << where << ": a continuation without a send or reply line";
        continue;
      }
      auto more = LineTokens(where, words);
      lines.back().tokens.insert(lines.back().tokens.end(), more.begin(), more.end());
      continue;
    }
    WireLine l;
    l.number = number;
    if (words[0] == "send") {
      l.kind = WireLine::Send;
    } else if (words[0] == "reply") {
      l.kind = WireLine::Reply;
    } else if (words[0] == "closed" && words.size() == 1) {
      l.kind = WireLine::Closed;
    } else {
      ADD_FAILURE() << where << ": a line begins with \"" << words[0] << "\"";
      continue;
    }
    words.erase(words.begin());
    l.tokens = LineTokens(where, words);
    lines.push_back(l);
  }
  return lines;
}

// The bytes of a "packet" block: every line is bytes and a comment.
Bytes PacketBytes(const Fenced& block) {
  Bytes out;
  for (const auto& [number, raw] : block.body) {
    for (const Token& t : LineTokens(block.file + ":" + std::to_string(number), Words(WithoutComment(raw)))) {
      if (t.placeholder || t.rest) {
        ADD_FAILURE() << block.Where() << ": a placeholder in a packet";
        continue;
      }
      out.push_back(t.byte);
    }
  }
  return out;
}

uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  return s;
}

// One TCP connection to the service, read block by block.
class Peer {
 public:
  // Connects from the local address from (bound, so the service sees it).
  Peer(const std::string& from, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Fail("bind " + from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail("connect");
  }
  // Connects to address:port without binding: the system picks the source.
  Peer(int port, const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail("connect");
  }
  ~Peer() { close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;  // the reply or the end shows what happened
      done += static_cast<size_t>(n);
    }
  }

  // The next whole block; nothing when the connection ended (end of file
  // or a reset) or nothing came within the limit. Bytes() tells how many
  // bytes ever arrived.
  std::optional<Bytes> ReadBlock(std::chrono::seconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    Bytes block;
    if (!ReadExact(block, 8, until)) return std::nullopt;
    uint32_t n = GetLE32(block.data() + 4);
    if (n > (16u << 20)) return std::nullopt;  // no example is near this
    if (!ReadExact(block, n, until)) return std::nullopt;
    return block;
  }
  // True when the connection ends before the limit without one more byte.
  bool EndsWithoutAByte(std::chrono::seconds limit = 20s) {
    uint64_t before = received_;
    Bytes sink;
    bool ended = !ReadExact(sink, 1, std::chrono::steady_clock::now() + limit) && ended_;
    return ended && received_ == before;
  }
  bool Ended() const { return ended_; }
  uint64_t Received() const { return received_; }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    int code = errno;
    close(fd_);
    throw std::runtime_error(what + ": " + std::strerror(code));
  }
  bool ReadExact(Bytes& out, size_t n, std::chrono::steady_clock::time_point until) {
    size_t start = out.size();
    out.resize(start + n);
    size_t done = 0;
    while (done < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t got = recv(fd_, out.data() + start + done, n - done, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        ended_ = true;
        return false;
      }
      done += static_cast<size_t>(got);
      received_ += static_cast<uint64_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  bool ended_ = false;
  uint64_t received_ = 0;
};

bool IsKeepAlive(const Bytes& block) {
  static const Bytes keepAlive = {0x06, 0xDA, 0, 0, 0, 0, 0, 0};
  return block == keepAlive;
}

class ProtocolExamplesTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    InstalledServiceTest::SetUp();
    protocol_ = FencedBlocks("broker-protocol.md");
    packets_ = FencedBlocks("data-packet.md");
    for (const auto& b : protocol_) {
      if (b.info.size() >= 2 && b.info[0] == "wire" && b.info[1] == "hello") hello_ = WireLines(b);
    }
  }
  void Stop() { StopWithStatusZero(); }

  // The bytes of a send line; every placeholder must be known by then.
  Bytes Substituted(const WireLine& l, const std::string& where) {
    Bytes out;
    for (const Token& t : l.tokens) {
      if (t.rest) {
        ADD_FAILURE() << where << ": \"...\" in a send line";
        continue;
      }
      if (!t.placeholder) {
        out.push_back(t.byte);
        continue;
      }
      auto it = ids_.find(t.name);
      if (it == ids_.end()) {
        ADD_FAILURE() << where << ": <" << t.name << "> is sent before a reply gave it";
        PutLE32(out, 0);
      } else {
        PutLE32(out, it->second);
      }
    }
    return out;
  }

  // Compares a reply with the expected line, taking unknown placeholders
  // from it.
  bool Matches(const WireLine& l, const Bytes& got, std::string& why) {
    size_t at = 0;
    std::map<std::string, uint32_t> bound;
    for (size_t i = 0; i < l.tokens.size(); ++i) {
      const Token& t = l.tokens[i];
      if (t.rest) {
        size_t after = 0;
        for (size_t j = i + 1; j < l.tokens.size(); ++j) after += l.tokens[j].placeholder ? 4 : 1;
        if (at + after > got.size()) {
          why = "too short for what follows \"...\"";
          return false;
        }
        rest_.assign(got.begin() + static_cast<std::ptrdiff_t>(at), got.end() - static_cast<std::ptrdiff_t>(after));
        at = got.size() - after;
        continue;
      }
      if (!t.placeholder) {
        if (at >= got.size() || got[at] != t.byte) {
          why = "differs at byte " + std::to_string(at);
          return false;
        }
        ++at;
        continue;
      }
      if (at + 4 > got.size()) {
        why = "too short for <" + t.name + ">";
        return false;
      }
      uint32_t v = GetLE32(got.data() + at);
      at += 4;
      auto known = ids_.find(t.name);
      if (known != ids_.end() && known->second != v) {
        why = "<" + t.name + "> is " + std::to_string(v) + ", was " + std::to_string(known->second);
        return false;
      }
      bound[t.name] = v;
    }
    if (at != got.size()) {
      why = "the reply has " + std::to_string(got.size()) + " bytes, the example " + std::to_string(at);
      return false;
    }
    ids_.insert(bound.begin(), bound.end());
    return true;
  }

  // Runs the lines of one block on a connection.
  void Run(Peer& peer, const std::vector<WireLine>& lines, const std::string& file) {
    for (const WireLine& l : lines) {
      const std::string where = file + ":" + std::to_string(l.number);
      switch (l.kind) {
        case WireLine::Send:
          peer.Send(Substituted(l, where));
          break;
        case WireLine::Reply: {
          const bool expectKeepAlive = l.tokens.size() == 8 && !l.tokens[0].placeholder && l.tokens[0].byte == 0x06;
          std::optional<Bytes> got;
          // A client waiting for a result skips the keep-alive; the one
          // example of it waits out the interval.
          do {
            got = peer.ReadBlock(expectKeepAlive ? 90s : 20s);
          } while (got && !expectKeepAlive && IsKeepAlive(*got));
          ASSERT_TRUE(got) << where << ": no reply (the connection " << (peer.Ended() ? "ended" : "stayed silent")
                           << ")";
          std::string why;
          EXPECT_TRUE(Matches(l, *got, why)) << where << ": " << why << "\n  got " << Hex(*got);
          break;
        }
        case WireLine::Closed:
          EXPECT_TRUE(peer.EndsWithoutAByte()) << where << ": the connection did not end without a byte";
          break;
      }
    }
  }

  // A connection the service admitted, as the documents tell a client to
  // make one: announce, connect, and when the connection ends before the
  // hello's answer, announce again and retry. The hello example is the
  // first exchange of every such connection.
  std::unique_ptr<Peer> Admitted(const std::string& from = "127.0.0.1") {
    EXPECT_EQ(hello_.size(), 2u) << "the hello example is a send and a reply";
    if (hello_.size() != 2) return nullptr;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      SendDatagram(from, certPort_, "IIS");
      auto peer = std::make_unique<Peer>(from, serverPort_);
      peer->Send(Substituted(hello_[0], "hello"));
      std::optional<Bytes> got = peer->ReadBlock(5s);
      if (!got) {
        EXPECT_EQ(peer->Received(), 0u) << "a refused connection sent bytes";
        std::this_thread::sleep_for(50ms);
        continue;
      }
      std::string why;
      EXPECT_TRUE(Matches(hello_[1], *got, why)) << "hello: " << why << "\n  got " << Hex(*got);
      return peer;
    }
    ADD_FAILURE() << "no connection from " << from << " was admitted within 20 s";
    return nullptr;
  }

  // Every wire block of a file, in order, on the session connection.
  void RunWireBlocks(const std::vector<Fenced>& blocks, std::unique_ptr<Peer>& session, int& count) {
    for (const Fenced& b : blocks) {
      if (b.info.empty() || b.info[0] != "wire") continue;
      ASSERT_GE(b.info.size(), 2u) << b.Where() << ": a wire block without its place";
      const std::string& place = b.info[1];
      SCOPED_TRACE(b.Where());
      std::vector<WireLine> lines = WireLines(b);
      ++count;
      if (place == "hello") continue;  // opens every admitted connection
      if (place == "session") {
        if (!session) session = Admitted();
        ASSERT_TRUE(session);
        rest_.clear();
        Run(*session, lines, b.file);
        if (b.info.size() >= 3 && b.info[2].rfind("packet=", 0) == 0) ComparePacket(b, b.info[2].substr(7));
      } else if (place == "alone") {
        auto alone = Admitted();
        ASSERT_TRUE(alone);
        Run(*alone, lines, b.file);
      } else if (place == "refused") {
        Peer stranger("127.0.0.2", serverPort_);
        Run(stranger, lines, b.file);
      } else {
        ADD_FAILURE() << "unknown place \"" << place << "\"";
      }
    }
  }

  // The bytes a "..." stood for are a compressed packet (its length, then
  // a zlib stream); inflated, they are the named packet block.
  void ComparePacket(const Fenced& b, const std::string& name) {
    const Fenced* expected = FindBlock(packets_, "packet", name);
    ASSERT_TRUE(expected) << b.Where() << ": data-packet.md has no packet " << name;
    ASSERT_GE(rest_.size(), 4u) << b.Where() << ": no compressed packet in the reply";
    uLongf size = GetLE32(rest_.data());
    ASSERT_LT(size, 1u << 20);
    Bytes inflated(size);
    ASSERT_EQ(uncompress(inflated.data(), &size, rest_.data() + 4, rest_.size() - 4), Z_OK) << b.Where();
    inflated.resize(size);
    EXPECT_EQ(Hex(inflated), Hex(PacketBytes(*expected))) << b.Where() << ": the packet differs from " << name;
  }

  // The rows of a query, read by the administrator's tool, one string of
  // the words of each line.
  std::vector<std::string> Rows(const std::string& query) {
    std::string script = system_->Prefix() + "/read.sql";
    std::ofstream(script, std::ios::trunc) << "set heading off;\n" << query << "\n";
    ToolRun isql = Shell("env FIREBIRD=" + Quoted(system_->App() + "/DB") + " isql-fb -q -u SYSDBA -i " +
                         Quoted(script) + " " + Quoted(system_->App() + "/DB/DB.FDB"));
    EXPECT_EQ(isql.status, 0) << isql.output;
    std::vector<std::string> rows;
    std::istringstream lines(isql.output);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> words = Words(line);
      if (words.empty()) continue;
      std::string row;
      for (const auto& w : words) row += (row.empty() ? "" : " ") + w;
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<Fenced> protocol_;
  std::vector<WireLine> hello_;
  std::vector<Fenced> packets_;
  std::map<std::string, uint32_t> ids_;
  Bytes rest_;  // what the last "..." stood for
};

// The compressed packet a client writes for a delta: its length, then a
// zlib stream of it, here the stored form that zlib's level 0 writes.
Bytes StoredPacket(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes stream(size);
  EXPECT_EQ(compress2(stream.data(), &size, raw.data(), raw.size(), 0), Z_OK);
  stream.resize(size);
  Bytes out;
  PutLE32(out, static_cast<uint32_t>(raw.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The bytes of every send line of the wire blocks of a file.
std::vector<Bytes> SentBytes(const std::vector<Fenced>& blocks) {
  std::vector<Bytes> sent;
  for (const Fenced& b : blocks) {
    if (b.info.empty() || b.info[0] != "wire") continue;
    for (const WireLine& l : WireLines(b)) {
      if (l.kind != WireLine::Send) continue;
      Bytes bytes;
      for (const Token& t : l.tokens) {
        if (t.placeholder) {
          bytes.insert(bytes.end(), {0, 0, 0, 0});
        } else if (!t.rest) {
          bytes.push_back(t.byte);
        }
      }
      sent.push_back(bytes);
    }
  }
  return sent;
}

bool SomeSendHolds(const std::vector<Bytes>& sent, const Bytes& part) {
  for (const Bytes& s : sent) {
    if (std::search(s.begin(), s.end(), part.begin(), part.end()) != s.end()) return true;
  }
  return false;
}

TEST_F(ProtocolExamplesTest, EveryExampleAnswersAsTheDocumentsShowAndTheDatabaseHoldsTheDelta) {
  std::vector<Fenced> server = FencedBlocks("server.md");
  const std::vector<Fenced>& packets = packets_;

  // The packets of the documents are the ones the examples send.
  const Fenced* worked = FindBlock(packets, "packet", "worked-delta");
  ASSERT_TRUE(worked) << "data-packet.md has no worked delta";
  EXPECT_TRUE(SomeSendHolds(SentBytes(protocol_), StoredPacket(PacketBytes(*worked))))
      << "no example of broker-protocol.md sends the worked delta of data-packet.md";
  const Fenced* refused = FindBlock(server, "packet", "refused-delete");
  ASSERT_TRUE(refused) << "server.md has no delta for the reference check";
  EXPECT_TRUE(SomeSendHolds(SentBytes(server), StoredPacket(PacketBytes(*refused))))
      << "no example of server.md sends the reference check's delta";

  // The demo database with the referencing table the walk-through adds.
  system_->MakeDatabaseAndRegister();
  const Fenced* sql = FindBlock(server, "sql", "reference-table");
  ASSERT_TRUE(sql) << "server.md has no referencing table";
  std::string script = system_->Prefix() + "/reference.sql";
  {
    std::ofstream out(script);
    for (const auto& [number, line] : sql->body) out << line << "\n";
  }
  ToolRun made = Shell("env FIREBIRD=" + Quoted(system_->App() + "/DB") + " isql-fb -q -u SYSDBA -i " +
                       Quoted(script) + " " + Quoted(system_->App() + "/DB/DB.FDB"));
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(made.output, "");

  Start();
  int count = 0;
  {
    std::unique_ptr<Peer> session;
    RunWireBlocks(protocol_, session, count);
    RunWireBlocks(server, session, count);
    // The session still answers after everything, keep-alive included.
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->Ended());
  }
  EXPECT_GE(count, 10) << "the documents lost their examples";
  Stop();

  // Exec inserted groups 3 and 4; the delta inserted 5, renamed 3 and
  // deleted 4; the refused delete left group 2.
  std::vector<std::string> rows = Rows("select gid, gname from bgrou order by gid;");
  EXPECT_EQ(rows, (std::vector<std::string>{"1 \xD1\xDD\xCA\xBE\xD7\xE9", "2 \xCE\xDE\xC8\xA8\xD7\xE9", "3 drei",
                                            "5 five"}));
}

// The admission rules of docs/broker-protocol.md (Who is admitted), seen
// from a client: the hello is answered or the connection ends before a byte.
TEST_F(ProtocolExamplesTest, AnAddressLeavesTheListWhenAnyOfItsConnectionsEnds) {
  ASSERT_EQ(hello_.size(), 2u);
  Start();
  auto answered = [&](Peer& peer) {
    peer.Send(Substituted(hello_[0], "hello"));
    std::optional<Bytes> got = peer.ReadBlock(10s);
    if (!got) {
      EXPECT_EQ(peer.Received(), 0u) << "a refused connection sent bytes";
      return false;
    }
    std::string why;
    EXPECT_TRUE(Matches(hello_[1], *got, why)) << why;
    return true;
  };

  // 127.0.0.1 is listed at the start: two connections without an announcement.
  auto first = std::make_unique<Peer>("127.0.0.1", serverPort_);
  ASSERT_TRUE(answered(*first));
  Peer second("127.0.0.1", serverPort_);
  ASSERT_TRUE(answered(second));

  // One of them ends: the address leaves the list although the other is open.
  first.reset();
  bool refused = false;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!refused && std::chrono::steady_clock::now() < until) {
    Peer probe("127.0.0.1", serverPort_);
    refused = !answered(probe);
  }
  EXPECT_TRUE(refused) << "127.0.0.1 stayed admitted after one of its connections ended";
  EXPECT_TRUE(answered(second)) << "the open connection was affected";

  // An announcement admits it again; a connection to 127.0.0.2 that binds
  // no address comes from 127.0.0.1 and is admitted with it, while one
  // bound to 127.0.0.2, never announced, is refused.
  auto announced = Admitted("127.0.0.1");
  ASSERT_TRUE(announced);
  Peer unbound(serverPort_, "127.0.0.2");
  EXPECT_TRUE(answered(unbound)) << "a connection to 127.0.0.2 did not come from 127.0.0.1";
  Peer bound("127.0.0.2", serverPort_);
  EXPECT_FALSE(answered(bound)) << "127.0.0.2 was admitted without an announcement";
  EXPECT_TRUE(answered(second));
  Stop();
}

}  // namespace
}  // namespace system_test
