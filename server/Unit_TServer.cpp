#include "server/Unit_TServer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/DispatchCall.h"
#include "platform/data/ByteOrder.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/PacketDataSet.h"
#include "platform/data/Params.h"
#include "platform/db/FbStatement.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SQLQuery.h"
#include "platform/provider/DataSetProvider.h"
#include "platform/text/CodePage.h"
#include "platform/text/StringList.h"
#include "platform/text/TextRules.h"
#include "server/Messages.h"
#include "server/PellsrvConf.h"
#include "server/Unit_VariantCompress.h"

TTransactionDesc TransDesc;
std::atomic<std::uint32_t> ClientInflateLimitSetting{kDefaultInflateLimit};

std::uint32_t InflateLimitFrom(const TPellsrvConf& conf, std::string& notice) {
  std::optional<std::string> text = conf.Value(kInflateLimitKey);
  if (!text) return kDefaultInflateLimit;
  std::uint64_t value = 0;
  bool digits = !text->empty() && text->size() <= 10;
  for (char ch : *text) {
    if (ch < '0' || ch > '9') digits = false;
    if (digits) value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (digits && value >= 1 && value <= 0x7FFFFFFFu) return static_cast<std::uint32_t>(value);
  notice = conf.Path() + ": " + kInflateLimitKey +
           " is not a count of bytes from 1 to 2147483647; the default " +
           std::to_string(kDefaultInflateLimit) + " holds";
  return kDefaultInflateLimit;
}

std::string StatementText(const VARIANT& sql) {
  if (std::optional<std::uint32_t> declared = PacketLengthField(sql); declared && *declared > kLongestStatement) {
    char text[256];
    std::snprintf(text, sizeof text, msg::kStatementTooLong, static_cast<unsigned>(*declared),
                  static_cast<unsigned>(kLongestStatement));
    throw Exception(text);
  }
  // The length field alone is the client's word; the inflation itself
  // stops at the same bound.
  return DecompressToString(sql, std::min(ClientInflateLimit(), kLongestStatement));
}

ComponentFactory<TServer>* ServerFactory = nullptr;
ComponentFactory<TDSObj>* DSObjFactory = nullptr;

namespace {

constexpr DISPID kExecDS = 0x12e;
constexpr DISPID kUpdate = 0x131;

// The platform's fixed text of the foreign-key query; its two %s receive
// the quoted literals of "FOREIGN KEY" and the referenced table.
constexpr const char* kForeignKeyQueryHead =
    " select A.RDB$RELATION_NAME, E.RDB$FIELD_NAME as OnField  from RDB$REF_CONSTRAINTS B, "
    "RDB$RELATION_CONSTRAINTS A, RDB$RELATION_CONSTRAINTS C,  RDB$INDEX_SEGMENTS D, "
    "RDB$INDEX_SEGMENTS E  where (A.RDB$CONSTRAINT_TYPE = ";
constexpr const char* kForeignKeyQueryMiddle =
    ") and  (A.RDB$CONSTRAINT_NAME = B.RDB$CONSTRAINT_NAME) and  "
    "(B.RDB$CONST_NAME_UQ=C.RDB$CONSTRAINT_NAME) and (C.RDB$INDEX_NAME=D.RDB$INDEX_NAME) and  "
    "(A.RDB$INDEX_NAME=E.RDB$INDEX_NAME)  and (C.RDB$RELATION_NAME = ";
constexpr const char* kForeignKeyQueryTail =
    ")  order by A.RDB$RELATION_NAME, D.RDB$FIELD_POSITION, E.RDB$FIELD_POSITION ";

}  // namespace

std::string ForeignKeyQueryText(std::string_view tableName) {
  return std::string(kForeignKeyQueryHead) + QuotedStr("FOREIGN KEY") + kForeignKeyQueryMiddle +
         QuotedStr(tableName) + kForeignKeyQueryTail;
}

namespace {

std::string NoFieldMessage(std::u16string_view name) {
  return std::string(msg::kNoFieldBefore) + Utf16ToUtf8(name) + msg::kNoFieldAfter;
}

// Visits the fields named in `names`; a value that is not an array names none.
template <class F>
void ForEachNamedField(TDataSet& dataSet, const VARIANT& names, F&& apply) {
  OleVariant list(names);
  if (!list.IsArray()) return;
  SAFEARRAY* psa = list.Array();
  LONG lb, ub;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lb)) || FAILED(SafeArrayGetUBound(psa, 1, &ub))) return;
  for (LONG i = lb; i <= ub; ++i) {
    std::u16string name = list.ArrayItem(i).AsWide();  // a Null element raises the variant error
    TField* field = dataSet.FindField(WideToAnsi(name));
    if (!field) throw Exception(NoFieldMessage(name));
    apply(*field);
  }
}

