// What the library's tests stand on: the library's units started once per
// test program (as Pellsrv.so starts them when it loads), a fresh database
// per test that the shared connection points at, and a client's view of the
// module, the server object and the data object.
//
//   TEST_F(PellsrvTest, ...) {
//     AddGroup(1, "01 00 00 00 00 00 00 00");
//     AddUser("U1", "demo", "demo", "Demo", 1);
//     auto module = NewModule();
//     auto login = LoginAs(module, u"demo", u"demo");
//     ASSERT_TRUE(login.ok()) << login.error;
//     auto dsobj = DataObjectOf(login.server);
//     EXPECT_EQ(ErrorOf(dsobj->Exec(Sql("bad sql").get(), Null().get(), &n)), "...");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComServer.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleVariant.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"
#include "server/DMPellServer.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TServer.h"
#include "server/Unit_TSingleton.h"
#include "server/Unit_VariantCompress.h"

namespace pellsrv_test {

// The library's start-up, once per program, in unit order.
inline ComServer& TestServer() {
  static ComServer* server = [] {
    auto* s = new ComServer(PellsrvTypeLib, reinterpret_cast<const void*>(&TestServer));
    Unit_TSingleton_Initialization();
    Unit_TServer_Initialization(*s);
    DMPellServer_Initialization(*s);
    return s;
  }();
  return *server;
}

// The description of the thread's error information (taken), UTF-8; empty
// when there is none.
inline std::string TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return {};
  BStr description;
  info->GetDescription(description.Receive());
  return description.Utf8();
}

// The message a failed call left; a successful call fails the test.
inline std::string ErrorOf(HRESULT hr) {
  if (SUCCEEDED(hr)) {
    ADD_FAILURE() << "the call succeeded";
    return {};
  }
  return TakeErrorDescription();
}

