// What the statement for one record of a delta does with each field. Records
// of equal shapes get the same statement text, so the provider prepares one
// statement per shape and runs it for every record of that shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/UpdateStatus.h"
#include "platform/provider/UpdateMode.h"

class TDataSet;

enum class TStatementKind : std::uint8_t { Update = 'U', Insert = 'I', Delete = 'D' };

enum class TShapeCheck {
  Ok,
  NoKey,           // a modified or deleted record with no field to find its row by
  NothingToWrite,  // a modified record that changed no field the provider may write
};

class TStatementShape {
 public:
  // Roles of a field; a changed key field is both written and compared.
  static constexpr std::uint8_t kWritten = 1;       // set by an update, given by an insert
  static constexpr std::uint8_t kCompared = 2;      // "name = ?" with its old value
  static constexpr std::uint8_t kComparedNull = 4;  // "name IS NULL": its old value is null

  // The shape of `delta`'s current record, whose status is `status`
  // (modified, inserted or deleted). Allocates nothing once the shape has
  // seen a record of as many fields.
  TShapeCheck Assign(const TDataSet& delta, TUpdateStatus status, TUpdateMode mode);

  TStatementKind Kind() const { return static_cast<TStatementKind>(key_[0]); }
  std::size_t FieldCount() const { return key_.size() - 1; }
  std::uint8_t Role(std::size_t field) const { return static_cast<std::uint8_t>(key_[field + 1]); }
  // The kind, then one role byte per field: equal keys, equal texts.
  const std::string& Key() const { return key_; }

  // The statement, values as positional markers: first the written fields
  // in field order, then the compared ones in field order. `table` is the
  // table's identifier as QuoteIdentifier writes it. Raises Exception for a
  // field name that cannot be an identifier.
  std::string Text(std::string_view table, const TDataSet& delta) const;

 private:
  std::string key_ = std::string(1, 'U');
};
