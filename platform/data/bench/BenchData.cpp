// Writes and reads the data packet of 200,000 rows of 8 columns and, on the
// same bytes, zlib deflate at level 6 and inflate, the work the packet's
// compression does anyway. Prints the times and, last, the two ratios.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/Exception.h"
#include "platform/com/SafeArray.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/SqlDateTime.h"

namespace {

// Row count for every timed step; the reserve in Fill and the intact check at the end both derive
// from it.
constexpr int kRows = 200000;
// Each measured step runs this many times and Time keeps the fastest round.
constexpr int kRounds = 5;

void Fill(TDataSet& ds) {
  ds.AddField("ID", ftInteger, 0, 0, TFieldRequired::Yes).SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  ds.AddField("CUSTOMER", ftInteger);
  ds.AddField("SERIAL", ftLargeint);
  ds.AddField("KIND", ftSmallint);
  ds.AddField("NAME", ftString, 40);
  ds.AddField("AMOUNT", ftFMTBcd, 8, 4).SetPrecision(18);
  ds.AddField("CREATED", ftTimeStamp);
  ds.AddField("NOTE", ftMemo);
  // Reserves room up front: 40 bytes of NAME per row plus a note of at least 300 bytes on every
  // tenth row, here 8,000,000 + 6,000,000 bytes.
  ds.ReserveRecords(kRows, static_cast<std::size_t>(kRows) * 40 + kRows / 10 * 300);
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every round and every run fills the same values
  // and the packet sizes stay comparable.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  char name[64];
  std::string note;
  const std::int32_t day0 = EncodeSqlDate(2020, 1, 1);
  for (int i = 0; i < kRows; ++i) {
    ds.LoadRecord();
    ds.LoadInteger(0, i + 1);
    ds.LoadInteger(1, static_cast<std::int64_t>(next() % 5000));
    ds.LoadInteger(2, 100000000000ll + i * 7);
    ds.LoadInteger(3, static_cast<std::int64_t>(next() % 12));
    // The formatted text is at least 47 characters and the buffer holds 64, so the LoadBytes below
    // always finds 40 bytes to take; only those reach the field.
    std::snprintf(name, sizeof name, "Customer %06u order %08d line %05u......", next() % 100000u, i,
                  next() % 1000u);
    ds.LoadBytes(4, std::string_view(name, 40));
    ds.LoadDecimal(5, static_cast<std::int64_t>(next() % 100000000u) * 37);
    // The date moves on one day every 500 rows, so the 200,000 rows span 400 days; the time part
    // falls anywhere in the day.
    ds.LoadTimeStamp(6, day0 + static_cast<std::int32_t>(i / 500),
                     static_cast<std::uint32_t>(next() % kTimeUnitsPerDay));
    // Only every tenth row gets a NOTE; the other rows load no value there, which the tests read
    // back as null.
    if (i % 10 == 0) {
      note.clear();
      while (note.size() < 300) note += "remark " + std::to_string(next() % 997) + "; ";
      ds.LoadBytes(7, note);
    }
  }
  ds.Open();
}

// Best of kRounds, in milliseconds.
double Time(const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

int Run() {
  TDataSet source;
  // Each round closes the set and drops its fields first, so Fill always starts from an empty
  // definition rather than adding to the previous round's fields.
  double fill = Time([&] {
    source.Close();
    source.ClearFields();
    Fill(source);
  });

  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  OleVariant packet;
  double write = Time([&] {
    // GetDataPacket writes from the current record on and leaves the cursor after the last record
    // it wrote, so each round must rewind; -1 sets no record limit.
    source.First();
    writer.GetDataPacket(source, -1, packet);
  });

  SAFEARRAY* array = packet.Array();
  void* data = nullptr;
  // The pointer stays valid until SafeArrayUnaccessData below, so every use of bytes, the final
  // comparison included, sits between the two calls.
  SafeArrayAccessData(array, &data);
  const auto* bytes = static_cast<const Bytef*>(data);
  const uLong size = SafeArrayElementCount(array);

  int records = 0;
  double read = Time([&] {
    TClientDataSet cds;
    cds.SetData(packet);
    records = cds.RecordCount();
  });

  // compressBound gives the largest output deflate can produce for size input bytes, so compress2
  // never runs out of room.
  std::vector<Bytef> compressed(compressBound(size));
  uLongf compressedSize = 0;
  double deflate = Time([&] {
    // compress2 reads this as the room available and overwrites it with the bytes written, so it
    // must be reset before every round.
    compressedSize = compressed.size();
    if (compress2(compressed.data(), &compressedSize, bytes, size, 6) != Z_OK) throw Exception("compress2 failed");
  });

  std::vector<Bytef> inflated(size);
  double inflate = Time([&] {
    uLongf out = size;
    // Inflate must return exactly the packet size; a shorter result counts as failure too.
    if (uncompress(inflated.data(), &out, compressed.data(), compressedSize) != Z_OK || out != size)
      throw Exception("uncompress failed");
  });
  bool same = std::memcmp(inflated.data(), bytes, size) == 0;
  SafeArrayUnaccessData(array);

  std::printf("rows                 %d (read back %d)\n", kRows, records);
  std::printf("packet bytes         %lu\n", static_cast<unsigned long>(size));
  std::printf("deflated bytes       %lu\n", static_cast<unsigned long>(compressedSize));
  std::printf("fill data set        %9.2f ms\n", fill);
  std::printf("packet write         %9.2f ms\n", write);
  std::printf("packet read          %9.2f ms\n", read);
  std::printf("deflate level 6      %9.2f ms\n", deflate);
  std::printf("inflate              %9.2f ms\n", inflate);
  std::printf("round trip intact    %s\n", same && records == kRows ? "yes" : "NO");
  // A ratio above 1 means the packet code took longer than zlib on the same bytes.
  std::printf("RATIO packet-write-vs-deflate %.3f\n", write / deflate);
  std::printf("RATIO packet-read-vs-inflate %.3f\n", read / inflate);
  // Exit status 1 when the inflated bytes differ or the read-back count is wrong, so a script can
  // fail on it.
  return same && records == kRows ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_data: %s\n", e.what());
    return 1;
  }
}
