// The library's two automation objects that work on the database: the data
// object (SQL pass-through, transactions, applying changed rows, the
// reference count) and the server object (data object, password change,
// online report), with what they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/AutoObject.h"
#include "platform/com/ComObjectFactory.h"
#include "platform/com/OleVariant.h"
#include "platform/db/TransactionDesc.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TSingleton.h"

class TDataSet;
class TPacketDataSet;
class TSQLConnection;

// What both objects have: the identifier of the shared connection they use
// and their own hold on it (kept exactly while the identifier is not 0).
class TBase {
 public:
  std::int32_t DBConnection() const { return FDBConnection; }

 protected:
  // SetDBConnection's work: accepts only the live shared connection's
  // identifier; anything else raises and changes nothing.
  void DoSetDBConnection(std::int32_t value);

  std::int32_t FDBConnection = 0;
  TConnectionHold FHold;
};

class TDSObj final : public AutoObject<IDSObj>, public TBase {
 public:
  explicit TDSObj(std::shared_ptr<const AutoClass> autoClass) : AutoObject(std::move(autoClass)) {}

  HRESULT STDMETHODCALLTYPE SetDBConnection(LONG Value) override;
  HRESULT STDMETHODCALLTYPE QryDS() override;
  HRESULT STDMETHODCALLTYPE ExecDS(VARIANT SQL, VARIANT Params, VARIANT KeyFields,
                                   VARIANT NoUpdateFields, VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE Exec(VARIANT SQL, VARIANT Params, LONG* Value) override;
  HRESULT STDMETHODCALLTYPE Update(VARIANT Delta, LONG* Value) override;
  HRESULT STDMETHODCALLTYPE TranStart() override;
  HRESULT STDMETHODCALLTYPE TranRollBack() override;
  HRESULT STDMETHODCALLTYPE TranCommit() override;
  HRESULT STDMETHODCALLTYPE Decode(VARIANT Data, VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE RefCount(BSTR TableName, BSTR FieldValue, BSTR ExceptTables,
                                     LONG* Value) override;

  // The shared connection this object holds; raises when it holds none.
  TSQLConnection& GetConnection();
  // ExecDS for the library's own code on this object: the same behaviour,
  // failures raised as exceptions.
  OleVariant DoExecDS(const VARIANT& sql, const VARIANT& params, const VARIANT& keyFields,
                      const VARIANT& noUpdateFields);
  // Refuses the deletion that a delta's first record asks for while other
  // rows reference it (raises); returns otherwise.
  void VerifyDeleteReferences(const OleVariant& delta);
  // The same on a delta already loaded, left on its first record.
  void VerifyDeleteReferences(TPacketDataSet& packet);
  // All three are 8-bit text, taken as their bytes: a delta's key, table
  // name and except list need not be text of the code page, and a detour
  // through UTF-16 would change them.
  std::int32_t DoRefCount(const std::string& tableName, const std::string& keyValue,
                          const std::string& exceptTables);
};

class TServer final : public AutoObject<IServer>, public TBase {
 public:
  explicit TServer(std::shared_ptr<const AutoClass> autoClass) : AutoObject(std::move(autoClass)) {}

  HRESULT STDMETHODCALLTYPE SetDBConnection(LONG Value) override;
  HRESULT STDMETHODCALLTYPE DSObj(VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE ChangePwd(BSTR UserID, BSTR OldPwd, BSTR NewPwd,
                                      VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE OnlineQty(VARIANT* Value) override;

 private:
  ComPtr<IDSObj> FDSObj;
  std::int32_t FChangePwdAttempts = 0;
};

// Adds pfInKey to (MarkKeyFields) or empties (ClearUpdateFlags) the
// provider flags of each field named in the array `names`; a value that is
// not an array names none. A name that matches no field raises
// "DEV错误：字段%S不存在".
void MarkKeyFields(TDataSet& dataSet, const VARIANT& names);
void ClearUpdateFlags(TDataSet& dataSet, const VARIANT& names);

// The reference count's query of the foreign keys that reference the
// primary or unique keys of `tableName` (8-bit text, used as given).
std::string ForeignKeyQueryText(std::string_view tableName);

// The cap on what the library inflates from a client's packet (SQL text,
// deltas): Pellsrv.conf's MaxInflatedBytes, read when the shared
// connection is made, or kDefaultInflateLimit (docs/wire.md).
extern std::atomic<std::uint32_t> ClientInflateLimitSetting;
class TPellsrvConf;
// The cap that `conf` sets: its MaxInflatedBytes line, a decimal count of
// bytes from 1 to 2147483647; kDefaultInflateLimit without one. A line that
// is no such count keeps the default and says so in `notice`.
std::uint32_t InflateLimitFrom(const TPellsrvConf& conf, std::string& notice);
inline std::uint32_t ClientInflateLimit() { return ClientInflateLimitSetting.load(std::memory_order_relaxed); }

// The longest statement text the engine takes, in bytes: Firebird 3's
// limit through its OO API (10 MB). A client's SQL packet that declares
// more is refused before anything is inflated, and none is inflated past
// it, whatever the cap above allows; deltas keep the cap.
inline constexpr std::uint32_t kLongestStatement = 10u << 20;
// The text of a client's SQL packet (ExecDS, Exec): DecompressToString
// under min(ClientInflateLimit(), kLongestStatement), refusing with
// msg::kStatementTooLong a length field above kLongestStatement.
std::string StatementText(const VARIANT& sql);

// The library's one transaction descriptor; only TranStart writes it.
extern TTransactionDesc TransDesc;

// The class factories of the two classes; internal, so only the library's
// own code makes their objects.
extern ComponentFactory<TServer>* ServerFactory;
extern ComponentFactory<TDSObj>* DSObjFactory;

void Unit_TServer_Initialization(ComServer& server);
void Unit_TServer_Finalization();
