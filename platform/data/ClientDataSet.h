// A data set loaded from a data packet, edited with a change log, and giving
// its changes back as a delta.
#pragma once

#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/DataSet.h"
#include "platform/data/OptionalParams.h"

class TClientDataSet : public TDataSet {
 public:
  TClientDataSet();

  // A byte-array variant holding a data packet: the set takes its fields
  // (with their provider flags), optional parameters and records, opens on
  // the first record and starts an empty change log. Null or Unassigned
  // close the set. A delta packet is refused.
  void SetData(const OleVariant& data);
  // The packet of the records in view with their current values (the
  // change log is not in it); Null while closed.
  OleVariant Data();
  // The delta packet of the change log; Null while there are no changes.
  OleVariant Delta() const;
  int ChangeCount() const;
  // Forgets the change log, keeping the current values.
  void MergeChangeLog();

  void SetOptionalParam(std::string_view name, const OleVariant& value,
                        TParamDelta includeInDelta = TParamDelta::Exclude);
  // Unassigned when there is none.
  OleVariant GetOptionalParam(std::string_view name) const;
};
