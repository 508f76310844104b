/*
 * Builds the packet of delta records that failed to apply. The constructor copies the delta's
 * field definitions after three fields of its own. Each Add loads one record of that layout from
 * whatever record the referenced delta is positioned on at the time of the call. Packet opens the
 * collected set and writes it, with metadata, as one data packet.
 */
#include "platform/provider/ErrorPacket.h"

#include "platform/data/DataPacketWriter.h"
#include "platform/text/CodePage.h"

namespace {

// The three leading fields (record number, status, message) shift every delta field, so delta
// field i lands at index kOwnFields + i; the delta's first field goes to index 3.
constexpr std::size_t kOwnFields = 3;

// Messages are UTF-8; text in packets is 8-bit text in code page 936. A
// message that code page cannot hold goes as it is rather than not at all.
std::string AnsiMessage(std::string_view message) {
  try {
    return Utf8ToAnsi(message);
  } catch (const Exception&) {
    return std::string(message);
  }
}

void CopyValue(TDataSet& to, std::size_t field, const TFieldValue& value, TStorageKind kind) {
  if (value.IsNull()) return;
  switch (kind) {
    case TStorageKind::None: break;
    case TStorageKind::Integer: to.LoadInteger(field, value.AsLargeInt()); break;
    case TStorageKind::Float: to.LoadFloat(field, value.AsFloat()); break;
    case TStorageKind::Decimal: to.LoadDecimal(field, value.AsUnscaled()); break;
    case TStorageKind::Date: to.LoadDate(field, value.AsSqlDate()); break;
    case TStorageKind::Time: to.LoadTime(field, value.AsSqlTime()); break;
    case TStorageKind::TimeStamp: to.LoadTimeStamp(field, value.AsSqlDate(), value.AsSqlTime()); break;
    case TStorageKind::Bytes: to.LoadBytes(field, value.AsBytes()); break;
  }
}

}  // namespace

TErrorPacket::TErrorPacket(const TDataSet& delta) : delta_(delta) {
  errors_.AddField("ERROR_RECNO", ftInteger);
  errors_.AddField("ERROR_STATUS", ftInteger);
  errors_.AddField("ERROR_MESSAGE", ftMemo);
  for (std::size_t i = 0; i < delta.FieldCount(); ++i) {
    const TField& f = delta.Fields(i);
    TField& copy = errors_.AddField(f.FieldName(), f.DataType(), f.Size(), f.Scale());
    copy.SetPrecision(f.Precision());
    copy.SetProviderFlags(f.ProviderFlags());
  }
}

void TErrorPacket::Add(int recNo, TUpdateStatus status, std::string_view message) {
  errors_.LoadRecord();
  errors_.LoadInteger(0, recNo);
  errors_.LoadInteger(1, status);
  errors_.LoadBytes(2, AnsiMessage(message));
  for (std::size_t i = 0; i < delta_.FieldCount(); ++i) {
    const TField& f = delta_.Fields(i);
    // A deleted record has no new values, so its old ones go into the packet; every other status
    // copies Value().
    CopyValue(errors_, kOwnFields + i, status == usDeleted ? f.OldValue() : f.Value(), f.Kind());
  }
  ++count_;
}

OleVariant TErrorPacket::Packet() {
  // With nothing added there is no packet; the tests read this Null as a clean apply.
  if (count_ == 0) return OleVariant::Null();
  errors_.Open();
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  OleVariant packet;
  writer.GetDataPacket(errors_, -1, packet);
  return packet;
}