// The message `body` raises; raising nothing fails the test.
template <typename F>
std::string ThrownBy(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

inline OleVariant Null() { return OleVariant::Null(); }
// Statement text as a client sends it: a compressed byte-array string.
inline OleVariant Sql(std::string_view text) { return CompressVariant(StringToVariant(text)); }
inline OleVariant Names(std::vector<std::u16string> names) {
  std::vector<OleVariant> items;
  for (auto& n : names) items.emplace_back(std::u16string_view(n));
  return OleVariant::ArrayOf(items);
}

// The rows of a compressed data packet.
inline std::unique_ptr<TClientDataSet> Rows(const OleVariant& packet) {
  auto ds = std::make_unique<TClientDataSet>();
  ds->SetData(DecompressVariant(packet));
  return ds;
}

// The bytes of a byte-array variant as a string.
inline std::string BytesOf(const OleVariant& v) { return VariantToString(v); }

// A new remote data module through the library's class factory, as COM
// makes one for a client.
inline HRESULT CreateModule(ComPtr<IPellServer>* module) {
  ComPtr<IClassFactory> factory;
  HRESULT hr = TestServer().GetClassObject(CLASS_PellServer, IID_IClassFactory, factory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IPellServer::iid, module->ReceiveVoid());
}

inline ComPtr<IPellServer> NewModule() {
  ComPtr<IPellServer> module;
  HRESULT hr = CreateModule(&module);
  EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
  return module;
}

// What a Login call gave: its result, the Value and Ver that came back, the
// error message (empty on success) and the server object on success.
struct LoginResult {
  HRESULT hr = E_FAIL;
  OleVariant value;
  std::u16string ver;
  std::string error;
  ComPtr<IServer> server;
  bool ok() const { return hr == S_OK; }
};

inline LoginResult LoginAs(const ComPtr<IPellServer>& module, std::u16string_view code,
                           std::u16string_view password, std::u16string_view verIn = u"0.0.0") {
  LoginResult r;
  BStr c(code), p(password);
  BStr ver = BStr::Attach(SysAllocStringView(verIn));
  BSTR inOut = ver.Detach();  // the callee frees it and puts its own in its place
  r.hr = module->Login(c.get(), p.get(), &inOut, r.value.Receive());
  ver = BStr::Attach(inOut);
  r.ver = std::u16string(ver.View());
  if (FAILED(r.hr)) {
    r.error = TakeErrorDescription();
  } else if (r.value.Type() == VT_DISPATCH) {
    r.server = r.value.AsDispatch().As<IServer>();
  }
  return r;
}

// The server object's data object, through IServer.DSObj.
inline ComPtr<IDSObj> DataObjectOf(const ComPtr<IServer>& server) {
  OleVariant value;
  HRESULT hr = server->DSObj(value.Receive());
  EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
  if (FAILED(hr)) return {};
  return value.AsDispatch().As<IDSObj>();
}

// The data object's calls as a client makes them. The plain forms expect
// success; the ...Error forms expect a failure, check that the out value is
// left as the method leaves it on failure, and give the message.
inline LONG Exec(const ComPtr<IDSObj>& d, std::string_view sql, const OleVariant& params = Null()) {
  LONG n = -1;
  HRESULT hr = d->Exec(Sql(sql).get(), params.get(), &n);
  EXPECT_EQ(hr, S_OK) << sql << ": " << TakeErrorDescription();
  return n;
}
inline std::string ExecError(const ComPtr<IDSObj>& d, const OleVariant& sql,
                             const OleVariant& params = Null()) {
  LONG n = -12345;
  std::string error = ErrorOf(d->Exec(sql.get(), params.get(), &n));
  EXPECT_EQ(n, -12345) << "Exec wrote its result on failure";
  return error;
}
inline OleVariant ExecDS(const ComPtr<IDSObj>& d, std::string_view sql, const OleVariant& params = Null(),
                         const OleVariant& keyFields = Null(), const OleVariant& noUpdateFields = Null()) {
  OleVariant value;
  HRESULT hr = d->ExecDS(Sql(sql).get(), params.get(), keyFields.get(), noUpdateFields.get(), value.Receive());
  EXPECT_EQ(hr, S_OK) << sql << ": " << TakeErrorDescription();
  return value;
}
inline std::string ExecDSError(const ComPtr<IDSObj>& d, const OleVariant& sql,
                               const OleVariant& params = Null(), const OleVariant& keyFields = Null(),
                               const OleVariant& noUpdateFields = Null()) {
  OleVariant value(std::int32_t{99});
  std::string error =
      ErrorOf(d->ExecDS(sql.get(), params.get(), keyFields.get(), noUpdateFields.get(), value.Receive()));
  EXPECT_TRUE(value.IsEmpty()) << "ExecDS left a value on failure";
  return error;
}
// A scalar of the first row of a select run through the data object.
inline std::string ScalarThrough(const ComPtr<IDSObj>& d, std::string_view sql) {
  auto rows = Rows(ExecDS(d, sql));
  if (rows->Eof()) return "<no row>";
  return rows->Fields(0).IsNull() ? "<null>" : rows->Fields(0).AsString();
}

// A fresh database per test, with the shared connection pointed at it.
// The fixture keeps a hold of its own on the connection for the whole test
// (as a surviving data object would), so every module made in the test
// shares it while TConnect's count still counts the test's modules alone.
class PellsrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    TestServer();
    ASSERT_EQ(SharedConnectionHolders(), 0) << "an earlier test left a hold on the connection";
    ASSERT_EQ(TSingleton::AdjustCount(0), 0);
    OnlineUsers->Clear();
    OnlineCount = 0;
    TConnect* connect = TConnect::Create();
    PointAtTestDatabase(connect->FConnection.Connection());
    hold_ = TConnect::FindConnection(connect->FConnection.Id());
    connect->Destroy();
    ASSERT_TRUE(hold_);
  }

  void TearDown() override {
    hold_.Release();
    EXPECT_EQ(SharedConnectionHolders(), 0) << "something still holds the connection";
    CoUninitialize();
  }

  void PointAtTestDatabase(TSQLConnection& c) {
    TStringList& params = c.Params();
    for (std::size_t i = 0; i < params.Count(); ++i)
      if (params[i].rfind("DataBase=", 0) == 0) {
        params.Delete(i);
        break;
      }
    params.Add("DataBase=" + db_.Path());
  }

  std::int32_t ConnectionId() const { return hold_.Id(); }
  TSQLConnection& Connection() const { return hold_.Connection(); }

  // A data object handed the shared connection, as a server object makes it.
  ComPtr<IDSObj> NewDataObject() {
    ComPtr<IDSObj> dsobj;
    EXPECT_EQ(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, dsobj.ReceiveVoid()), S_OK);
    EXPECT_EQ(dsobj->SetDBConnection(ConnectionId()), S_OK) << TakeErrorDescription();
    return dsobj;
  }

  // `purview` as hex digits ("01 00 ..."), empty for a zero-length value,
  // nullptr for Null.
  void AddGroup(int gid, const char* purview) {
    std::string value = "null";
    if (purview) {
      std::string hex;
      for (const char* p = purview; *p; ++p)
        if (*p != ' ') hex += *p;
      // An empty binary literal is no literal: a zero-length value is cut
      // from a longer one.
      value = hex.empty() ? "substring(x'00' from 1 for 0)" : "x'" + hex + "'";
    }
    db_.ExecScript("insert into bgrou (gid, gname, purview) values (" + std::to_string(gid) + ", 'g', " +
                   value + ")");
  }
  // Text arguments are 8-bit (code page 936) bytes, written as literals.
  void AddUser(const std::string& uid, const std::string& code, const std::string& pwd,
               const std::string& name, int gid, int valid = 1) {
    db_.ExecScript("insert into bempl (uid, code, pwd, name, gid, valid) values (" + Quoted(uid) + ", " +
                   Quoted(code) + ", " + Quoted(pwd) + ", " + Quoted(name) + ", " + std::to_string(gid) +
                   ", " + std::to_string(valid) + ")");
  }
  static std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
      out += ch;
      if (ch == '\'') out += '\'';
    }
    return out + "'";
  }

  // A value read on an attachment of its own.
  std::string Scalar(const std::string& select) {
    auto rows = db_.Query(select);
    if (rows->Eof()) return "<no row>";
    return rows->Fields(0).IsNull() ? "<null>" : rows->Fields(0).AsString();
  }
  int Count(const std::string& table, const std::string& where = "1=1") {
    return db_.Query("select count(*) from " + table + " where " + where)->Fields(0).AsInteger();
  }

  TestDatabase db_;
  TConnectionHold hold_;
};

}  // namespace pellsrv_test
