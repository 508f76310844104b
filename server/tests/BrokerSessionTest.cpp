// A client of the built Pellsrv.so over TCP: the library is installed and
// registered as for any client on the machine, a test server speaks the
// data-broker protocol on loopback, and the client reaches the module, the
// server object and the data object only through the proxies of its socket
// connection. The results are those of the same calls in process.
#include <dlfcn.h>

#include <functional>
#include <memory>

#include "platform/broker/BrokerError.h"
#include "platform/broker/SocketConnection.h"
#include "platform/broker/testing/BrokerTestServer.h"
#include "platform/com/DispatchCall.h"
#include "platform/data/ClientDataSet.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/SurfaceFixture.h"

namespace surface {
namespace {

// Both the failed commit and the refused login are expected to carry this HRESULT.
constexpr HRESULT kUnexpected = MakeHResult(0x8000FFFF);
// Compared whole, both with a thrown message and inside the client program's printed login error.
constexpr const char* kLoginFailed = "登录失败：用户名密码错误或没有登录权限！";

// The text is turned from UTF-8 into the ANSI code page before it is compressed, so queries reach
// the server in the form a client sends them.
OleVariant Sql(const std::string& utf8) { return CompressVariant(StringToVariant(Utf8ToAnsi(utf8))); }

// Inflates a returned packet and loads it into a client dataset that the caller owns.
std::unique_ptr<TClientDataSet> Rows(const OleVariant& packet) {
  auto cds = std::make_unique<TClientDataSet>();
  cds->SetData(DecompressVariant(packet));
  return cds;
}

OleVariant Null() { return OleVariant::Null(); }

class BrokerSessionTest : public SurfaceFixture {
 protected:
  // Stops the test server, if one was started, before the fixture's own teardown runs.
  void TearDown() override {
    server_.reset();
    SurfaceFixture::TearDown();
  }
  // Started on first use and kept for the rest of the test, so every Connect and every WaitEnded
  // sees the same server and port.
  BrokerTestServer& Server() {
    if (!server_) server_ = std::make_unique<BrokerTestServer>();
    return *server_;
  }
  // Each call opens a new peer of the same server.
  std::unique_ptr<TSocketConnection> Connect() {
    return std::make_unique<TSocketConnection>("127.0.0.1", Server().Port());
  }
  // The DllCanUnloadNow of the installed library, loaded in this process.
  HRESULT CanUnloadNow() {
    // RTLD_NOLOAD hands back a handle only when the library is already loaded in this process and
    // never loads it; without one there is nothing held, so S_OK is returned.
    void* handle = dlopen(Install().Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return S_OK;
    // A library without the export answers E_FAIL.
    auto f = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    HRESULT hr = f ? f() : E_FAIL;
    // The NOLOAD open still took a reference, which this releases.
    dlclose(handle);
    return hr;
  }

  std::unique_ptr<BrokerTestServer> server_;
};

TEST_F(BrokerSessionTest, AWholeClientSessionOverTcp) {
  auto c = Connect();
  // Exactly one class is listed for sockets, with its class id and ProgId.
  auto servers = c->GetServerList();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(GuidToString(servers[0].ClassId), ClassText);
  EXPECT_EQ(servers[0].ProgId, ProgId);

  // Both the class id text and the ProgId create a module; the second assignment drops the first
  // proxy.
  ComPtr<IDispatch> module = c->CreateObject(ClassText);
  ASSERT_TRUE(module);
  module = c->CreateObject(ProgId);
  std::u16string ver;
  ComPtr<IDispatch> server = Login(module.get(), DemoCode, DemoPassword, &ver).AsDispatch();
  EXPECT_EQ(ver, u"1.3.6");
  ASSERT_TRUE(server);
  ComPtr<IDispatch> dsobj = DispatchCallByName(server.get(), u"DSObj").AsDispatch();
  ASSERT_TRUE(dsobj);

  // The same query in process and over the wire gives the same packet.
  auto names = OleVariant::ArrayOf({OleVariant(u"id")});
  const std::string query = "select id, name, qty from goods order by id";
  OleVariant wirePacket = DispatchCallByName(dsobj.get(), u"ExecDS", {Sql(query), Null(), names, Null()});
  {
    // The in-process side calls the same methods by dispatch number, and its packet must match the
    // wire's byte for byte.
    ComPtr<IPellServer> local = CreateModule();
    ComPtr<IDispatch> localDisp = local.As<IDispatch>();
    ComPtr<IDispatch> localServer = Login(localDisp.get(), DemoCode, DemoPassword).AsDispatch();
    ComPtr<IDispatch> localDs = DispatchCall(localServer.get(), 0x12d).AsDispatch();
    OleVariant localPacket = DispatchCall(localDs.get(), 0x12e, {Sql(query), Null(), names, Null()});
    EXPECT_EQ(VariantToString(wirePacket), VariantToString(localPacket));
  }
  auto goods = Rows(wirePacket);
  // Fields(1) is the name column of the first row, read in the ANSI code page and turned back into
  // UTF-8.
  ASSERT_EQ(goods->RecordCount(), 3);
  EXPECT_EQ(AnsiToUtf8(goods->Fields(1).AsString()), "苹果");
  EXPECT_TRUE(goods->FieldByName("ID").ProviderFlags().Contains(pfInKey));

  // Exec answers the count of rows it changed: with ids 1 to 3, "id >= 2" changes two.
  auto exec = [&](const std::string& sql) {
    return DispatchCallByName(dsobj.get(), u"Exec", {Sql(sql), Null()}).AsInt();
  };
  auto qty = [&](int id) {
    auto rows = Rows(DispatchCall(dsobj.get(), 0x12e,
                                  {Sql("select qty from goods where id = " + std::to_string(id)), Null(), Null(), Null()}));
    return rows->Fields(0).AsInteger();
  };
  EXPECT_EQ(exec("update goods set qty = qty + 1 where id >= 2"), 2);
  // 31 after adding one means the third row held 30 before.
  EXPECT_EQ(qty(3), 31);

  // A changed row goes back as a delta.
  goods->First();
  goods->Next();
  goods->Edit();
  goods->FieldByName("QTY").SetAsInteger(99);
  goods->Post();
  goods->SetOptionalParam("TABLE_NAME", OleVariant(u"GOODS"), TParamDelta::Include);
  // Update answers the number of delta records it could not apply, 0 here.
  EXPECT_EQ(DispatchCallByName(dsobj.get(), u"Update", {CompressVariant(goods->Delta())}).AsInt(), 0);
  EXPECT_EQ(qty(2), 99);

  // The reference check before a delete.
  exec("create table parent (id varchar(10) not null primary key)");
  exec("create table child (id integer not null primary key, parent_id varchar(10) references parent(id))");
  exec("insert into parent (id) values ('P1')");
  exec("insert into child (id, parent_id) values (1, 'P1')");
  exec("insert into child (id, parent_id) values (2, 'P1')");
  // With an empty third argument both child rows are counted; naming the child table there gives 0
  // for the same parent key.
  EXPECT_EQ(DispatchCallByName(dsobj.get(), u"RefCount", {OleVariant(u"PARENT"), OleVariant(u"P1"), OleVariant(u"")}).AsInt(), 2);
  EXPECT_EQ(DispatchCallByName(dsobj.get(), u"RefCount", {OleVariant(u"PARENT"), OleVariant(u"P1"), OleVariant(u"child")}).AsInt(), 0);

  // The shared transaction.
  DispatchCallByName(dsobj.get(), u"TranStart");
  exec("update goods set qty = 0 where id = 3");
  DispatchCallByName(dsobj.get(), u"TranRollBack");
  EXPECT_EQ(qty(3), 31);
  DispatchCallByName(dsobj.get(), u"TranStart");
  exec("update goods set qty = 5 where id = 3");
  DispatchCallByName(dsobj.get(), u"TranCommit");
  EXPECT_EQ(qty(3), 5);

  // Failures come back with the library's message, code and source.
  try {
    // A second commit with no transaction open; ADD_FAILURE is reached only if nothing was thrown.
    DispatchCallByName(dsobj.get(), u"TranCommit");
    ADD_FAILURE() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "There is no active transaction");
    EXPECT_EQ(e.ErrorCode(), kUnexpected);
    EXPECT_EQ(e.Source(), "Pellsrv.DSObj");
  }

