/*
 * Tests the byte-array packet that CompressVariant writes and DecompressVariant reads: a four-byte
 * little-endian count of the plain bytes, followed by a zlib stream. Test inputs are built with
 * Hex or StoredThenFixed and wrapped by Array, and results are read back by BytesOf or
 * VariantToString. FailureOf turns each thrown failure into its message, so the tests can compare
 * exact texts. The tests pin exact output bytes, the message for each kind of bad packet, and the
 * claim checks made before inflating. They also check that the fast path and zlib's own reader
 * agree, using the wire_testing::FastInflation flag, and that packets travel both ways with
 * Python's zlib.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "server/Unit_VariantCompress.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The largest claim a packet may make, 2147483647; it is passed as the cap wherever a test wants
// no cap lower than the byte-array limit.
constexpr std::uint32_t kMaxInflate = 0x7FFFFFFF;

OleVariant Array(const Bytes& b) { return OleVariant::ByteArray(b.data(), b.size()); }

// The checks use EXPECT, not ASSERT, so a wrong type or bound is reported and the bytes are still
// copied out through VariantToString.
Bytes BytesOf(const OleVariant& v) {
  EXPECT_EQ(v.Type(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(v.LowBound(), 0);
  std::string s = VariantToString(v);
  return Bytes(s.begin(), s.end());
}

// Reads pairs of hex digits and skips spaces before a pair; a lone final digit is dropped. For
// example, "0A 1B" gives {0x0A, 0x1B}: i=0 reads "0A", i=2 skips the space to 3 and reads "1B",
// and then i=5 stops the loop because 6 < 5 fails.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    while (hex[i] == ' ') ++i;
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The message a call fails with, or "" when it succeeds.
template <class F>
std::string FailureOf(F&& f) {
  // Only std::exception is caught, so any other thrown type still ends the test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(StringToVariant, BytesWithoutTerminatorOrConversion) {
  OleVariant v = StringToVariant("abc");
  // Three bytes sit at bounds 0 to 2, with no terminator added.
  EXPECT_EQ(v.HighBound(), 2);
  EXPECT_EQ(BytesOf(v), (Bytes{0x61, 0x62, 0x63}));
  std::string withZero("a\0\xB5\xC7", 4);  // a zero and two code page 936 bytes
  // The string goes in with its explicit length, so the embedded zero does not cut it short.
  EXPECT_EQ(VariantToString(StringToVariant(withZero)), withZero);
}

TEST(StringToVariant, EmptyTravelsAsNull) {
  // An empty string and Null map to each other, and Null passes through both compression calls
  // unchanged.
  EXPECT_TRUE(StringToVariant("").IsNull());
  EXPECT_EQ(VariantToString(OleVariant::Null()), "");
  EXPECT_TRUE(CompressVariant(OleVariant::Null()).IsNull());
  EXPECT_TRUE(DecompressVariant(OleVariant::Null()).IsNull());
  EXPECT_EQ(VariantToString(DecompressVariant(OleVariant::Null())), "");
}

TEST(VariantToString, ReadsAnyLowerBoundAndThroughReferences) {
  // The vector's lower bound is 1, so reading it proves the bound is not taken to be 0, both
  // directly and after a compression round trip.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 1, 3);
  std::memcpy(psa->pvData, "xyz", 3);
  OleVariant v = OleVariant::AttachArray(psa);
  EXPECT_EQ(VariantToString(v), "xyz");
  EXPECT_EQ(VariantToString(DecompressVariant(CompressVariant(v))), "xyz");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  // The by-reference variant only borrows v's storage, so ref is left uncleared and v still owns
  // the array.
  ref.pvarVal = v.ptr();
  EXPECT_EQ(VariantToString(ref), "xyz");
}

TEST(VariantToString, RefusesWhatIsNotAnArray) {
  EXPECT_EQ(FailureOf([] { VariantToString(OleVariant()); }), "Invalid argument");
  EXPECT_EQ(FailureOf([] { VariantToString(OleVariant(u"abc")); }), "Invalid argument");
  EXPECT_EQ(FailureOf([] { VariantToString(OleVariant(5)); }), "Invalid argument");
  // A second dimension of 0 leaves no storage behind the first one's count.
  SAFEARRAYBOUND b[2] = {{4, 0}, {0, 0}};
  OleVariant hollow = OleVariant::AttachArray(SafeArrayCreate(VT_UI1, 2, b));
  EXPECT_EQ(FailureOf([&] { VariantToString(hollow); }), "Invalid argument");
}

TEST(CompressVariant, ExactBytes) {
  // These pin CompressVariant's output byte for byte, including the zero-length packet it writes
  // for an empty array.
  EXPECT_EQ(BytesOf(CompressVariant(Array({0x61, 0x62, 0x63}))),
            Hex("03000000789C4B4C4A0600024D0127"));
  EXPECT_EQ(BytesOf(CompressVariant(Array({}))), Hex("00000000789C030000000001"));
  EXPECT_EQ(BytesOf(DecompressVariant(Array(Hex("03000000789C4B4C4A0600024D0127")))),
            (Bytes{0x61, 0x62, 0x63}));
}

TEST(CompressVariant, NoValueGivesNullOtherScalarsFail) {
  // An empty variant and null interface pointers carry no value and become Null; a string or a
  // double is refused.
  EXPECT_TRUE(CompressVariant(OleVariant()).IsNull());
  EXPECT_TRUE(DecompressVariant(OleVariant()).IsNull());
  EXPECT_TRUE(CompressVariant(OleVariant(static_cast<IDispatch*>(nullptr))).IsNull());
  EXPECT_TRUE(DecompressVariant(OleVariant(static_cast<IUnknown*>(nullptr))).IsNull());
  EXPECT_EQ(FailureOf([] { CompressVariant(OleVariant(u"abc")); }), "Invalid argument");
  EXPECT_EQ(FailureOf([] { DecompressVariant(OleVariant(3.5)); }), "Invalid argument");
}

TEST(DecompressVariant, FailureTable) {
  const Bytes good = Hex("03000000789C4B4C4A0600024D0127");
  struct Case {
    const char* what;
    Bytes packet;
    const char* message;
  } cases[] = {
      {"empty array", {}, "Stream read error"},
      {"short length field", {0x03, 0x00, 0x00}, "Stream read error"},
      {"length field 0", Hex("00000000789C030000000001"), "Invalid stream operation"},
      {"altered header", Hex("03000000789D4B4C4A0600024D0127"), "Error"},
      {"method other than 8", Hex("03000000779C4B4C4A0600024D0127"), "Error"},
      {"window above 32 KiB", Hex("03000000889C4B4C4A0600024D0127"), "Error"},
      {"preset dictionary", Hex("0300000078BB00000000"), "Error"},
      {"damaged deflate data", Hex("03000000789CFFFFFFFFFFFFFFFF"), "Error"},
      {"length larger than the content", Hex("04000000789C4B4C4A0600024D0127"), "Stream read error"},
      {"stream cut short", Hex("03000000789C4B4C"), "Stream read error"},
      {"huge length over a short stream", Hex("FFFFFF7F789C4B4C4A0600024D0127"), "Stream read error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FailureOf([&] { DecompressVariant(Array(c.packet)); }), c.message) << c.what;
  // The unaltered packet reads cleanly, so each failure above comes from its own alteration.
  EXPECT_EQ(FailureOf([&] { DecompressVariant(Array(good)); }), "");
}

// Once the n-th byte is out, nothing that follows in the stream matters:
// neither more data, nor damaged codes, nor a wrong trailer.
TEST(DecompressVariant, StopsAtTheNthByte) {
  struct Case {
    const char* what;
    const char* packet;
    Bytes result;
  } cases[] = {
      {"longer stream", "02000000789C4B4C4A0600024D0127", {0x61, 0x62}},
      {"damaged codes after the second byte", "02000000789C4B4C1A03", {0x61, 0x62}},
      {"stream cut after the second byte", "02000000789C4B4C4A", {0x61, 0x62}},
      {"wrong trailer", "03000000789C4B4C4A0600024D0128", {0x61, 0x62, 0x63}},
      {"no trailer", "03000000789C4B4C4A0600", {0x61, 0x62, 0x63}},
  };
  // Each result holds exactly the claimed count of bytes.
  for (const auto& c : cases) EXPECT_EQ(BytesOf(DecompressVariant(Array(Hex(c.packet)))), c.result) << c.what;
}

TEST(DecompressVariant, ExtraBytesAfterTheStreamAreIgnored) {
  // The four bytes after the Adler-32 trailer are never read.
  Bytes packet = Hex("03000000789C4B4C4A0600024D0127DEADBEEF");
  EXPECT_EQ(BytesOf(DecompressVariant(Array(packet))), (Bytes{0x61, 0x62, 0x63}));
}

TEST(DecompressVariant, AcceptsOtherLevelsAndWindows) {
  const std::string text = "\xe4\xb8\xad\xe6\x96\x87 text \xe4\xb8\xad\xe6\x96\x87 text \xe4\xb8\xad\xe6\x96\x87 text ";
  struct Case {
    const char* what;
    std::string_view stream;
  } cases[] = {
      {"level 9", "78da7bb263edb369ed0a25a915250a4f70b001762212f4"},
      {"512-byte window", "18197bb263edb369ed0a25a915250a4f70b001762212f4"},
  };
  for (const auto& c : cases) {
    // The claim is 36 = 3 × (6 UTF-8 bytes + 6 bytes of " text "), and it fits in the first
    // little-endian byte.
    Bytes packet = {36, 0, 0, 0};
    Bytes z = Hex(c.stream);
    packet.insert(packet.end(), z.begin(), z.end());
    EXPECT_EQ(VariantToString(DecompressVariant(Array(packet))), text) << c.what;
  }
}

// A byte array holds fewer than 2^31 bytes: a larger claim is refused
// before a byte is inflated, so even a damaged stream gets this answer.
TEST(DecompressVariant, RefusesLengthsNoByteArrayCanHave) {
  const std::string refusal = "The compressed packet declares %s bytes; a byte array holds at most 2147483647";
  struct Case {
    const char* packet;
    const char* declared;
  } cases[] = {
      {"00000080789C4B4C4A0600024D0127", "2147483648"},
      {"000000C0789CFFFFFFFFFFFFFFFF", "3221225472"},
      {"FFFFFFFF", "4294967295"},
  };
  for (const auto& c : cases) {
    std::string expected = refusal;
    // Puts the declared count where %s stands; for example, "00000080" read little-endian is
    // 0x80000000 = 2147483648.
    expected.replace(expected.find("%s"), 2, c.declared);
    EXPECT_EQ(FailureOf([&] { DecompressVariant(Array(Hex(c.packet))); }), expected) << c.packet;
  }
}

// A client's packet is held to the cap by its claim, before inflating: a
// damaged stream over a claim above the cap gets the cap's message.
TEST(DecompressVariant, CapRefusesLargerClaimsBeforeInflating) {
  const Bytes abc = Hex("03000000789C4B4C4A0600024D0127");
  // A claim equal to the cap is accepted; only a larger claim is refused.
  EXPECT_EQ(BytesOf(DecompressVariant(Array(abc), 3)), (Bytes{0x61, 0x62, 0x63}));
  EXPECT_EQ(DecompressToString(Array(abc).get(), 3), "abc");
  const std::string over =
      "The compressed packet declares 3 bytes, more than the 2 this server inflates from a client "
      "(MaxInflatedBytes in Pellsrv.conf)";
  EXPECT_EQ(FailureOf([&] { DecompressVariant(Array(abc), 2); }), over);
  EXPECT_EQ(FailureOf([&] { DecompressToString(Array(abc).get(), 2); }), over);
  // "00000100" claims 0x00010000 = 65536. The damaged stream after it would fail with "Error", so
  // getting the cap message shows that the claim is checked first.
  EXPECT_EQ(FailureOf([&] { DecompressVariant(Array(Hex("00000100789CFFFFFFFF")), 65535); }),
            "The compressed packet declares 65536 bytes, more than the 65535 this server inflates from a "
            "client (MaxInflatedBytes in Pellsrv.conf)");
}

// The text form gives what the byte-array form gives, failures included.
TEST(DecompressToString, SameAsThroughTheByteArray) {
  const char* packets[] = {"03000000789C4B4C4A0600024D0127", "02000000789C4B4C1A03", "",
                           "00000000789C030000000001", "03000000789D4B4C4A0600024D0127",
                           "04000000789C4B4C4A0600024D0127", "00000080789C"};
  for (const char* p : packets) {
    OleVariant packet = Array(Hex(p));
    std::string viaArray;
    std::string arrayFailure = FailureOf([&] { viaArray = VariantToString(DecompressVariant(packet)); });
    std::string direct;
    std::string directFailure = FailureOf([&] { direct = DecompressToString(packet.get(), kMaxInflate); });
    EXPECT_EQ(directFailure, arrayFailure) << p;
    EXPECT_EQ(direct, viaArray) << p;
  }
  // Null and empty variants give an empty string rather than a failure.
  EXPECT_EQ(DecompressToString(OleVariant::Null().get(), kMaxInflate), "");
  EXPECT_EQ(DecompressToString(OleVariant().get(), kMaxInflate), "");
  EXPECT_EQ(FailureOf([] { DecompressToString(OleVariant(5).get(), kMaxInflate); }), "Invalid argument");
  // 3 MiB = 3145728 bytes in a repeating pattern, large enough to need more than one output chunk.
  Bytes big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 % 253);
  std::string text = DecompressToString(CompressVariant(Array(big)).get(), kMaxInflate);
  EXPECT_EQ(Bytes(text.begin(), text.end()), big);
}

// The outcome of reading a packet one way: its bytes, or its failure.
struct Outcome {
  // Exactly one of the two is expected to be filled: bytes on success, failure text on failure.
  std::string bytes, failure;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadPacket(const Bytes& packet, bool fast) {
  // The flag is set back to true afterwards, whatever was passed, so other tests run with fast
  // inflation on.
  wire_testing::FastInflation = fast;
  Outcome o;
  o.failure = FailureOf([&] { o.bytes = VariantToString(DecompressVariant(Array(packet))); });
  wire_testing::FastInflation = true;
  return o;
}

// A stored block of `data` (not the last), then a fixed block of the given
// codes and its end, then the Adler-32 of what a lenient reader would give.
Bytes StoredThenFixed(const Bytes& data, std::string_view fixedHex, const Bytes& lenientOut) {
  // A zlib header, then a stored-block header byte 0x00 (not final, type stored), then LEN and its
  // one's complement NLEN, both little-endian. Only 16 bits are written, so data must stay under
  // 65536 bytes.
  Bytes z = {0x78, 0x9C, 0x00, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8),
             static_cast<std::uint8_t>(~data.size()), static_cast<std::uint8_t>(~data.size() >> 8)};
  z.insert(z.end(), data.begin(), data.end());
  Bytes tail = Hex(fixedHex);
  z.insert(z.end(), tail.begin(), tail.end());
  uLong a = adler32(1, lenientOut.data(), static_cast<uInt>(lenientOut.size()));
  // Adler-32 goes most significant byte first, as zlib's trailer requires.
  for (int shift : {24, 16, 8, 0}) z.push_back(static_cast<std::uint8_t>(a >> shift));
  Bytes packet(4);
  // The length field is little-endian and claims what a lenient reader would output.
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(lenientOut.size() >> (8 * i));
  packet.insert(packet.end(), z.begin(), z.end());
  return packet;
}

// The one-call fast path and zlib's step-by-step reading agree on every
// packet: good ones, each failure, and codes that only a lenient inflater
// would take (distance code 30, length code 286, a distance before the
// start, a small window with a far distance).
TEST(DecompressVariant, FastAndZlibWaysAgree) {
  Bytes data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  Bytes far = data;
  // Each appended byte is copied from 32769 bytes back, one beyond the 32768-byte window, which
  // takes distance code 30.
  for (int i = 0; i < 3; ++i) far.push_back(far[far.size() - 32769]);
  Bytes farthest = data;
  // 32768 back is the farthest distance a deflate window allows, so this case must succeed.
  for (int i = 0; i < 3; ++i) farthest.push_back(farthest[farthest.size() - 32768]);
  Bytes big(1 << 20);
  // The added i >> 12 shifts the pattern every 4096 bytes, so the data neither stays flat nor
  // repeats exactly.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 13 + (i >> 12));
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"abc", Hex("03000000789C4B4C4A0600024D0127")},
      {"prefix", Hex("02000000789C4B4C4A0600024D0127")},
      {"damaged after the n-th byte", Hex("02000000789C4B4C1A03")},
      {"wrong trailer", Hex("03000000789C4B4C4A0600024D0128")},
      {"extra bytes", Hex("03000000789C4B4C4A0600024D0127DEADBEEF")},
      {"length larger than the content", Hex("04000000789C4B4C4A0600024D0127")},
      {"cut short", Hex("03000000789C4B4C")},
      {"altered header", Hex("03000000789D4B4C4A0600024D0127")},
      {"preset dictionary", Hex("0300000078BB00000000")},
      {"damaged data", Hex("03000000789CFFFFFFFFFFFFFFFF")},
      {"512-byte window", Hex("24000000" "18197bb263edb369ed0a25a915250a4f70b001762212f4")},
      {"length code 286", Hex("01000000789c4b1c030000620062")},
      {"length code 286, two bytes", Hex("02000000789c4b1c0300010300a1")},
      {"distance before the start", Hex("04000000789c4b04620003ce0185")},
      {"distance code 30", StoredThenFixed(data, "033e000000", far)},
      {"distance 32768", StoredThenFixed(data, "03deff0f00", farthest)},
      {"a large packet", BytesOf(CompressVariant(Array(big)))},
  };
  for (const auto& c : cases) {
    Outcome fast = ReadPacket(c.packet, true), zlib = ReadPacket(c.packet, false);
    EXPECT_EQ(fast.failure, zlib.failure) << c.what;
    EXPECT_TRUE(fast.bytes == zlib.bytes) << c.what;
  }
  // Beyond agreeing with zlib, the fast path is held to refusing distance code 30 and to giving
  // every byte for distance 32768.
  EXPECT_EQ(ReadPacket(StoredThenFixed(data, "033e000000", far), true).failure, "Error");
  EXPECT_EQ(ReadPacket(StoredThenFixed(data, "03deff0f00", farthest), true).bytes.size(), farthest.size());
}

// A length field of 2147483647 must not be taken at its word: in a process
// that cannot map 4 GiB the call still fails with the stream's own error.
TEST(DecompressVariant, FalseLengthAllocatesNothingUpFront) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizers reserve large shadow regions, which an address-space limit would break.
  GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // The limit is set in a child process so that it does not cap the rest of the test run; the
  // child sends back only the failure text, through the pipe.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    // 1 GiB of address space is far below what a buffer for the 2147483647-byte claim would need,
    // so reserving the claim up front would fail with a different message.
    rlimit limit{1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &limit);
    Bytes packet = Hex("FFFFFF7F789C");
    Bytes many(1 << 20, 0);  // a valid stream of 1 MiB of zeros, far short of the claim
    {
      z_stream z{};
      deflateInit(&z, 6);
      Bytes out(deflateBound(&z, many.size()));
      z.next_in = many.data();
      z.avail_in = static_cast<uInt>(many.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      // This drops the two header bytes parsed by Hex; deflate's own output brings its header, and
      // only the four-byte claim is kept.
      packet.resize(4);
      packet.insert(packet.end(), out.begin(), out.end());
    }
    std::string message = FailureOf([&] { DecompressVariant(Array(packet)); });
    ssize_t written = write(pipefd[1], message.data(), message.size());
    // _exit leaves without running the forked copy's exit handlers. Status 0 means the whole
    // message reached the pipe.
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  close(pipefd[1]);
  char buf[128] = {};
  // At most 127 bytes are read; a failed read (n = -1) is treated as an empty message below.
  ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Stream read error");
#endif
}

TEST(CompressVariant, RoundTripsLargeAndRandomData) {
  // A fixed seed makes the data the same on every run.
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 100u, 65536u, 1000003u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 17);  // compressible but varied
    OleVariant packed = CompressVariant(Array(data));
    Bytes raw = BytesOf(packed);
    // Checked first, so that raw[4] and raw[5] exist.
    ASSERT_GE(raw.size(), 6u);
    // A zlib header follows the four-byte length field.
    EXPECT_EQ(raw[4], 0x78);
    EXPECT_EQ(raw[5], 0x9C);
    EXPECT_EQ(BytesOf(DecompressVariant(packed)), data) << size;
  }
}

TEST(Streams, VariantToStreamAndBack) {
  TMemoryStream stream;
  // These 17 bytes must not survive: VariantToStream replaces the stream's contents and rewinds it
  // to 0.
  stream.Write("junk that must go", 17);
  VariantToStream(StringToVariant("abc").get(), stream);
  EXPECT_EQ(stream.Size(), 3u);
  EXPECT_EQ(stream.Position(), 0u);
  OleVariant back = StreamToVariant(stream);
  // Reading the variant back moves the position to the end of the 3 bytes.
  EXPECT_EQ(stream.Position(), 3u);
  EXPECT_EQ(VariantToString(back), "abc");
}

// Another zlib binding reads what this one writes, and the other way round.
class PythonZlib : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped when python3 or its zlib module is missing, so those machines still
    // pass.
    if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    dir_ = ::testing::TempDir();
  }
  // Writes the input to a file that the script sees as d. The script must leave its result in r,
  // which is written to a second file and returned; an empty string comes back if that file is
  // missing. Both files are deleted afterwards.
  std::string Run(const std::string& script, const Bytes& input) {
    // Tests run in parallel processes: each gets files of its own.
    std::string tag = std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string in = dir_ + "/zin-" + tag + ".bin", out = dir_ + "/zout-" + tag + ".bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
    std::string cmd = "python3 -c \"import sys,zlib,struct; d=open('" + in + "','rb').read(); " + script +
                      "; open('" + out + "','wb').write(r)\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    std::string result(std::istreambuf_iterator<char>(f), {});
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
  }
  std::string dir_;
};

TEST_F(PythonZlib, ItsPacketsDecodeHere) {
  Bytes data;
  for (int i = 0; i < 50000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 % 251));
  // The Python side builds the packet itself: a '<I' little-endian length, then a level-9 stream.
  std::string packet = Run("r=struct.pack('<I',len(d))+zlib.compress(d,9)", data);
  OleVariant v = OleVariant::ByteArray(packet.data(), packet.size());
  EXPECT_EQ(BytesOf(DecompressVariant(v)), data);
}

TEST_F(PythonZlib, OurPacketsDecodeThere) {
  Bytes data;
  for (int i = 0; i < 50000; ++i) data.push_back(static_cast<std::uint8_t>(i * 13 % 256));
  Bytes packet = BytesOf(CompressVariant(Array(data)));
  // The assert makes Python exit with a nonzero status if the length field differs from the
  // inflated size, which Run reports as a failure.
  std::string plain = Run("n=struct.unpack('<I',d[:4])[0]; r=zlib.decompress(d[4:]); assert len(r)==n", packet);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), data);
}

}  // namespace
