/*
 * Prepares one Firebird statement, binds variant arguments into an input message, and reads
 * results through one output message into a data set or into packet records. The constructor
 * rejects transaction statements, records the input description, and builds the output layout
 * once, widening some types so fewer read paths are needed. Bind turns each argument into a Bound,
 * then rebuilds the input layout only when an argument's type, scale, subtype or room changes.
 * Execute, FetchAll and FetchRecords all bind first. FetchRows decodes each fetched row into a
 * target type. Blobs go through ReadBlob and WriteBlob, and cancellation is checked before each
 * execute, fetch and blob segment.
 */
#include "platform/db/FbStatement.h"

#include <cstring>
#include <limits>

#include "platform/com/Variant.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/DataSet.h"
#include "platform/data/SqlDateTime.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/FbCancel.h"
#include "platform/db/DbMessages.h"
#include "platform/db/MessageFormat.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextRules.h"

using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IStatus;
using Firebird::ITransaction;

namespace {

// Firebird's longest VARCHAR; longer values go as blobs.
constexpr std::size_t kMaxVarying = 32765;
// Blob segments are at most 64 KiB - 1 on disk and on the wire.
constexpr std::size_t kBlobChunk = 32768;
// The largest length a 16-bit segment length can carry.
constexpr std::size_t kMaxSegmentRequest = 65535;
// What a record store can hold in one value.
constexpr std::size_t kMaxValueBytes = 0x7FFFFFFF;

// How a column's value is read from the output message.
enum class OutKind : std::uint8_t { Short, Long, Int64, Decimal, Double, Boolean, Date, Time, TimeStamp,
                                    Text, Varying, Blob, Null };

// How an argument's value is written into the input message.
enum class InKind : std::uint8_t { Null, Int64, Double, Boolean, Date, Time, TimeStamp, Varying, Blob };

// memcpy reads and writes a value at any byte offset of a message buffer without alignment or
// aliasing concerns.
template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Any nonzero scale makes an integer type a decimal: NUMERIC(9,2) stored as SQL_LONG with scale -2
// gives ftFMTBcd. Text blobs (subtype 1) become memos. Unlisted types give ftUnknown, which the
// constructor rejects.
TFieldType FieldTypeOf(unsigned sqlType, int scale, int subType) {
  switch (sqlType) {
    case SQL_SHORT: return scale ? ftFMTBcd : ftSmallint;
    case SQL_LONG: return scale ? ftFMTBcd : ftInteger;
    case SQL_INT64: return scale ? ftFMTBcd : ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return ftFloat;
    case SQL_BOOLEAN: return ftBoolean;
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TYPE_TIME: return ftTime;
    case SQL_TIMESTAMP: return ftTimeStamp;
    case SQL_TEXT: return ftFixedChar;
    case SQL_VARYING:
    case SQL_NULL: return ftString;
    case SQL_BLOB: return subType == 1 ? ftMemo : ftBlob;
    default: return ftUnknown;
  }
}

// One argument as it will be sent. kind says which value field holds the data. sqlType, length,
// scale and subType are filled by Bind and form the layout signature.
struct Bound {
  InKind kind = InKind::Null;
  unsigned sqlType = SQL_VARYING;
  unsigned length = 0;
  int scale = 0;
  int subType = 0;
  std::int64_t integer = 0;
  double real = 0;
  std::int32_t date = 0;
  std::uint32_t time = 0;
  std::string bytes;
};

bool IsTextType(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}
// Declared ahead because IsTextOrBytes uses it before its definition.
bool IsBinaryType(TFieldType t);
bool IsTextOrBytes(TFieldType t) { return IsTextType(t) || IsBinaryType(t); }
bool IsBinaryType(TFieldType t) {
  switch (t) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob:
      return true;
    default:
      return false;
  }
}

// The bytes of a text or binary value: byte arrays as they are, anything
// else as text in code page 936.
std::string BytesOf(const OleVariant& value) {
  // The element count is high - low + 1, so an array whose high bound is below its low bound gives
  // an empty string.
  if (value.Type() == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = value.Array();
    LONG low = value.LowBound(), high = value.HighBound();
    std::size_t count = high >= low ? static_cast<std::size_t>(high - low) + 1 : 0;
    std::string bytes(count, '\0');
    if (count) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) throw EVariantError("Variant array is locked");
      std::memcpy(bytes.data(), data, count);
      SafeArrayUnaccessData(array);
    }
    return bytes;
  }
  return WideToAnsi(value.AsWide());
}