  // The online report: the one module of this connection.
  OleVariant report = DispatchCallByName(server.get(), u"OnlineQty");
  // The report comes back as a byte array, not a string, and its text starts with the count before
  // a comma.
  ASSERT_EQ(report.Type(), VT_ARRAY | VT_UI1);
  std::string text = AnsiToUtf8(VariantToString(report));
  EXPECT_EQ(text.substr(0, 2), "1,") << text;

  // IAppServer: this module exports no providers.
  OleVariant providers = DispatchCall(module.get(), 20000003);
  // The provider list is an array of variants even when it has no entries.
  EXPECT_EQ(providers.Type(), VT_ARRAY | VT_VARIANT);
  try {
    DispatchCall(module.get(), 20000002, {OleVariant(u"nothing"), Null()});
    ADD_FAILURE() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "Provider not exported: nothing");
  }

  // A password change, then logins on a second module.
  EXPECT_TRUE(DispatchCallByName(server.get(), u"ChangePwd",
                                 {OleVariant(DemoUid), OleVariant(DemoPassword), OleVariant(u"新密码")})
                  .AsBool());
  // A new module on the same connection sees the stored password at once: the old one fails with
  // the same message and HRESULT as any refused login.
  ComPtr<IDispatch> second = c->CreateObject(ProgId);
  try {
    Login(second.get(), DemoCode, DemoPassword);
    ADD_FAILURE() << "logged in with the old password";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), kLoginFailed);
    EXPECT_EQ(e.ErrorCode(), kUnexpected);
  }
  EXPECT_TRUE(Login(second.get(), DemoCode, u"新密码").AsDispatch());
}

