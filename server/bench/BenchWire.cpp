// CompressVariant and DecompressVariant against plain zlib (compress2 at
// level 6, uncompress) on the same 64 MiB of tabular-looking bytes.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "server/Unit_VariantCompress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rows of an employee-like table: ids, codes, names, amounts and dates as text.
std::vector<std::uint8_t> TabularBytes(std::size_t size) {
  // The fixed seed makes every run build the same bytes, so sizes and timings compare across runs.
  std::mt19937 rng(42);
  static const char* names[] = {"ZHANG San", "LI Si", "WANG Wu", "\xd5\xc5\xc8\xfd", "\xc0\xee\xcb\xc4"};
  std::string out;
  // No row is longer than the 160-byte buffer, so the extra room covers the last row's overshoot
  // before the trim below.
  out.reserve(size + 256);
  for (unsigned row = 0; out.size() < size; ++row) {
    char line[160];
    // While the row number fits in eight digits every row is 61 bytes
    // (8+1+6+1+20+1+10+1+10+1+1+1), so 64 MiB takes 1,100,146 rows, and the resize below cuts the
    // last one mid-line.
    int n = std::snprintf(line, sizeof line, "%08u|E%05u|%-20s|%10.2f|2026-%02u-%02u|%u\n", row,
                          static_cast<unsigned>(rng() % 100000), names[rng() % 5],
                          (rng() % 10000000) / 100.0, 1 + static_cast<unsigned>(rng() % 12),
                          1 + static_cast<unsigned>(rng() % 28), static_cast<unsigned>(rng() % 2));
    out.append(line, static_cast<std::size_t>(n));
  }
  out.resize(size);
  return {out.begin(), out.end()};
}

template <class F>
double Seconds(F&& f, int repeat) {
  // Starting at 1e300 lets the first run always replace it; only the fastest run is kept, which
  // leaves out one-off stalls, and with repeat 0 the result stays 1e300.
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 64u << 20;
  int repeat = 3;
  // The argument counts MiB: "8" gives 8 << 20 = 8,388,608 bytes; std::stoul throws on text that
  // is not a number.
  if (argc > 1) size = std::stoul(argv[1]) << 20;
  std::vector<std::uint8_t> data = TabularBytes(size);
  OleVariant input = OleVariant::ByteArray(data.data(), data.size());

  OleVariant packet;
  // The packet kept from these runs is the input of both decompression timings below.
  double ours = Seconds([&] { packet = CompressVariant(input); }, repeat);
  // Both sides make their output anew each time, as a call that returns a
  // new value must.
  std::unique_ptr<std::uint8_t[]> z;
  uLongf zlen = 0;
  double plain = Seconds(
      [&] {
        // compress2 overwrites zlen with the compressed length, so it is set back to the bound
        // before each run; the last run's length feeds the uncompress timing and the report.
        zlen = compressBound(static_cast<uLong>(data.size()));
        z.reset(new std::uint8_t[zlen]);
        compress2(z.get(), &zlen, data.data(), static_cast<uLong>(data.size()), 6);
      },
      repeat);

  OleVariant back;
  double oursBack = Seconds([&] { back = DecompressVariant(packet); }, repeat);
  // The step-by-step zlib way that every packet took before the fast path.
  wire_testing::FastInflation = false;
  double zlibWay = Seconds([&] { back = DecompressVariant(packet); }, repeat);
  wire_testing::FastInflation = true;
  std::unique_ptr<std::uint8_t[]> out;
  double plainBack = Seconds(
      [&] {
        // uncompress needs to know how much room it may fill; the inflated size is exactly the
        // input's, so that is the capacity given.
        uLongf outlen = static_cast<uLongf>(data.size());
        out.reset(new std::uint8_t[outlen]);
        uncompress(out.get(), &outlen, z.get(), zlen);
      },
      repeat);

  // The check takes the length of DecompressVariant's result and the bytes of uncompress's output,
  // each against the generated input.
  if (VariantToString(back).size() != data.size() ||
      !std::equal(data.begin(), data.end(), out.get())) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  // Throughput is MiB over the best time: 64 MiB in 0.5 s prints 128.0 MiB/s.
  double mib = static_cast<double>(size) / (1 << 20);
  std::printf("input                %.0f MiB, packet %zu bytes, zlib %lu bytes\n", mib,
              VariantToString(packet).size(), static_cast<unsigned long>(zlen));
  std::printf("CompressVariant      %8.3f s  %7.1f MiB/s\n", ours, mib / ours);
  std::printf("compress2 level 6    %8.3f s  %7.1f MiB/s\n", plain, mib / plain);
  std::printf("DecompressVariant    %8.3f s  %7.1f MiB/s\n", oursBack, mib / oursBack);
  std::printf("  the zlib way alone  %8.3f s  %7.1f MiB/s\n", zlibWay, mib / zlibWay);
  std::printf("uncompress           %8.3f s  %7.1f MiB/s\n", plainBack, mib / plainBack);
  // Each ratio divides this code's time by zlib's, so a value under 1 means this code was faster.
  std::printf("RATIO compress-vs-zlib %.3f\n", ours / plain);
  std::printf("RATIO decompress-vs-zlib %.3f\n", oursBack / plainBack);
  return 0;
}
