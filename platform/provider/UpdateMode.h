// How a provider finds the row that a modified or deleted record stands for.
#pragma once

enum TUpdateMode {
  upWhereAll,      // every field flagged pfInWhere (and every key field) by its old value
  upWhereChanged,  // the key fields and the changed fields flagged pfInWhere
  upWhereKeyOnly,  // the key fields (pfInKey) alone
};
