// The remote data module: what a client creates, logs in with, and gets
// the server object from. It also keeps the online-user list up to date.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rdm/RemoteDataModule.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TSingleton.h"

class TPellServer final : public TRemoteDataModule<IPellServer> {
 public:
  // Runs the creation handler; an exception there makes the creation fail.
  explicit TPellServer(std::shared_ptr<const AutoClass> autoClass);

  HRESULT STDMETHODCALLTYPE Login(BSTR UserCode, BSTR Password, BSTR* Ver, VARIANT* Value) override;

  // The registration of the module: the remote data module's own, then the
  // transports it admits ("Sockets" and "Web").
  static void UpdateRegistry(Registration registration, const std::string& classId,
                             const std::string& progId);

 protected:
  void BeforeDestroy() override { RemoteDataModuleDestroy(); }

 private:
  void RemoteDataModuleCreate() { InitSession(); }
  void RemoteDataModuleDestroy();
  void AttachConnection();
  void InitSession();
  // Writes the name both ways only when it returns true: `userName` as the
  // wide string the code page reads, `storedName` as the stored bytes.
  bool CheckLogin(std::u16string_view userCode, std::u16string_view password, std::u16string& userName,
                  std::string& storedName);

  TConnect* FConnect = nullptr;
  ComPtr<IServer> FServer;
  std::int32_t FConnectionId = 0;  // the shared connection's identifier, read at creation
  std::int32_t FLoginAttempts = 0;
  std::u16string FUserName;
  // FUserName as stored (code page 936 bytes): the entry of the online-user
  // list. Bytes that are no text of the code page read as U+FFFD in
  // FUserName, so only these give the entry back, and find it again.
  std::string FUserNameBytes;
};

void DMPellServer_Initialization(ComServer& server);
void DMPellServer_Finalization();
