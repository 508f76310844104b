// What a transaction start, commit or rollback is given.
#pragma once

#include <cstdint>

enum TTransIsolationLevel : std::int32_t {
  xilReadCommitted = 0,
  xilRepeatableRead = 1,
  // Firebird has no dirty reads: read committed it is.
  xilDirtyRead = 2,
  // Snapshot, as xilRepeatableRead; CustomIsolation is not read.
  xilCustom = 3,
};

struct TTransactionDesc {
  std::uint32_t TransactionID = 0;
  std::uint32_t GlobalID = 0;
  TTransIsolationLevel IsolationLevel = xilReadCommitted;
  std::uint32_t CustomIsolation = 0;
};