// The statements of the library's own, sent to ExecDS as a client sends them.
OleVariant SqlPacket(const std::string& statement) { return CompressVariant(StringToVariant(statement)); }

std::unique_ptr<TClientDataSet> LoadResult(const OleVariant& packet) {
  auto ds = std::make_unique<TClientDataSet>();
  ds->SetData(DecompressVariant(packet));
  return ds;
}

void ClearOut(VARIANT* v) {
  if (v) VariantInit(v);
}

// A name read from the system tables as the delimited identifier of its
// exact stored form: whatever the name (lower case, blanks, a reserved word,
// a double quote), the statement names that table or column. The
// fixed-width system columns pad names with blanks, which no stored name
// ends with.
std::string DelimitedStoredName(std::string_view stored) {
  std::size_t end = stored.size();
  while (end > 0 && stored[end - 1] == ' ') --end;
  std::string out = "\"";
  for (char c : stored.substr(0, end)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

}  // namespace

void MarkKeyFields(TDataSet& dataSet, const VARIANT& names) {
  ForEachNamedField(dataSet, names, [](TField& f) {
    TProviderFlags flags = f.ProviderFlags();
    f.SetProviderFlags(flags.Include(pfInKey));
  });
}

void ClearUpdateFlags(TDataSet& dataSet, const VARIANT& names) {
  ForEachNamedField(dataSet, names, [](TField& f) { f.SetProviderFlags(TProviderFlags{}); });
}

namespace {

// ExecDS's result written from the cursor: the key and no-update marks go
// on the fields before the first row is fetched, so an unknown name fails
// before any row; the rows are held compressed until their count, which
// the packet carries in front of them, is known.
class ExecDSPacket : public FbRecordSink {
 public:
  ExecDSPacket(const VARIANT& keyFields, const VARIANT& noUpdateFields)
      : keyFields_(keyFields), noUpdateFields_(noUpdateFields) {}

  void Fields(TDataSet& fields) override {
    MarkKeyFields(fields, keyFields_);
    ClearUpdateFlags(fields, noUpdateFields_);
    head_ = DataPacketHead(fields);
  }

  void Record(std::span<const std::uint8_t> bytes) override {
    if (head_.size() + 4 + rows_.Size() + bytes.size() > std::numeric_limits<std::uint32_t>::max())
      throw Exception(kPacketTooLarge);
    rows_.Append(bytes.data(), bytes.size());
    ++count_;
  }

  OleVariant Finish() {
    std::uint8_t count[4];
    le::Put32(count, count_);
    head_.insert(head_.end(), count, count + 4);
    return rows_.Finish(head_.data(), head_.size());
  }

 private:
  // The writer's text for a data set's packet of that size.
  static constexpr const char* kPacketTooLarge = "The data packet would be 4 GiB or larger";

  const VARIANT& keyFields_;
  const VARIANT& noUpdateFields_;
  std::vector<std::uint8_t> head_;
  TPacketCompressor rows_;
  std::uint32_t count_ = 0;
};

}  // namespace

// --- TBase ---

void TBase::DoSetDBConnection(std::int32_t value) {
  LibraryGuard guard(LibraryLock);
  if (FDBConnection != 0 && FDBConnection == value) return;
  TConnectionHold hold = TConnect::FindConnection(value);
  if (!hold) throw Exception(msg::kRefusedConnection);
  FHold = std::move(hold);
  FDBConnection = value;
}

// --- TDSObj ---

HRESULT TDSObj::SetDBConnection(LONG Value) {
  return ComMethod(this, [&] { DoSetDBConnection(Value); });
}

HRESULT TDSObj::QryDS() {
  return ComMethod(this, [&] { LibraryGuard guard(LibraryLock); });
}

TSQLConnection& TDSObj::GetConnection() {
  LibraryGuard guard(LibraryLock);
  if (FDBConnection == 0 || !FHold) throw Exception(msg::kNoConnection);
  return FHold.Connection();
}

OleVariant TDSObj::DoExecDS(const VARIANT& sql, const VARIANT& params, const VARIANT& keyFields,
                            const VARIANT& noUpdateFields) {
  // The client's bytes are read before the lock: they touch nothing shared,
  // and a hostile packet then holds up no other client.
  TParams list;
  UnpackParams(OleVariant(params), list);
  // The caller sees a plain failure with the message, whatever raised it.
  auto plain = [](auto&& body) {
    try {
      body();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw Exception(e.what());
    }
  };
  std::string text;
  plain([&] { text = StatementText(sql); });
  LibraryGuard guard(LibraryLock);
  TDataSet fields;
  ExecDSPacket packet(keyFields, noUpdateFields);
  plain([&] { GetConnection().ExecuteRecords(text, &list, fields, packet); });
  return packet.Finish();
}

HRESULT TDSObj::ExecDS(VARIANT SQL, VARIANT Params, VARIANT KeyFields, VARIANT NoUpdateFields,
                       VARIANT* Value) {
  ClearOut(Value);
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    *Value = DoExecDS(SQL, Params, KeyFields, NoUpdateFields).Detach();
  });
}