// A failed conversion becomes EVariantError naming both types; BindValue rewraps it with the
// parameter's name.
OleVariant ChangeType(const OleVariant& value, VARTYPE vt) {
  OleVariant out;
  HRESULT hr = VariantChangeType(out.ptr(), &value.get(), 0, vt);
  if (FAILED(hr)) {
    throw EVariantError(std::string("Could not convert variant of type (") +
                        VarTypeName(value.Type()) + ") into type (" + VarTypeName(vt) + ")");
  }
  return out;
}

// The type a value of unknown declared type binds as, from its variant type.
TFieldType TypeOfVariant(const OleVariant& value) {
  // VT_TYPEMASK strips the array flag so the element type decides. Integer arrays are then treated
  // as binary (ftBlob).
  switch (value.Type() & VT_TYPEMASK) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT:
      return (value.Type() & VT_ARRAY) ? ftBlob : ftInteger;
    case VT_I8: case VT_UI8: return ftLargeint;
    case VT_R4: case VT_R8: return ftFloat;
    case VT_CY: return ftCurrency;
    case VT_DECIMAL: return ftFMTBcd;
    case VT_DATE: return ftDateTime;
    case VT_BOOL: return ftBoolean;
    default: return ftString;
  }
}

void BindDecimal(const OleVariant& value, Bound& b) {
  OleVariant d = ChangeType(value, VT_DECIMAL);
  const DECIMAL& dec = d.get().decVal;
  // The decimal is sent as a scaled 64-bit integer only when its 96-bit mantissa fits int64 and it
  // has at most 18 decimals. For example, 123.45 has Lo64 12345 and scale 2, and binds as integer
  // 12345 with scale -2.
  if (dec.Hi32 != 0 || dec.Lo64 > static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max()) ||
      dec.scale > 18) {
    // Past 18 digits: Firebird reads the decimal text exactly.
    b.kind = InKind::Varying;
    b.bytes = ChangeType(value, VT_BSTR).AsUtf8();
    return;
  }
  b.kind = InKind::Int64;
  b.integer = static_cast<std::int64_t>(dec.Lo64);
  // The sign sits apart from the mantissa, so -123.45 binds as -12345.
  if (dec.sign & DECIMAL_NEG) b.integer = -b.integer;
  b.scale = -static_cast<int>(dec.scale);
}

// Picks how an argument is sent from its declared type, or from its variant type when none is
// declared. A null or empty value binds as Null, but only when a type is declared. describedType
// only chooses blob over text and boolean over integer. Errors other than EDatabaseError are
// rewrapped with the parameter's name.
Bound BindValue(const TSqlArgument& arg, unsigned describedType, const char* name) {
  Bound b;
  const OleVariant& value = *arg.value;
  TFieldType type = arg.dataType;
  if (value.IsNull() || value.IsEmpty()) {
    if (type == ftUnknown) throw EDatabaseError(FormatMessage(db_messages::kNoParameterValue, name));
    return b;
  }
  if (type == ftUnknown) type = TypeOfVariant(value);
  try {
    if (IsTextType(type) || IsBinaryType(type)) {
      b.bytes = BytesOf(value);
      b.subType = IsBinaryType(type) ? 0 : 1;
      // Text longer than 32765 bytes goes as a blob even for a VARCHAR parameter: a 40000-byte
      // string becomes a blob.
      b.kind = (describedType == SQL_BLOB || b.bytes.size() > kMaxVarying) ? InKind::Blob : InKind::Varying;
      return b;
    }
    switch (type) {
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        b.kind = InKind::Int64;
        b.integer = value.AsInt64();
        break;
      case ftBoolean:
        b.integer = value.AsBool() ? 1 : 0;
        // A boolean goes as SQL_BOOLEAN only when the parameter is boolean; otherwise it goes as
        // the integer 0 or 1.
        b.kind = describedType == SQL_BOOLEAN ? InKind::Boolean : InKind::Int64;
        break;
      case ftFloat:
        b.kind = InKind::Double;
        b.real = value.AsDouble();
        break;
      case ftCurrency:
        b.kind = InKind::Int64;
        // Currency is a 64-bit count of ten-thousandths, hence scale -4: 12.5 arrives as 125000.
        b.integer = ChangeType(value, VT_CY).get().cyVal.int64;
        b.scale = -4;
        break;
      case ftBCD: case ftFMTBcd:
        BindDecimal(value, b);
        break;
      case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: {
        if (value.Type() == VT_BSTR) {
          // Firebird reads date text itself ('2024-01-31 10:00').
          b.kind = InKind::Varying;
          b.bytes = WideToAnsi(value.AsWide());
          break;
        }
        // A date variant is split into separate day and time-of-day parts for the message.
        double date = ChangeType(value, VT_DATE).get().date;
        OleDateToSql(date, b.date, b.time);
        b.kind = type == ftDate ? InKind::Date : type == ftTime ? InKind::Time : InKind::TimeStamp;
        break;
      }
      default:
        throw EDatabaseError(FormatMessage(db_messages::kBadParameterValue, name,
                                           FieldTypeName(type)));
    }
  } catch (const EDatabaseError&) {
    // Rethrown as is, so messages that already name the parameter are not wrapped twice.
    throw;
  } catch (const Exception& e) {
    throw EDatabaseError(FormatMessage(db_messages::kBadParameterValue, name, e.what()));
  }
  return b;
}

