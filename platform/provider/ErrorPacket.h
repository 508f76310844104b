// The packet of the records of a delta that failed to apply: a data packet
// (the data form, with field descriptions) whose first three fields say
// which record failed and why, followed by the delta's own fields with the
// values the record carried.
//
//   ERROR_RECNO    ftInteger  the record's position in the delta, from 1
//   ERROR_STATUS   ftInteger  its update status (1 modified, 2 inserted, 3 deleted)
//   ERROR_MESSAGE  ftMemo     why it failed, as 8-bit text
//   <delta fields>            the record's values: a modified record's new
//                             values (old ones where unchanged), a deleted
//                             record's old ones
#pragma once

#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/DataSet.h"

class TErrorPacket {
 public:
  // `delta`: the open delta the failures come from; its fields must stay
  // as they are while the packet is being made.
  explicit TErrorPacket(const TDataSet& delta);

  // Adds the current record of the delta. `message` is UTF-8.
  void Add(int recNo, TUpdateStatus status, std::string_view message);
  int Count() const { return count_; }
  // The packet of every record added; Null when none was.
  OleVariant Packet();

 private:
  const TDataSet& delta_;
  TDataSet errors_;
  int count_ = 0;
};
