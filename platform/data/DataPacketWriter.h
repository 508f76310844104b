// Writes data packets: the field descriptions and records of a data set, in
// the binary format of DataPacketFormat.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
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

// A data packet written record by record, without a data set holding the
// rows: DataPacketHead, then the record count (u32), then each record as
// TPacketRecordWriter gives it.

// The bytes of a data packet of `fields` (its field descriptions, provider
// flags included, and its optional parameters) up to the record count.
std::vector<std::uint8_t> DataPacketHead(const TDataSet& fields);

// One record of the data form at a time, from values given in field order,
// in the bytes the writer gives a data set's records.
// REQUIRES: `fields` outlives the writer and keeps its fields.
class TPacketRecordWriter {
 public:
  explicit TPacketRecordWriter(const TDataSet& fields);
  TPacketRecordWriter(const TPacketRecordWriter&) = delete;
  TPacketRecordWriter& operator=(const TPacketRecordWriter&) = delete;

  // Starts a record, every field null.
  void Begin();
  // The next field's value, of the kind the field stores (LoadInteger and
  // the others of TDataSet take the same); raises, as they do, for a value
  // of another kind.
  void Null();
  void Integer(std::int64_t value);  // also ftBoolean (0 or 1)
  void Float(double value);
  void Decimal(std::int64_t unscaled);
  void Date(std::int32_t days);
  void Time(std::uint32_t time);
  void TimeStamp(std::int32_t days, std::uint32_t time);
  void Bytes(std::string_view bytes);
  // The record's bytes (update status, value map, values); valid until the
  // next Begin.
  std::span<const std::uint8_t> Record() const { return {buffer_.data(), size_}; }

 private:
  struct Sink;
  const TField& Take(TStorageKind kind);

  std::vector<const TField*> fields_;
  std::vector<std::uint8_t> nullMap_;
  std::vector<std::uint8_t> buffer_;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
};
