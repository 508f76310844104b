/*
 * Reduces one delta record to a shape and turns a shape into SQL. Assign stores in key_ the
 * statement kind followed by one role byte per field. Each role is judged from the field's
 * provider flags, whether the field changed or is null, its old value and the update mode. Assign
 * also reports records that give no way to find their row, or nothing to set. Text walks the role
 * bytes to write UPDATE, INSERT or DELETE text with positional markers, reading only field names
 * from the delta, so records with equal keys yield equal statements.
 */
#include "platform/provider/StatementShape.h"

#include "platform/data/DataSet.h"
#include "platform/provider/SqlIdentifier.h"

namespace {

// Firebird cannot compare these by "=", so the modes that compare more than
// the key leave them out.
bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return true;
    default:
      return false;
  }
}

}  // namespace

TShapeCheck TStatementShape::Assign(const TDataSet& delta, TUpdateStatus status, TUpdateMode mode) {
  const std::size_t count = delta.FieldCount();
  // assign reuses the string's capacity, so a record with no more fields than earlier ones
  // allocates nothing; byte 0 then takes the kind.
  key_.assign(count + 1, '\0');
  TStatementKind kind = status == usInserted ? TStatementKind::Insert
                        : status == usDeleted ? TStatementKind::Delete
                                              : TStatementKind::Update;
  key_[0] = static_cast<char>(kind);

  bool anyWritten = false;
  bool anyCompared = false;
  for (std::size_t i = 0; i < count; ++i) {
    const TField& field = delta.Fields(i);
    const TProviderFlags flags = field.ProviderFlags();
    std::uint8_t role = 0;
    if (flags.Contains(pfInUpdate)) {
      // An update writes only the fields the record changed; an insert gives only its non-null
      // fields, leaving the null ones to column defaults.
      if ((kind == TStatementKind::Update && field.IsChanged()) ||
          (kind == TStatementKind::Insert && !field.IsNull())) {
        role |= kWritten;
      }
    }
    if (kind != TStatementKind::Insert) {
      bool compared = flags.Contains(pfInKey);
      if (!compared && mode != upWhereKeyOnly && flags.Contains(pfInWhere) &&
          !IsBlobType(field.DataType())) {
        // Blobs are compared only when they are key fields. Under upWhereChanged, a changed
        // pfInWhere NAME is compared and an unchanged QTY is not; under upWhereAll both are
        // compared.
        compared = mode == upWhereAll || (kind == TStatementKind::Update && field.IsChanged());
      }
      // A null old value cannot match by "=", so it takes a role of its own, becomes IS NULL in
      // the text and gives a different shape from a non-null one.
      if (compared) role |= field.OldValue().IsNull() ? kComparedNull : kCompared;
    }
    anyWritten = anyWritten || (role & kWritten);
    anyCompared = anyCompared || (role & (kCompared | kComparedNull));
    key_[i + 1] = static_cast<char>(role);
  }
  // A modified or deleted record needs at least one compared field to find its row.
  if (kind != TStatementKind::Insert && !anyCompared) return TShapeCheck::NoKey;
  if (kind == TStatementKind::Update && !anyWritten) return TShapeCheck::NothingToWrite;
  return TShapeCheck::Ok;
}

std::string TStatementShape::Text(std::string_view table, const TDataSet& delta) const {
  const std::size_t count = FieldCount();
  std::string sql;
  switch (Kind()) {
    case TStatementKind::Update: {
      sql = "UPDATE " + std::string(table) + " SET ";
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        if (!(Role(i) & kWritten)) continue;
        if (!first) sql += ", ";
        first = false;
        sql += QuoteIdentifier(delta.Fields(i).FieldName()) + " = ?";
      }
      break;
    }
    case TStatementKind::Insert: {
      sql = "INSERT INTO " + std::string(table);
      std::string names, markers;
      for (std::size_t i = 0; i < count; ++i) {
        if (!(Role(i) & kWritten)) continue;
        if (!names.empty()) {
          names += ", ";
          markers += ", ";
        }
        names += QuoteIdentifier(delta.Fields(i).FieldName());
        markers += "?";
      }
      // An insert with no written field, such as an appended record left all null, becomes "INSERT
      // INTO t DEFAULT VALUES"; inserts return here because they have no WHERE clause.
      sql += names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + markers + ")";
      return sql;
    }
    case TStatementKind::Delete:
      sql = "DELETE FROM " + std::string(table);
      break;
  }
  sql += " WHERE ";
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t role = Role(i);
    if (!(role & (kCompared | kComparedNull))) continue;
    if (!first) sql += " AND ";
    first = false;
    sql += QuoteIdentifier(delta.Fields(i).FieldName());
    // The markers come written fields first, then compared ones, which is the order in which their
    // values must be bound.
    sql += (role & kCompared) ? " = ?" : " IS NULL";
  }
  return sql;
}
