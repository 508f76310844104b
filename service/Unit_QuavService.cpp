#include "service/Unit_QuavService.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "platform/broker/SocketTransport.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/IniNumber.h"
#include "platform/threads/RunLoop.h"
#include "server/ModulePath.h"

const char SServiceStartFailed[] =
    "服务启动失败, 原因:\r\n%s\r\n请确保端口没有被其他程序占用. ";

TQuavService* ServiceInstance = nullptr;

namespace {

std::string StartFailedText(const char* message) {
  int n = std::snprintf(nullptr, 0, SServiceStartFailed, message);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, SServiceStartFailed, message);
  return text;
}

}  // namespace

void ServiceControlHandler(uint32_t code) {
  if (ServiceInstance) ServiceInstance->Controller(code);
}

std::string SettingsPath() {
  std::string program = LongModulePath();
  return program.substr(0, program.rfind('/') + 1) + kSettingsFile;
}

TQuavService::TQuavService() : TService("QuavService", "QuavService") {
  IdUDPServer = std::make_unique<TIdUDPServer>();
  IdUDPServer->BufferSize = 1024;
  IdUDPServer->DefaultPort = 3000;
  IdUDPServer->Bindings.emplace_back();
  IdUDPServer->Bindings[0].IP = "0.0.0.0";
  IdUDPServer->Bindings[0].Port = 3000;
  IdUDPServer->OnUDPRead = [this](TIdUDPServer* s, TMemoryStream& d, TIdSocketHandle& b) {
    IdUDPServerUDPRead(s, d, b);
  };
  OnCreate = [this](TService* s) { ServiceCreate(s); };
  OnStart = [this](TService* s, bool& f) { ServiceStart(s, f); };
  OnStop = [this](TService* s, bool& f) { ServiceStop(s, f); };
  OnPause = [this](TService* s, bool& f) { ServicePause(s, f); };
  OnContinue = [this](TService* s, bool& f) { ServiceContinue(s, f); };
  OnExecute = [this](TService* s) { ServiceExecute(s); };
  OnShutdown = [this](TService* s) { ServiceShutdown(s); };
}

TQuavService::~TQuavService() {
  if (ServiceInstance == this) ServiceInstance = nullptr;
  if (IdUDPServer->Active() || FListenSocket.load()) {
    // After a shutdown both are still open. Closing them waits for
    // threads that wait for the main thread, so they are closed on a
    // thread of their own while this thread runs the main loop.
    MainRunLoop& loop = MainRunLoop::Instance();
    std::thread closer([this, &loop] {
      IdUDPServer->SetActive(false);
      StopListening();
      loop.Quit();
    });
    loop.Run();
    closer.join();
  }
}

TServiceController TQuavService::GetServiceController() { return &ServiceControlHandler; }

void TQuavService::ServiceCreate(TService*) {
  IdUDPServer->Bindings[0].IP = "0.0.0.0";
  int32_t port = ReadIniInteger(kSettingsSection, "CertPort", 3001);
  IdUDPServer->Bindings[0].Port = port;
}

void TQuavService::ServiceStart(TService*, bool& Started) {
  try {
    IdUDPServer->SetActive(true);
  } catch (const std::exception& e) {
    ServiceInstance->LogMessage(StartFailedText(e.what()), EVENTLOG_ERROR_TYPE, 0, 0);
    Started = false;
    return;
  }
  StartListening();
  Started = true;
}

void TQuavService::StartListening() {
  ClientConnectHook = [this](TSocketDispatcherThread* t, TRemoteHostInfo i) {
    DoClientConnect(t, std::move(i));
  };
  ClientDisconnectHook = [this](TSocketDispatcherThread* t, TRemoteHostInfo i) {
    DoClientDisconnect(t, std::move(i));
  };
  if (!FListenSocket.load()) {
    auto* listener = new TListenSocket;
    FListenSocket.store(listener);
    listener->FPort = ReadIniInteger(kSettingsSection, "ServerPort", 3000);
  }
  // MiB that unfinished large blocks of all connections may hold; a value
  // below 1 keeps the default.
  int32_t blockMiB = ReadIniInteger(kSettingsSection, "UnfinishedBlocksMB",
                                    static_cast<int32_t>(kDefaultUnfinishedBlockLimit >> 20));
  SetUnfinishedBlockLimit(blockMiB > 0 ? size_t(blockMiB) << 20 : kDefaultUnfinishedBlockLimit);
  // Blocks and packets of a MiB and more are mapped on their own, so their
  // memory goes back to the system when they are freed. glibc's moving
  // threshold would otherwise serve them from the connection threads'
  // arenas, whose free tops stay resident whatever malloc_trim does.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockChunk));
  TListenSocket* listener = FListenSocket.load();
  try {
    listener->Open();
  } catch (const std::exception& e) {
    if (ServiceInstance) {
      ServiceInstance->LogMessage(StartFailedText(e.what()), EVENTLOG_ERROR_TYPE, 0, 0);
    }
  }
  listener->AddAddress("127.0.0.1");
}

void TQuavService::ServiceExecute(TService*) {
  while (!ServiceThread()->Terminated()) ServiceThread()->ProcessRequests(true);
}

void TQuavService::ServiceStop(TService*, bool& Stopped) {
  IdUDPServer->SetActive(false);
  StopListening();
  Stopped = true;
}

void TQuavService::StopListening() {
  TListenSocket* listener = FListenSocket.load();
  if (!listener) return;
  listener->Close();
  // No read event can meet it any more: the UDP server is inactive.
  FListenSocket.store(nullptr);
  delete listener;
}

void TQuavService::ServicePause(TService*, bool& Paused) {
  IdUDPServer->SetActive(false);
  Paused = true;
}

void TQuavService::ServiceContinue(TService*, bool& Continued) {
  IdUDPServer->SetActive(true);
  Continued = true;
}

void TQuavService::ServiceShutdown(TService*) { ReportStatus(); }

void TQuavService::IdUDPServerUDPRead(TIdUDPServer*, TMemoryStream& AData,
                                      TIdSocketHandle& ABinding) {
  std::string bytes(AData.Size(), '\0');
  bytes.resize(AData.Read(bytes.data(), bytes.size()));
  if (bytes != "IIS") return;
  if (TListenSocket* listener = FListenSocket.load()) listener->AddAddress(ABinding.PeerIP);
}

int32_t TQuavService::ReadIniInteger(const std::string& Section, const std::string& Ident,
                                     int32_t Default) {
  return IniIntegerOr(ReadIniString(SettingsPath(), Section, Ident), Default);
}

void TQuavService::DoClientConnect(TSocketDispatcherThread*, TRemoteHostInfo) {}

void TQuavService::DoClientDisconnect(TSocketDispatcherThread*, TRemoteHostInfo) {}
