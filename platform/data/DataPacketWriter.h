// Writes data packets: the field descriptions and records of a data set, in
// the binary format of DataPacketFormat.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/OleVariant.h"
#include "platform/data/DataSet.h"

enum TGetRecordOption : std::uint8_t {
  grMetaData = 0,  // write the field descriptions (a packet without them cannot be opened)
  grReset = 1,
  grXML = 2,  // an XML packet: not supported, refused
  grXMLUTF8 = 3,
};

class TGetRecordOptions {
 public:
  constexpr TGetRecordOptions() = default;
  constexpr TGetRecordOptions(std::initializer_list<TGetRecordOption> options) {
    for (auto o : options) bits_ |= static_cast<std::uint8_t>(1u << o);
  }
  constexpr bool Contains(TGetRecordOption o) const { return (bits_ >> o) & 1u; }

 private:
  std::uint8_t bits_ = 0;
};

class TDataPacketWriter {
 public:
  void SetPacketOptions(TGetRecordOptions options) { options_ = options; }
  TGetRecordOptions PacketOptions() const { return options_; }

  // The packet of `dataSet` (open) from its current record on, at most
  // `recordLimit` records (-1: all of them), with the set's optional
  // parameters. The cursor ends after the last record written. Returns the
  // count written. `data` becomes a byte-array variant of the packet.
  int GetDataPacket(TDataSet& dataSet, int recordLimit, OleVariant& data);
  int GetDataPacket(TDataSet& dataSet, int recordLimit, std::vector<std::uint8_t>& bytes);

 private:
  TGetRecordOptions options_;
};

// The delta of a data set that keeps a change log: its field descriptions
// (provider flags included), the parameters marked for the delta, and one
// change record per changed record.
OleVariant WriteDeltaPacket(const TDataSet& dataSet, const std::vector<std::size_t>& changes);
