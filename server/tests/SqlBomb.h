// A client's SQL packet that inflates to far more than it weighs: `head`
// followed by blanks up to `total` bytes, deflated a piece at a time so
// that the test never holds the inflated text, behind a length field that
// says `declared` (the true length unless a test lies).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/OleVariant.h"

namespace sql_bomb {

inline OleVariant Packet(std::string_view head, std::uint64_t total, std::uint32_t declared) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  std::vector<std::uint8_t> out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(declared >> (8 * i));
  const std::string blanks(1 << 20, ' ');
  std::uint8_t buffer[1 << 16];
  std::uint64_t fed = 0;
  auto feed = [&](const char* bytes, std::size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    fed += size;
  };
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), total));
  feed(head.data(), first, total == first ? Z_FINISH : Z_NO_FLUSH);
  while (fed < total) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(blanks.size(), total - fed));
    feed(blanks.data(), piece, fed + piece == total ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  return OleVariant::ByteArray(out.data(), out.size());
}

inline OleVariant Packet(std::string_view head, std::uint32_t total) { return Packet(head, total, total); }

}  // namespace sql_bomb
