/*
 * Implements the remote data module. Creation attaches a shared connection and a server object
 * bound to it. Login checks the user's code and password against the database through that server
 * object, then hands the caller the object. Destruction removes the user from the online list and
 * releases the connection. Work on the connection runs under LibraryLock, and
 * DMPellServer_Initialization registers the class factory when the library loads.
 */
#include "server/DMPellServer.h"

#include "platform/com/DispatchCall.h"
#include "platform/com/Registry.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Params.h"
#include "platform/streams/MemoryStream.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextRules.h"
#include "server/Messages.h"
#include "server/Unit_TServer.h"
#include "server/Unit_VariantCompress.h"

namespace {
constexpr DISPID kExecDS = 0x12e;
constexpr const char* kVersion = "1.3.6";
}  // namespace

TPellServer::TPellServer(std::shared_ptr<const AutoClass> autoClass)
    : TRemoteDataModule(std::move(autoClass)) {
  try {
    // RemoteDataModuleDestroy returns at once while FConnect is unset, so a failure before
    // AttachConnection is also undone.
    RemoteDataModuleCreate();
  } catch (...) {
    // The object is never handed out: give back what the set-up took.
    RemoteDataModuleDestroy();
    throw;
  }
}

void TPellServer::AttachConnection() {
  FConnect = TConnect::Create();
  // The identifier is kept so that InitSession can bind the new server object to this same
  // connection.
  FConnectionId = FConnect->FConnection.Id();
}

void TPellServer::InitSession() {
  LibraryGuard guard(LibraryLock);
  AttachConnection();
  ComPtr<IServer> server;
  OleCheck(ServerFactory->CreateInstance(nullptr, IServer::iid, server.ReceiveVoid()));
  FServer = server;
  OleCheck(FServer->SetDBConnection(FConnectionId));
  // Each session starts with a fresh count of three login attempts.
  FLoginAttempts = 0;
}

void TPellServer::RemoteDataModuleDestroy() {
  LibraryGuard guard(LibraryLock);
  // This also makes a second call a no-op, since FConnect is cleared at the end.
  if (!FConnect) return;
  // The count leaves out this instance, which is about to go; Login sets it to the full count.
  OnlineCount = FConnect->InstanceCount() - 1;
  // Removes by the stored bytes, the same key Login added, so names that do not decode cleanly are
  // still found.
  FConnect->RemoveOnlineUser(std::string_view(FUserNameBytes));
  FConnect->Destroy();
  FConnect = nullptr;
}

bool TPellServer::CheckLogin(std::u16string_view userCode, std::u16string_view password,
                             std::u16string& userName, std::string& storedName) {
  // The count rises before any other check, so the fourth call throws whatever the earlier ones
  // returned; for example, three failed logins leave FLoginAttempts at 3, and the next call ends
  // here.
  if (FLoginAttempts >= 3) throw Exception(msg::kLoginAttempts);
  ++FLoginAttempts;
  if (!FServer) throw Exception(msg::kNoServerObject);

  OleVariant dsobjValue;
  OleCheck(FServer->DSObj(dsobjValue.Receive()));
  ComPtr<IDispatch> dsobj = dsobjValue.AsDispatch();

  std::string statement =
      "select b.purview, a.name from bempl a left join bgrou b on b.gid=a.gid where valid=1 and a.code=" +
      QuotedStr(WideToAnsi(userCode)) + " and a.pwd=" + QuotedStr(WideToAnsi(password));
  TParams none;
  // Runs the statement through a dispatch member of the DSObj, passing the statement and an empty
  // parameter list, both compressed; the reply is decompressed into the client dataset.
  OleVariant rows = DispatchCall(dsobj.get(), kExecDS,
                                 {CompressVariant(StringToVariant(statement)), CompressVariant(PackParams(none)),
                                  OleVariant::Null(), OleVariant::Null()});
  TClientDataSet cds;
  cds.SetData(DecompressVariant(rows));
  // Exactly one matching row is required; none or several both fail the login.
  if (cds.RecordCount() != 1) return false;
  TField& purview = cds.Fields(0);
  if (purview.IsNull()) return false;
  TMemoryStream stream;
  std::string_view bytes = purview.AsBytes();
  stream.Write(bytes.data(), bytes.size());
  // The rights value must be whole 8-byte blocks; only the first block is read, and its lowest bit
  // grants login. For example, 16 bytes pass the size check and 12 do not.
  if (stream.Size() % 8 != 0) return false;
  stream.SetPosition(0);
  std::uint8_t rights[8];
  stream.ReadBuffer(rights, sizeof rights);  // an empty value fails here: "Stream read error"
  if ((rights[0] & 1) == 0) return false;
  storedName = cds.Fields(1).AsString();
  userName = AnsiToWide(storedName);
  return true;
}

HRESULT TPellServer::Login(BSTR UserCode, BSTR Password, BSTR* Ver, VARIANT* Value) {
  // Value is set to VT_NULL before anything can fail, so a caller that passed it never finds it
  // uninitialised.
  if (Value) {
    VariantInit(Value);
    Value->vt = VT_NULL;
  }
  return ComMethod(this, [&] {
    if (!Value || !Ver) throw EOleException("Invalid pointer", E_POINTER);
    LibraryGuard guard(LibraryLock);
    // Any string the caller passed in *Ver is freed and replaced by the version before the login
    // check, so the version comes back even when the login fails.
    SysFreeString(*Ver);
    *Ver = SysAllocStringView(Utf8ToUtf16(kVersion));
    if (!CheckLogin(BStrView(UserCode), BStrView(Password), FUserName, FUserNameBytes)) {
      throw Exception(msg::kLoginFailed);
    }
    // The count includes this instance, matching the count minus one set on destruction.
    OnlineCount = FConnect->InstanceCount();
    FConnect->AddOnlineUser(FUserNameBytes);
    Value->vt = VT_DISPATCH;
    Value->pdispVal = FServer.get();
    // The reference placed in Value is the caller's to release; FServer keeps its own.
    FServer->AddRef();
  });
}

void TPellServer::UpdateRegistry(Registration registration, const std::string& classId,
                                 const std::string& progId) {
  const std::string key = "CLSID\\" + classId;
  if (registration == Registration::Register) {
    TRemoteDataModule::UpdateRegistry(registration, classId, progId);
    Registry registry;
    registry.SetValue(key, "Sockets", "1");
    registry.SetValue(key, "Web", "1");
  } else {
    Registry registry;
    // Removes the transport values before the base unregistration, the reverse of the registration
    // order; a missing key skips them.
    if (registry.KeyExists(key)) {
      registry.DeleteValue(key, "Sockets");
      registry.DeleteValue(key, "Web");
    }
    TRemoteDataModule::UpdateRegistry(registration, classId, progId);
  }
}

void DMPellServer_Initialization(ComServer& server) {
  ComponentFactory<TPellServer>::Create(server, CLASS_PellServer, Instancing::SingleInstance,
                                        ThreadingModel::Apartment);
}

void DMPellServer_Finalization() {}