HRESULT TDSObj::Exec(VARIANT SQL, VARIANT Params, LONG* Value) {
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    TParams list;
    UnpackParams(OleVariant(Params), list);
    std::string text = StatementText(SQL);
    LibraryGuard guard(LibraryLock);
    *Value = GetConnection().Execute(text, &list);
  });
}

HRESULT TDSObj::TranStart() {
  return ComMethod(this, [&] {
    LibraryGuard guard(LibraryLock);
    TSQLConnection& c = GetConnection();
    if (c.InTransaction()) return;
    TransDesc.TransactionID = 1;
    TransDesc.IsolationLevel = xilReadCommitted;
    c.StartTransaction(TransDesc);
  });
}

HRESULT TDSObj::TranCommit() {
  return ComMethod(this, [&] {
    LibraryGuard guard(LibraryLock);
    GetConnection().Commit(TransDesc);
  });
}

HRESULT TDSObj::TranRollBack() {
  return ComMethod(this, [&] {
    LibraryGuard guard(LibraryLock);
    GetConnection().Rollback(TransDesc);
  });
}

HRESULT TDSObj::Decode(VARIANT, VARIANT* Value) {
  ClearOut(Value);
  return ComMethod(this, [&] { LibraryGuard guard(LibraryLock); });
}

HRESULT TDSObj::Update(VARIANT Delta, LONG* Value) {
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    // Decompressed and decoded before the lock, as a statement's text is.
    TPacketDataSet records;
    records.SetData(DecompressVariant(Delta, ClientInflateLimit()));
    LibraryGuard guard(LibraryLock);
    VerifyDeleteReferences(records);
    TDataSetProvider provider;
    provider.SetUpdateMode(upWhereKeyOnly);
    TSQLQuery query;
    query.SetSQLConnection(&GetConnection());
    provider.SetDataSet(&query);
    int errorCount = 0;
    provider.ApplyUpdates(records, -1, errorCount);  // the error packet is not passed on
    *Value = errorCount;
  });
}

void TDSObj::VerifyDeleteReferences(const OleVariant& delta) {
  TPacketDataSet packet;
  packet.SetData(delta);
  VerifyDeleteReferences(packet);
}

void TDSObj::VerifyDeleteReferences(TPacketDataSet& packet) {
  if (packet.UpdateStatus() != usDeleted) return;
  OleVariant check = packet.GetOptionalParam("CheckRefBeforeDelete");
  if (check.IsEmpty() || !check.AsBool()) return;
  // Read as the provider reads "TABLE_NAME", so the check and the delete
  // name the same table.
  std::string exceptTables = PacketParamText(packet.GetOptionalParam("RefExceptTables"));
  std::string tableName = PacketParamText(packet.GetOptionalParam("TABLE_NAME"));
  if (tableName.empty()) return;
  // FirstKeyValue: the first field flagged as key gives the value.
  std::string keyValue;
  for (std::size_t i = 0; i < packet.FieldCount(); ++i) {
    TField& f = packet.Fields(i);
    if (f.ProviderFlags().Contains(pfInKey)) {
      keyValue = f.AsString();
      break;
    }
  }
  if (keyValue.empty()) return;
  std::int32_t count = DoRefCount(tableName, keyValue, exceptTables);
  if (count > 0)
    throw Exception(std::string(msg::kReferencedBefore) + std::to_string(count) + msg::kReferencedAfter);
}

HRESULT TDSObj::RefCount(BSTR TableName, BSTR FieldValue, BSTR ExceptTables, LONG* Value) {
  if (Value) *Value = 0;
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    // A blank table name gives 0 before the value is looked at, whatever
    // it holds, and a blank value before the except list is.
    const std::string table = WideToAnsi(BStrView(TableName));
    if (Trim(table).empty()) return;
    const std::string value = WideToAnsi(BStrView(FieldValue));
    if (Trim(value).empty()) return;
    *Value = DoRefCount(table, value, WideToAnsi(BStrView(ExceptTables)));
  });
}