// Null key values and a delta without key fields: a client's delta gives
// the same failures and the same rows over TCP as in process.
TEST_F(BrokerSessionTest, DeltasWithNullsApplyOverTcpAsInProcess) {
  // One module over TCP and one in process, logged in as the same user, so each case can run
  // through both.
  auto c = Connect();
  ComPtr<IDispatch> module = c->CreateObject(ProgId);
  ComPtr<IDispatch> wireServer = Login(module.get(), DemoCode, DemoPassword).AsDispatch();
  ComPtr<IDispatch> wire = DispatchCallByName(wireServer.get(), u"DSObj").AsDispatch();
  ComPtr<IPellServer> localModule = CreateModule();
  ComPtr<IDispatch> localServer = Login(localModule.As<IDispatch>().get(), DemoCode, DemoPassword).AsDispatch();
  ComPtr<IDispatch> local = DispatchCall(localServer.get(), 0x12d).AsDispatch();
  auto exec = [](IDispatch* d, const std::string& sql) {
    return DispatchCallByName(d, u"Exec", {Sql(sql), Null()}).AsInt();
  };
  // The table is made once through the in-process object; reading rows through both objects below
  // shows both reach it.
  exec(local.get(), "create table nk (a integer, b varchar(10), note varchar(10))");
  // Each row prints as its three values and a semicolon, NULL as <null>: the row (1, null, 'x')
  // gives "1 <null> x ;"; ordering by note keeps the text stable.
  auto rowsOf = [&](IDispatch* d) {
    std::string seen;
    auto rows = Rows(DispatchCall(d, 0x12e, {Sql("select a, b, note from nk order by note"), Null(), Null(), Null()}));
    for (; !rows->Eof(); rows->Next()) {
      for (int i = 0; i < 3; ++i) seen += (rows->Fields(i).IsNull() ? "<null>" : rows->Fields(i).AsString()) + " ";
      seen += ";";
    }
    return seen;
  };
  // Appends "2" to every NOTE, so x, y and z become x2, y2 and z2.
  auto editAll = [](TClientDataSet& rows) {
    for (rows.First(); !rows.Eof(); rows.Next()) {
      rows.Edit();
      rows.FieldByName("NOTE").SetAsString(rows.FieldByName("NOTE").AsString() + "2");
      rows.Post();
    }
  };
  // keys is the key-field argument of the select, failed the count Update must answer, and after
  // the rows expected once it ran.
  const struct {
    const char* what;
    OleVariant keys;
    std::function<void(TClientDataSet&)> change;
    int failed;
    std::string after;
  } cases[] = {
      {"null key values are compared with IS NULL", OleVariant::ArrayOf({OleVariant(u"A"), OleVariant(u"B")}),
       editAll, 0, "1 <null> x2 ;2 k y2 ;<null> n z2 ;"},
      {"no key fields: every modified record fails", Null(), editAll, 3, "1 <null> x ;2 k y ;<null> n z ;"},
      {"no key fields: an insertion still applies", Null(),
       [](TClientDataSet& rows) {
         // The new row has A = 3, NOTE = 'w' and B left null; ordered by note it comes first.
         rows.Append();
         rows.FieldByName("A").SetAsString("3");
         rows.FieldByName("NOTE").SetAsString("w");
         rows.Post();
       },
       0, "3 <null> w ;1 <null> x ;2 k y ;<null> n z ;"},
      {"a deletion found by a null key value", OleVariant::ArrayOf({OleVariant(u"B")}),
       [](TClientDataSet& rows) {
         // Only the first row with a null B, (1, null, 'x'), is deleted; the return ends the walk
         // there.
         for (rows.First(); !rows.Eof(); rows.Next())
           if (rows.FieldByName("B").IsNull()) return rows.Delete();
       },
       0, "2 k y ;<null> n z ;"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case runs against both objects, each time from the same starting rows.
    for (IDispatch* d : {wire.get(), local.get()}) {
      SCOPED_TRACE(d == wire.get() ? "over TCP" : "in process");
      // The rows are rebuilt before every run: a null B in the first, no null in the second, a
      // null A in the third.
      exec(local.get(), "delete from nk");
      exec(local.get(), "insert into nk values (1, null, 'x')");
      exec(local.get(), "insert into nk values (2, 'k', 'y')");
      exec(local.get(), "insert into nk values (null, 'n', 'z')");
      auto rows = Rows(DispatchCall(d, 0x12e, {Sql("select a, b, note from nk order by note"), Null(), k.keys, Null()}));
      k.change(*rows);
      rows->SetOptionalParam("TABLE_NAME", OleVariant(u"NK"), TParamDelta::Include);
      EXPECT_EQ(DispatchCallByName(d, u"Update", {CompressVariant(rows->Delta())}).AsInt(), k.failed);
      // Both objects must then see the same rows.
      EXPECT_EQ(rowsOf(wire.get()), k.after);
      EXPECT_EQ(rowsOf(local.get()), k.after);
    }
  }
}

TEST_F(BrokerSessionTest, APeerThatGoesReleasesItsModules) {
  auto c = Connect();
  ComPtr<IDispatch> module = c->CreateObject(ProgId);
  ComPtr<IDispatch> server = Login(module.get(), DemoCode, DemoPassword).AsDispatch();
  ASSERT_TRUE(server);
  // S_FALSE while a logged-in module of a connection is alive.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  auto other = Connect();
  ComPtr<IDispatch> otherModule = other->CreateObject(ProgId);
  ComPtr<IDispatch> otherServer = Login(otherModule.get(), DemoCode, DemoPassword).AsDispatch();
  // The report fetched by number starts "2," while both peers are logged in.
  EXPECT_EQ(AnsiToUtf8(VariantToString(DispatchCall(otherServer.get(), 0x130))).substr(0, 2), "2,");
  // The first client ends mid-session, holding its proxies.
  c.reset();
  // WaitEnded counts ended connections in all, so it waits for 1 here and for 2 after the second
  // peer goes.
  ASSERT_TRUE(Server().WaitEnded(1));
  EXPECT_EQ(AnsiToUtf8(VariantToString(DispatchCall(otherServer.get(), 0x130))).substr(0, 2), "1,")
      << "the online list shrank";
  other.reset();
  ASSERT_TRUE(Server().WaitEnded(2));
  // S_OK although module and server still hold proxies: with both connections gone, nothing keeps
  // the library in use.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  // A call through a proxy of the closed connection returns an HRESULT instead of reaching the
  // server.
  EXPECT_EQ(module->Invoke(0x130, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            MakeHResult(0x80010108));
}

TEST_F(BrokerSessionTest, OnlyTheSocketsClassIsServed) {
  // The other classes of the library are not for sockets.
  auto c = Connect();
  try {
    // A class id of the library other than the socket class; the message names it, and the ProgId
    // still creates an object on the same connection afterward.
    c->CreateObject("{05D3A27D-B52B-4448-807E-5E2C62F4B463}");
    ADD_FAILURE() << "created";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "Object not available: {05D3A27D-B52B-4448-807E-5E2C62F4B463}");
  }
  EXPECT_TRUE(c->CreateObject(ProgId));
}

TEST_F(BrokerSessionTest, TheClientProgramRunsItsSessionOverTcp) {
  // The client program runs as its own process, given the test server's port.
  const std::string port = std::to_string(Server().Port());
  ProcessResult r = RunProcess(QUARV_PELLSRV_CLIENT, {"--host", "127.0.0.1", "--port", port, "demo", "demo",
                                                      "select id, name from goods order by id"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("苹果"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(3 rows)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OnlineQty: 1,"), std::string::npos) << r.output;
  // The program's connection must have ended before the next run opens another.
  ASSERT_TRUE(Server().WaitEnded(1));

  // A wrong password exits 1 and prints the message with its HRESULT and the source object.
  r = RunProcess(QUARV_PELLSRV_CLIENT, {"--host", "127.0.0.1", "--port", port, "demo", "wrong", "select 1 from rdb$database"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("login failed: ") + kLoginFailed + " (0x8000FFFF, Pellsrv.PellServer)"),
            std::string::npos)
      << r.output;
  // Without --port the program exits 2, a code apart from the login failure's 1.
  r = RunProcess(QUARV_PELLSRV_CLIENT, {"--host", "127.0.0.1", "demo", "demo", "select 1 from rdb$database"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
}

}  // namespace
}  // namespace surface
