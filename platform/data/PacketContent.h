// What a data packet holds once read: field descriptions, optional
// parameters, records with their change state. The reader fills it; data
// sets take it over whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/Field.h"
#include "platform/data/FieldType.h"
#include "platform/data/OptionalParams.h"
#include "platform/data/ProviderFlags.h"
#include "platform/data/RecordStore.h"

enum class TPacketForm {
  Data,   // records as they are
  Delta,  // change records with their update status
};

struct TFieldDescription {
  std::string name;
  TFieldType type = ftUnknown;
  int size = 0;
  int precision = 0;
  int scale = 0;
  TFieldRequired required = TFieldRequired::No;
  TProviderFlags providerFlags = kDefaultProviderFlags;
  TOptionalParams params;
};

struct TPacketContent {
  TPacketForm form = TPacketForm::Data;
  std::vector<TFieldDescription> fields;
  TOptionalParams params;
  // One record per packet record, current values: for a modified record
  // the original values with the changed ones put over them (cells marked
  // TCell::kChanged).
  TRecordStore records;
  // Original values of modified records.
  TRecordStore originals;
  std::vector<std::uint8_t> status;      // per record; empty for the data form
  std::vector<std::int64_t> originalOf;  // per record, index into originals or -1
};
