/*
 * Wraps a data set around the packet reader and writer: SetData reads a byte-array variant into
 * packet content and adopts it, Data writes the records back through a data-packet writer with
 * metadata, and Delta writes the change log as a delta packet.
 */
#include "platform/data/ClientDataSet.h"

#include "platform/com/Exception.h"
#include "platform/data/DataPacketReader.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/PacketContent.h"

namespace {
constexpr const char* kDeltaRefused = "A delta packet cannot be opened as the data of a client data set";
}

// The change log is on from construction, so edits made after SetData are counted by ChangeCount
// and written by Delta.
TClientDataSet::TClientDataSet() { SetChangeLog(TChangeLog::On); }

void TClientDataSet::SetData(const OleVariant& data) {
  if (data.IsNull() || data.IsEmpty()) {
    Close();
    return;
  }
  TPacketContent content = ReadDataPacket(VariantBytes(data));
  if (content.form != TPacketForm::Data) throw Exception(kDeltaRefused);
  AdoptPacket(std::move(content));
}

OleVariant TClientDataSet::Data() {
  if (!Active()) return OleVariant::Null();
  // The writer starts at the current record and leaves the cursor past what it wrote, so the set
  // is rewound first and the remembered record number restored after; a number of 0 or less leaves
  // it on the first record.
  int recNo = RecNo();
  First();
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  OleVariant data;
  writer.GetDataPacket(*this, -1, data);
  First();
  if (recNo > 0) SetRecNo(recNo);
  return data;
}

OleVariant TClientDataSet::Delta() const {
  if (!Active() || Changes().empty()) return OleVariant::Null();
  return WriteDeltaPacket(*this, Changes());
}

int TClientDataSet::ChangeCount() const { return Active() ? static_cast<int>(Changes().size()) : 0; }

void TClientDataSet::MergeChangeLog() { ResetChangeLog(); }

void TClientDataSet::SetOptionalParam(std::string_view name, const OleVariant& value, TParamDelta includeInDelta) {
  OptionalParams().Set(name, value, includeInDelta);
}

OleVariant TClientDataSet::GetOptionalParam(std::string_view name) const { return OptionalParams().Get(name); }