// Packs the layout fields: the type at bit 48, the low byte of scale at bit 40, the low byte of
// subType at bit 32, and length in the low 32 bits. Scale -4 is stored as byte 0xFC. Equal
// signatures for all arguments let Bind reuse the previous layout.
std::uint64_t SignatureOf(const Bound& b) {
  return (static_cast<std::uint64_t>(b.sqlType) << 48) |
         (static_cast<std::uint64_t>(static_cast<std::uint8_t>(b.scale)) << 40) |
         (static_cast<std::uint64_t>(static_cast<std::uint8_t>(b.subType)) << 32) | b.length;
}

// Room for text in steps, so that a statement run many times with texts of
// similar length keeps one input layout.
unsigned VaryingRoom(std::size_t length) {
  // Starts at 64 and doubles until the text fits, capped at 32765. For example, 0 gives 64, 100
  // gives 128, and 20000 gives 32768, which is capped to 32765. Longer text was already made a
  // blob.
  unsigned room = 64;
  while (room < length) room *= 2;
  return room > kMaxVarying ? static_cast<unsigned>(kMaxVarying) : room;
}

// A data set finds fields by name, so a result that names two columns alike
// ("select a.gid, b.gid") gets GID and GID_1.
void MakeNamesUnique(std::vector<TResultColumn>& columns) {
  // Compares case-insensitively, and only against columns before i. The first column keeps its
  // name, and names already made unique count. For example, GID, gid, GID_1 become GID, gid_1,
  // GID_1_1.
  auto taken = [&](std::string_view name, std::size_t before) {
    for (std::size_t k = 0; k < before; ++k) {
      if (SameTextAscii(columns[k].name, name)) return true;
    }
    return false;
  };
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (!taken(columns[i].name, i)) continue;
    std::string base = columns[i].name;
    for (int n = 1;; ++n) {
      std::string candidate = base + "_" + std::to_string(n);
      if (!taken(candidate, i)) {
        columns[i].name = std::move(candidate);
        break;
      }
    }
  }
}

}  // namespace

// Where a column lies in the output message, where its null indicator lies, its byte length, and
// which reading applies.
struct FbStatement::OutColumn {
  OutKind kind;
  unsigned offset;
  unsigned nullOffset;
  unsigned length;
};

