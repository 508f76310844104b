// The modes of a data set.
#pragma once

enum TDataSetState {
  dsInactive,  // closed
  dsBrowse,    // open, current record as stored
  dsEdit,      // changing the current record (Edit)
  dsInsert,    // a new record not yet posted (Insert, Append)
};
