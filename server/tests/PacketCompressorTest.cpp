// TPacketCompressor against CompressVariant of the same bytes at once:
// identical results whatever the chunk size and however the bytes come,
// with the first pass on its own thread (label concurrency).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "server/Unit_VariantCompress.h"

namespace {

// Rows of text and numbers, compressible as result packets are, with some
// noise so that chunks differ.
std::string Tabular(std::size_t size, std::uint32_t seed) {
  std::string out;
  out.reserve(size + 64);
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    out += "row " + std::to_string(x % 100000) + " \xD6\xD0\xCE\xC4 amount " + std::to_string(x >> 20) + ";";
    if ((x & 7) == 0) out.push_back(static_cast<char>(x >> 24));
  }
  out.resize(size);
  return out;
}

OleVariant AtOnce(const std::string& head, const std::string& rest) {
  return CompressVariant(StringToVariant(head + rest));
}

// `rest` given in pieces of `piece` bytes.
OleVariant InPieces(const std::string& head, const std::string& rest, std::size_t piece) {
  TPacketCompressor c;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
  for (std::size_t at = 0; at < rest.size(); at += piece) c.Append(bytes + at, std::min(piece, rest.size() - at));
  EXPECT_EQ(c.Size(), rest.size());
  return c.Finish(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

class ChunkSize : public ::testing::Test {
 protected:
  void TearDown() override { wire_testing::HeldChunkBytes = saved_; }
  std::size_t saved_ = wire_testing::HeldChunkBytes;
};

TEST_F(ChunkSize, SameBytesAsCompressingAllAtOnce) {
  struct Case {
    std::size_t chunk, head, rest, piece;
  };
  const Case cases[] = {
      {16, 0, 20, 1},         {16, 5, 0, 1},         {16, 5, 1, 1},        {16, 5, 15, 4},
      {16, 5, 16, 16},        {16, 5, 17, 3},        {16, 200, 1000, 7},   {1, 3, 300, 1},
      {4096, 40, 4095, 4095}, {4096, 40, 4096, 1},   {4096, 40, 40961, 3000},
      {4096, 40, 100000, 50000},  // pieces larger than a chunk
      {1 << 20, 100, 3 << 20, 70001},
  };
  for (const Case& c : cases) {
    wire_testing::HeldChunkBytes = c.chunk;
    std::string head = Tabular(c.head, 1), rest = Tabular(c.rest, 2);
    SCOPED_TRACE("chunk " + std::to_string(c.chunk) + ", head " + std::to_string(c.head) + ", rest " +
                 std::to_string(c.rest) + ", piece " + std::to_string(c.piece));
    EXPECT_EQ(VariantToString(InPieces(head, rest, c.piece)), VariantToString(AtOnce(head, rest)));
  }
}

TEST_F(ChunkSize, WhatComesBackReadsBackToTheBytes) {
  wire_testing::HeldChunkBytes = 1000;
  std::string head = "HEAD", rest = Tabular(12345, 3);
  EXPECT_EQ(VariantToString(DecompressVariant(InPieces(head, rest, 99))), head + rest);
}

// Several calls at once, each with its own first pass, and some dropped
// half-way: every finished one still gives the bytes of compressing at once.
TEST_F(ChunkSize, CompressorsOnSeveralThreadsAtOnce) {
  wire_testing::HeldChunkBytes = 512;
  constexpr int kThreads = 4;
  std::vector<std::string> rests, expected;
  for (int t = 0; t < kThreads; ++t) {
    rests.push_back(Tabular(200000 + 977 * t, 10 + t));
    expected.push_back(VariantToString(AtOnce("H", rests.back())));
  }
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        {
          TPacketCompressor dropped;  // never finished: its thread must stop all the same
          dropped.Append(reinterpret_cast<const std::uint8_t*>(rests[t].data()), rests[t].size() / 2);
        }
        TPacketCompressor c;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(rests[t].data());
        for (std::size_t at = 0; at < rests[t].size(); at += 333)
          c.Append(bytes + at, std::min<std::size_t>(333, rests[t].size() - at));
        got[t] = VariantToString(c.Finish(reinterpret_cast<const std::uint8_t*>("H"), 1));
        if (got[t] != expected[t]) return;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected[t]) << "thread " << t;
}

}  // namespace