FbStatement::FbStatement(Firebird::IMaster* master, Firebird::IAttachment* attachment,
                         ITransaction* transaction, const std::string& sql)
    : master_(master), attachment_(attachment) {
  FbStatus status(master);
  // Prepared in SQL dialect 3, asking for the metadata along with the prepare. Until Check passes,
  // nothing owns the statement.
  Firebird::IStatement* stmt = attachment->prepare(
      status.get(), transaction, static_cast<unsigned>(sql.size()), sql.c_str(), 3,
      Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  status.Check();
  // From here, a throw in the constructor frees the statement through the destructor of the
  // statement_ member.
  statement_ = FbHandle<Firebird::IStatement>(master, stmt);

  // Firebird ends and frees the transaction a COMMIT or ROLLBACK runs in,
  // and SET TRANSACTION hands back one of its own: run here, either would
  // leave the connection holding a transaction that is gone or not its own.
  unsigned type = statement_->getType(status.get());
  status.Check();
  if (type == isc_info_sql_stmt_start_trans || type == isc_info_sql_stmt_commit ||
      type == isc_info_sql_stmt_rollback) {
    throw EDatabaseError(db_messages::kTransactionStatement);
  }

  // Decides whether Execute opens a cursor or calls execute.
  hasCursor_ = (statement_->getFlags(status.get()) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;
  status.Check();
  inDescribed_ = FbHandle<IMessageMetadata>(master, statement_->getInputMetadata(status.get()));
  status.Check();
  parameterCount_ = inDescribed_->getCount(status.get());
  status.Check();

  FbHandle<IMessageMetadata> described(master, statement_->getOutputMetadata(status.get()));
  status.Check();
  unsigned count = described->getCount(status.get());
  status.Check();
  // With no output columns, outMeta_ stays empty, and Execute passes null output metadata.
  if (count == 0) return;

  // The output message takes Firebird's types except where one reading
  // serves several: every scaled number as a 64-bit integer, every float as
  // a double, an untyped null as an empty text.
  FbHandle<IMetadataBuilder> builder(master, described->getBuilder(status.get()));
  status.Check();
  columns_.resize(count);
  std::vector<unsigned> types(count);
  for (unsigned i = 0; i < count; ++i) {
    unsigned type = described->getType(status.get(), i);
    int scale = described->getScale(status.get(), i);
    int subType = described->getSubType(status.get(), i);
    unsigned length = described->getLength(status.get(), i);
    const char* alias = described->getAlias(status.get(), i);
    const char* field = described->getField(status.get(), i);
    bool nullable = described->isNullable(status.get(), i);
    status.Check();

    TResultColumn& column = columns_[i];
    // The alias wins over the field name; when both are missing, the name is empty.
    column.name = (alias && *alias) ? alias : (field ? field : "");
    column.dataType = FieldTypeOf(type, scale, subType);
    column.required = !nullable;
    // Stored as a positive count of decimal digits: Firebird's scale -2 becomes 2.
    column.scale = -scale;
    if (column.dataType == ftUnknown) {
      throw EDatabaseError(FormatMessage(db_messages::kUnsupportedColumn, column.name.c_str()));
    }
    switch (type) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        if (scale != 0) {
          // Precision follows the storage type (4, 9 or 18 digits). The | 1 marks the field
          // nullable, so the message has a null indicator for it.
          column.size = type == SQL_SHORT ? 4 : type == SQL_LONG ? 9 : 18;
          builder->setType(status.get(), i, SQL_INT64 | 1);
          builder->setLength(status.get(), i, sizeof(ISC_INT64));
          type = SQL_INT64;
        }
        break;
      case SQL_FLOAT:
      case SQL_D_FLOAT:
        builder->setType(status.get(), i, SQL_DOUBLE | 1);
        builder->setLength(status.get(), i, sizeof(double));
        type = SQL_DOUBLE;
        break;
      case SQL_NULL:
        // An untyped null column is read as a one-byte varying text; FieldTypeOf already mapped it
        // to ftString.
        builder->setType(status.get(), i, SQL_VARYING | 1);
        builder->setLength(status.get(), i, 1);
        builder->setCharSet(status.get(), i, 0);
        type = SQL_VARYING;
        length = 1;
        break;
      case SQL_TEXT:
      case SQL_VARYING:
        column.size = static_cast<std::int32_t>(length);
        break;
      default:
        break;
    }
    status.Check();
    // Keeps the widened type, which picks the read kind below; outColumns_ and columns_ share
    // indexes.
    types[i] = type;
  }
  // Must run before OpenCursor adds fields by these names.
  MakeNamesUnique(columns_);
  outMeta_ = FbHandle<IMessageMetadata>(master, builder->getMetadata(status.get()));
  status.Check();
  outColumns_.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    OutColumn& out = outColumns_[i];
    out.offset = outMeta_->getOffset(status.get(), i);
    out.nullOffset = outMeta_->getNullOffset(status.get(), i);
    out.length = outMeta_->getLength(status.get(), i);
    status.Check();
    switch (types[i]) {
      case SQL_SHORT: out.kind = OutKind::Short; break;
      case SQL_LONG: out.kind = OutKind::Long; break;
      // Only integers that were scaled read as Decimal; unscaled SQL_INT64 reads as Int64.
      case SQL_INT64: out.kind = columns_[i].dataType == ftFMTBcd ? OutKind::Decimal : OutKind::Int64; break;
      case SQL_DOUBLE: out.kind = OutKind::Double; break;
      case SQL_BOOLEAN: out.kind = OutKind::Boolean; break;
      case SQL_TYPE_DATE: out.kind = OutKind::Date; break;
      case SQL_TYPE_TIME: out.kind = OutKind::Time; break;
      case SQL_TIMESTAMP: out.kind = OutKind::TimeStamp; break;
      case SQL_TEXT: out.kind = OutKind::Text; break;
      case SQL_VARYING: out.kind = OutKind::Varying; break;
      case SQL_BLOB: out.kind = OutKind::Blob; break;
      default: out.kind = OutKind::Null; break;
    }
  }
  // Every fetch overwrites this one buffer, so a row is decoded before the next fetch.
  outBuffer_.assign(outMeta_->getMessageLength(status.get()), 0);
  status.Check();
}

FbStatement::~FbStatement() = default;

