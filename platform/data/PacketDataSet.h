// A read-only view of a data packet, most often a delta: each record with
// its update status, original and new values, the fields with their provider
// flags, and the packet's optional parameters.
#pragma once

#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/DataSet.h"
#include "platform/data/PacketContent.h"

class TPacketDataSet : public TDataSet {
 public:
  // A byte-array variant holding a data or delta packet; the set opens on
  // the first record. Null or Unassigned leave it closed, and then every
  // operation on it raises "Cannot perform this operation on a closed
  // dataset".
  void SetData(const OleVariant& data);
  bool IsDelta() const { return form_ == TPacketForm::Delta; }
  // Unassigned when the packet has no parameter of that name.
  OleVariant GetOptionalParam(std::string_view name) const;

 private:
  TPacketForm form_ = TPacketForm::Data;
};