std::int32_t TDSObj::DoRefCount(const std::string& table, const std::string& value,
                                const std::string& exceptTables) {
  LibraryGuard guard(LibraryLock);
  if (Trim(table).empty()) return 0;
  if (Trim(value).empty()) return 0;

  // SumForeignKeyReferences: the name reaches the query unchanged, so the
  // database compares it with the stored names as it is.
  std::string query = ForeignKeyQueryText(table);
  TStringList except;
  except.SetCommaText(UpperCaseAscii(exceptTables));
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_NULL;
  auto references = LoadResult(DoExecDS(SqlPacket(query).get(), none, none, none));
  std::int32_t sum = 0;
  for (; !references->Eof(); references->Next()) {
    std::string relation = references->Fields(0).AsString();
    std::string field = references->Fields(1).AsString();
    if (except.IndexOf(UpperCaseAscii(Trim(relation))) >= 0) continue;
    // CountReferences: the names as the system tables store them, the key
    // value always a quoted text literal.
    std::string count = "select count(*) from " + DelimitedStoredName(relation) + " where " +
                        DelimitedStoredName(field) + "=" + QuotedStr(value);
    auto counted = LoadResult(DoExecDS(SqlPacket(count).get(), none, none, none));
    sum += counted->Fields(0).AsInteger();
  }
  return sum;
}

// --- TServer ---

HRESULT TServer::SetDBConnection(LONG Value) {
  return ComMethod(this, [&] { DoSetDBConnection(Value); });
}

HRESULT TServer::DSObj(VARIANT* Value) {
  ClearOut(Value);
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    LibraryGuard guard(LibraryLock);
    if (!FDSObj) {
      ComPtr<IDSObj> dsobj;
      OleCheck(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, dsobj.ReceiveVoid()));
      FDSObj = dsobj;
      OleCheck(FDSObj->SetDBConnection(FDBConnection));
      FChangePwdAttempts = 0;
    }
    Value->vt = VT_DISPATCH;
    Value->pdispVal = FDSObj.get();
    FDSObj->AddRef();
  });
}

HRESULT TServer::ChangePwd(BSTR UserID, BSTR OldPwd, BSTR NewPwd, VARIANT_BOOL* Value) {
  if (Value) *Value = VARIANT_FALSE;
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    LibraryGuard guard(LibraryLock);
    if (FChangePwdAttempts >= 3) throw Exception(msg::kChangePwdAttempts);
    ++FChangePwdAttempts;

    OleVariant dsobjValue;
    OleCheck(DSObj(dsobjValue.Receive()));
    ComPtr<IDispatch> dsobj = dsobjValue.AsDispatch();

    TClientDataSet cds;
    std::string statement = "select uid, pwd from bempl where UID=" + QuotedStr(WideToAnsi(BStrView(UserID))) +
                            " and pwd=" + QuotedStr(WideToAnsi(BStrView(OldPwd)));
    OleVariant rows = DispatchCall(dsobj.get(), kExecDS,
                                   {SqlPacket(statement), OleVariant::Null(),
                                    OleVariant::ArrayOf({OleVariant(u"uid")}), OleVariant::Null()});
    cds.SetData(DecompressVariant(rows));
    cds.SetOptionalParam("TABLE_NAME", OleVariant(u"BEMPL"), TParamDelta::Include);
    if (cds.RecordCount() != 1) throw Exception(msg::kWrongOldPassword);
    cds.Edit();
    cds.Fields(1).SetAsString(WideToAnsi(BStrView(NewPwd)));
    cds.Post();
    if (cds.ChangeCount() > 0) {
      OleVariant failed = DispatchCall(dsobj.get(), kUpdate, {CompressVariant(cds.Delta())});
      // A row that failed to apply leaves the old password in place.
      if (failed.AsInt() > 0) throw Exception(msg::kPasswordNotSaved);
    }
    FChangePwdAttempts = 0;
    *Value = VARIANT_TRUE;
  });
}

HRESULT TServer::OnlineQty(VARIANT* Value) {
  ClearOut(Value);
  return ComMethod(this, [&] {
    if (!Value) throw EOleException("Invalid pointer", E_POINTER);
    LibraryGuard guard(LibraryLock);
    // The second number is the count of logged-in sessions: the entries of
    // the online-user list (docs/server.md).
    std::string text = std::to_string(OnlineCount) + "," + std::to_string(OnlineUsers->Count()) + "," +
                       OnlineUsers->CommaText();
    *Value = StringToVariant(text).Detach();
  });
}

void Unit_TServer_Initialization(ComServer& server) {
  ServerFactory = &ComponentFactory<TServer>::Create(server, CLASS_Server, Instancing::Internal,
                                                     ThreadingModel::Apartment);
  DSObjFactory = &ComponentFactory<TDSObj>::Create(server, CLASS_DSObj, Instancing::Internal,
                                                   ThreadingModel::Apartment);
}

void Unit_TServer_Finalization() {}