void FbStatement::Bind(ITransaction* transaction, std::span<const TSqlArgument> args,
                       FbParameterNames names) {
  // The count must match exactly; with no parameters nothing is bound, and Execute passes no input
  // message.
  if (args.size() != parameterCount_) {
    throw EDatabaseError(FormatMessage(db_messages::kParameterCount, static_cast<int>(parameterCount_),
                                       static_cast<int>(args.size())));
  }
  if (parameterCount_ == 0) return;
  FbStatus status(master_);

  std::vector<Bound> bound(args.size());
  std::vector<std::uint64_t> signature(args.size());
  for (unsigned i = 0; i < parameterCount_; ++i) {
    unsigned described = inDescribed_->getType(status.get(), i);
    status.Check();
    // Positional parameters are named P1, P2 and so on in error messages.
    std::string name = names == FbParameterNames::Positional ? std::to_string(i + 1).insert(0, 1, 'P')
                                                              : std::string(args[i].name);
    Bound& b = bound[i];
    b = BindValue(args[i], described, name.c_str());
    switch (b.kind) {
      // A null keeps the statement's described layout, so a null argument does not force a rebuild
      // of its own.
      case InKind::Null:
        b.sqlType = described;
        b.length = inDescribed_->getLength(status.get(), i);
        b.scale = inDescribed_->getScale(status.get(), i);
        b.subType = inDescribed_->getSubType(status.get(), i);
        status.Check();
        break;
      case InKind::Int64: b.sqlType = SQL_INT64; b.length = sizeof(ISC_INT64); break;
      case InKind::Double: b.sqlType = SQL_DOUBLE; b.length = sizeof(double); break;
      case InKind::Boolean: b.sqlType = SQL_BOOLEAN; b.length = 1; break;
      case InKind::Date: b.sqlType = SQL_TYPE_DATE; b.length = sizeof(ISC_DATE); break;
      case InKind::Time: b.sqlType = SQL_TYPE_TIME; b.length = sizeof(ISC_TIME); break;
      case InKind::TimeStamp: b.sqlType = SQL_TIMESTAMP; b.length = sizeof(ISC_TIMESTAMP); break;
      case InKind::Varying:
        b.sqlType = SQL_VARYING;
        b.length = VaryingRoom(b.bytes.size());
        b.subType = 0;
        break;
      case InKind::Blob: b.sqlType = SQL_BLOB; b.length = sizeof(ISC_QUAD); break;
    }
    signature[i] = SignatureOf(b);
  }

  // Rebuilds the layout on the first call or when any signature differs. For example, texts of 50
  // and 60 bytes both get 64 bytes of room and reuse the layout; a 70-byte text needs 128 and
  // rebuilds it.
  if (!inMeta_ || signature != inSignature_) {
    FbHandle<IMetadataBuilder> builder(master_, inDescribed_->getBuilder(status.get()));
    status.Check();
    for (unsigned i = 0; i < parameterCount_; ++i) {
      const Bound& b = bound[i];
      builder->setType(status.get(), i, b.sqlType | 1);
      builder->setLength(status.get(), i, b.length);
      builder->setScale(status.get(), i, b.scale);
      builder->setSubType(status.get(), i, b.subType);
      if (b.sqlType == SQL_VARYING || b.sqlType == SQL_TEXT || b.sqlType == SQL_BLOB) {
        builder->setCharSet(status.get(), i, 0);
      }
      status.Check();
    }
    inMeta_ = FbHandle<IMessageMetadata>(master_, builder->getMetadata(status.get()));
    status.Check();
    inOffsets_.resize(parameterCount_);
    inNullOffsets_.resize(parameterCount_);
    for (unsigned i = 0; i < parameterCount_; ++i) {
      inOffsets_[i] = inMeta_->getOffset(status.get(), i);
      inNullOffsets_[i] = inMeta_->getNullOffset(status.get(), i);
      status.Check();
    }
    // The buffer is zeroed only on a rebuild. Otherwise old bytes remain, but every parameter's
    // null flag and value are written below.
    inBuffer_.assign(inMeta_->getMessageLength(status.get()), 0);
    status.Check();
    inSignature_ = std::move(signature);
  }

  unsigned char* msg = inBuffer_.data();
  for (unsigned i = 0; i < parameterCount_; ++i) {
    Bound& b = bound[i];
    unsigned char* p = msg + inOffsets_[i];
    // The null indicator is -1 for null and 0 otherwise, and it is set for every parameter on
    // every call.
    Store<std::int16_t>(msg + inNullOffsets_[i], b.kind == InKind::Null ? -1 : 0);
    switch (b.kind) {
      case InKind::Null: break;
      case InKind::Int64: Store<std::int64_t>(p, b.integer); break;
      case InKind::Double: Store<double>(p, b.real); break;
      case InKind::Boolean: Store<FB_BOOLEAN>(p, b.integer ? FB_TRUE : FB_FALSE); break;
      case InKind::Date: Store<ISC_DATE>(p, b.date); break;
      case InKind::Time: Store<ISC_TIME>(p, b.time); break;
      case InKind::TimeStamp:
        Store<ISC_DATE>(p, b.date);
        Store<ISC_TIME>(p + sizeof(ISC_DATE), b.time);
        break;
      case InKind::Varying:
        // A two-byte length, then the bytes. VaryingRoom guaranteed room for them.
        Store<std::uint16_t>(p, static_cast<std::uint16_t>(b.bytes.size()));
        std::memcpy(p + sizeof(std::uint16_t), b.bytes.data(), b.bytes.size());
        break;
      case InKind::Blob: {
        ISC_QUAD id;
        // The blob is created and filled in the given transaction before the statement runs; only
        // its id goes into the message.
        WriteBlob(transaction, b.bytes, id);
        Store<ISC_QUAD>(p, id);
        break;
      }
    }
  }
}

