/*
 * Reads a packet variant into content the data set adopts, recording its form so IsDelta answers
 * later.
 */
#include "platform/data/PacketDataSet.h"

#include "platform/data/DataPacketReader.h"

void TPacketDataSet::SetData(const OleVariant& data) {
  if (data.IsNull() || data.IsEmpty()) {
    Close();
    form_ = TPacketForm::Data;
    return;
  }
  TPacketContent content = ReadDataPacket(VariantBytes(data));
  // Read before the move below.
  form_ = content.form;
  AdoptPacket(std::move(content));
}

OleVariant TPacketDataSet::GetOptionalParam(std::string_view name) const {
  CheckActive();
  return OptionalParams().Get(name);
}