std::uint64_t FbStatement::Execute(ITransaction* transaction, std::span<const TSqlArgument> args,
                                   FbParameterNames names) {
  Bind(transaction, args, names);
  FbCheckCancelled(master_);
  FbStatus status(master_);
  // A statement without parameters gets null input metadata and a null buffer.
  IMessageMetadata* inMeta = parameterCount_ ? inMeta_.get() : nullptr;
  void* inBuffer = parameterCount_ ? inBuffer_.data() : nullptr;
  // A statement with a cursor is opened and closed at once without fetching; only its
  // affected-record count is used.
  if (hasCursor_) {
    FbHandle<Firebird::IResultSet> cursor(
        master_, statement_->openCursor(status.get(), transaction, inMeta, inBuffer, outMeta_.get(), 0));
    status.Check();
    cursor->close(status.get());
    status.Check();
    // A successful close already ended the cursor, so the handle lets go without releasing it.
    cursor.Release();
  } else {
    // Without a cursor, any single output row lands in outBuffer_; with no output columns, both
    // output arguments are null.
    statement_->execute(status.get(), transaction, inMeta, inBuffer, outMeta_.get(),
                        outMeta_ ? outBuffer_.data() : nullptr);
    status.Check();
  }
  std::uint64_t affected = statement_->getAffectedRecords(status.get());
  status.Check();
  return affected;
}

// Binds, opens the cursor, and adds one field per result column to the data set. The caller owns
// the returned cursor and reads rows with FetchRows.
FbHandle<Firebird::IResultSet> FbStatement::OpenCursor(ITransaction* transaction,
                                                      std::span<const TSqlArgument> args, TDataSet& fields,
                                                      FbParameterNames names) {
  Bind(transaction, args, names);
  FbCheckCancelled(master_);
  FbStatus status(master_);
  IMessageMetadata* inMeta = parameterCount_ ? inMeta_.get() : nullptr;
  void* inBuffer = parameterCount_ ? inBuffer_.data() : nullptr;
  FbHandle<Firebird::IResultSet> cursor(
      master_, statement_->openCursor(status.get(), transaction, inMeta, inBuffer, outMeta_.get(), 0));
  status.Check();

  for (const TResultColumn& column : columns_) {
    // Only text and byte fields carry a size. For decimals, size is passed as the precision
    // instead.
    TField& field = fields.AddField(column.name, column.dataType, IsTextOrBytes(column.dataType) ? column.size : 0,
                                    column.scale, column.required ? TFieldRequired::Yes : TFieldRequired::No);
    if (column.dataType == ftFMTBcd) field.SetPrecision(column.size);
  }
  return cursor;
}

// Target receives Begin, one call per column in column order, then End, for each row. Text, bytes
// and blobs arrive as views into buffers the next row overwrites.
template <typename Target>
void FbStatement::FetchRows(ITransaction* transaction, Firebird::IResultSet* cursor, Target& target) {
  FbStatus status(master_);
  const unsigned char* msg = outBuffer_.data();
  const std::size_t count = outColumns_.size();
  for (;;) {
    FbCheckCancelled(master_);
    int result = cursor->fetchNext(status.get(), outBuffer_.data());
    // End of data is tested before Check, so running out of rows raises nothing. Any other result
    // that is not OK also ends the loop after Check.
    if (result == IStatus::RESULT_NO_DATA) break;
    status.Check();
    if (result != IStatus::RESULT_OK) break;
    target.Begin();
    for (std::size_t i = 0; i < count; ++i) {
      const OutColumn& c = outColumns_[i];
      // When the null indicator is nonzero, the value bytes are not read.
      if (Load<std::int16_t>(msg + c.nullOffset) != 0) {
        target.Null(i);
        continue;
      }
      const unsigned char* p = msg + c.offset;
      switch (c.kind) {
        case OutKind::Short: target.Integer(i, Load<std::int16_t>(p)); break;
        case OutKind::Long: target.Integer(i, Load<std::int32_t>(p)); break;
        case OutKind::Int64: target.Integer(i, Load<std::int64_t>(p)); break;
        case OutKind::Decimal: target.Decimal(i, Load<std::int64_t>(p)); break;
        case OutKind::Double: target.Float(i, Load<double>(p)); break;
        case OutKind::Boolean: target.Integer(i, Load<FB_BOOLEAN>(p) ? 1 : 0); break;
        case OutKind::Date: target.Date(i, Load<ISC_DATE>(p)); break;
        case OutKind::Time: target.Time(i, Load<ISC_TIME>(p)); break;
        case OutKind::TimeStamp:
          target.TimeStamp(i, Load<ISC_DATE>(p), Load<ISC_TIME>(p + sizeof(ISC_DATE)));
          break;
        case OutKind::Text:
          // CHAR values pass at their full byte length, trailing padding included.
          target.Bytes(i, std::string_view(reinterpret_cast<const char*>(p), c.length));
          break;
        case OutKind::Varying: {
          // The stored length is capped at the field's room, so a bad length cannot read past the
          // field.
          std::size_t length = std::min<std::size_t>(Load<std::uint16_t>(p), c.length);
          target.Bytes(i, std::string_view(reinterpret_cast<const char*>(p) + sizeof(std::uint16_t), length));
          break;
        }
        case OutKind::Blob: {
          // The view points into blobBuffer_, which the next blob read overwrites.
          std::size_t length = ReadBlob(transaction, Load<ISC_QUAD>(p));
          target.Bytes(i, std::string_view(blobBuffer_.data(), length));
          break;
        }
        case OutKind::Null: target.Null(i); break;
      }
    }
    target.End();
  }
  // The caller's handle still holds the cursor; after this close succeeds, the caller only calls
  // Release.
  cursor->close(status.get());
  status.Check();
}

namespace {

// Rows into a data set's records.
struct LoadTarget {
  // Nulls are ignored here: the field stays as LoadRecord left it.
  TDataSet& rows;
  void Begin() { rows.LoadRecord(); }
  void Null(std::size_t) {}
  void Integer(std::size_t i, std::int64_t v) { rows.LoadInteger(i, v); }
  void Decimal(std::size_t i, std::int64_t v) { rows.LoadDecimal(i, v); }
  void Float(std::size_t i, double v) { rows.LoadFloat(i, v); }
  void Date(std::size_t i, std::int32_t v) { rows.LoadDate(i, v); }
  void Time(std::size_t i, std::uint32_t v) { rows.LoadTime(i, v); }
  void TimeStamp(std::size_t i, std::int32_t d, std::uint32_t t) { rows.LoadTimeStamp(i, d, t); }
  void Bytes(std::size_t i, std::string_view v) { rows.LoadBytes(i, v); }
  void End() {}
};

// Rows encoded as packet records, one at a time.
struct RecordTarget {
  // The writer appends values in order and ignores the index, so Null must still write a value to
  // keep later columns in place.
  TPacketRecordWriter& writer;
  FbRecordSink& sink;
  void Begin() { writer.Begin(); }
  void Null(std::size_t) { writer.Null(); }
  void Integer(std::size_t, std::int64_t v) { writer.Integer(v); }
  void Decimal(std::size_t, std::int64_t v) { writer.Decimal(v); }
  void Float(std::size_t, double v) { writer.Float(v); }
  void Date(std::size_t, std::int32_t v) { writer.Date(v); }
  void Time(std::size_t, std::uint32_t v) { writer.Time(v); }
  void TimeStamp(std::size_t, std::int32_t d, std::uint32_t t) { writer.TimeStamp(d, t); }
  void Bytes(std::size_t, std::string_view v) { writer.Bytes(v); }
  void End() { sink.Record(writer.Record()); }
};

}  // namespace

// If fetching throws, the handle's Reset closes the cursor; on success, FetchRows already closed
// it.
void FbStatement::FetchAll(ITransaction* transaction, std::span<const TSqlArgument> args,
                           TDataSet& rows, FbParameterNames names) {
  FbHandle<Firebird::IResultSet> cursor = OpenCursor(transaction, args, rows, names);
  LoadTarget target{rows};
  FetchRows(transaction, cursor.get(), target);
  cursor.Release();
}

void FbStatement::FetchRecords(ITransaction* transaction, std::span<const TSqlArgument> args,
                               TDataSet& fields, FbRecordSink& sink, FbParameterNames names) {
  FbHandle<Firebird::IResultSet> cursor = OpenCursor(transaction, args, fields, names);
  // The sink receives the fields before any record.
  sink.Fields(fields);
  TPacketRecordWriter writer(fields);
  RecordTarget target{writer, sink};
  FetchRows(transaction, cursor.get(), target);
  cursor.Release();
}

std::size_t FbStatement::ReadBlob(ITransaction* transaction, const ISC_QUAD& id) {
  FbStatus status(master_);
  ISC_QUAD blobId = id;
  FbHandle<Firebird::IBlob> blob(master_, attachment_->openBlob(status.get(), transaction, &blobId, 0, nullptr));
  status.Check();

  // The total length sizes the buffer once; the segments that follow are
  // still checked against the room left.
  const unsigned char items[] = {isc_info_blob_total_length, isc_info_end};
  unsigned char info[32] = {};
  blob->getInfo(status.get(), sizeof items, items, sizeof info, info);
  status.Check();
  std::size_t total = 0;
  if (info[0] == isc_info_blob_total_length) {
    // The reply holds the item byte, a two-byte little-endian length, then the value, also
    // little-endian. For example, bytes 4, 0, 0x10, 0x27, 0, 0 give a length of 4 and a value of
    // 10000.
    unsigned length = static_cast<unsigned>(info[1]) | (static_cast<unsigned>(info[2]) << 8);
    // A length beyond 8 bytes or beyond the reply is treated as zero, so the total is 0 and the
    // buffer grows while reading.
    if (length > 8 || length > sizeof info - 3) length = 0;
    std::uint64_t value = 0;
    for (unsigned k = 0; k < length; ++k) value |= static_cast<std::uint64_t>(info[3 + k]) << (8 * k);
    if (value > kMaxValueBytes) {
      throw EDatabaseError(FormatMessage(db_messages::kValueTooLarge, static_cast<std::size_t>(value)));
    }
    total = static_cast<std::size_t>(value);
  }

  // The buffer only grows and is reused by every blob this statement reads.
  if (blobBuffer_.size() < total) blobBuffer_.resize(total);
  std::size_t filled = 0;
  for (;;) {
    if (filled == blobBuffer_.size()) {
      // More than the blob said it held: grow, within what a value may be.
      if (blobBuffer_.size() >= kMaxValueBytes) {
        throw EDatabaseError(FormatMessage(db_messages::kValueTooLarge, blobBuffer_.size()));
      }
      // Grows by doubling, starting from at least 64 KiB and capped at kMaxValueBytes: 0, then
      // 65536, then 131072.
      blobBuffer_.resize(std::min(kMaxValueBytes, std::max<std::size_t>(blobBuffer_.size() * 2, 65536)));
    }
    // The engine takes a segment length of 16 bits: a larger request would
    // be read as what is left of it modulo 64 KiB.
    FbCheckCancelled(master_);
    unsigned want = static_cast<unsigned>(std::min(blobBuffer_.size() - filled, kMaxSegmentRequest));
    unsigned got = 0;
    int result = blob->getSegment(status.get(), want, blobBuffer_.data() + filled, &got);
    // End of blob is tested before Check, like end of data in FetchRows.
    if (result == IStatus::RESULT_NO_DATA) break;
    status.Check();
    // The min guards against the engine reporting more bytes than were asked for.
    filled += std::min<std::size_t>(got, want);
    // RESULT_SEGMENT means the segment had more than fit, so the loop reads on for the rest.
    if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
    if (got == 0 && result == IStatus::RESULT_SEGMENT) break;  // no progress: never spin
  }
  blob->close(status.get());
  status.Check();
  blob.Release();
  return filled;
}

// createBlob fills id. An empty value writes no segments and yields an empty blob. If a write
// throws, the handle's Reset cancels the blob.
void FbStatement::WriteBlob(ITransaction* transaction, std::string_view bytes, ISC_QUAD& id) {
  FbStatus status(master_);
  FbHandle<Firebird::IBlob> blob(master_, attachment_->createBlob(status.get(), transaction, &id, 0, nullptr));
  status.Check();
  for (std::size_t at = 0; at < bytes.size(); at += kBlobChunk) {
    FbCheckCancelled(master_);
    // The last chunk takes what is left: 70000 bytes go as 32768, 32768 and 4464.
    std::size_t n = std::min(kBlobChunk, bytes.size() - at);
    blob->putSegment(status.get(), static_cast<unsigned>(n), bytes.data() + at);
    status.Check();
  }
  blob->close(status.get());
  status.Check();
  blob.Release();
}
