// The service QuavService: its UDP server takes the "IIS" announcements of
// clients and admits their addresses at the connection gate, which it opens
// at each start on ServerPort and closes at each stop. Pausing switches
// the announcements off; the gate stays open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/service/Service.h"
#include "platform/udp/UDPServer.h"
#include "service/ListenSocket.h"

// The event-log text of a start that failed; %s is the exception's message.
extern const char SServiceStartFailed[];

// The settings file beside the program, its section and keys.
inline constexpr char kSettingsFile[] = "Quarv_Service.ini";
inline constexpr char kSettingsSection[] = "QuarvService";

class TQuavService : public TService {
 public:
  TQuavService();
  ~TQuavService() override;  // on the main thread: ends what a shutdown left open

  TServiceController GetServiceController() override;

  void ServiceCreate(TService* Sender);
  void ServiceStart(TService* Sender, bool& Started);
  void ServiceExecute(TService* Sender);
  void ServiceStop(TService* Sender, bool& Stopped);
  void ServicePause(TService* Sender, bool& Paused);
  void ServiceContinue(TService* Sender, bool& Continued);
  void ServiceShutdown(TService* Sender);
  void IdUDPServerUDPRead(TIdUDPServer* Sender, TMemoryStream& AData, TIdSocketHandle& ABinding);

  void StartListening();
  void StopListening();
  // One number of the settings file beside the program, read anew.
  int32_t ReadIniInteger(const std::string& Section, const std::string& Ident, int32_t Default);

  void DoClientConnect(TSocketDispatcherThread* Thread, TRemoteHostInfo Info);
  void DoClientDisconnect(TSocketDispatcherThread* Thread, TRemoteHostInfo Info);

  std::unique_ptr<TIdUDPServer> IdUDPServer;
  // Written by the service thread only, read by the main thread in
  // IdUDPServerUDPRead; owned.
  std::atomic<TListenSocket*> FListenSocket{nullptr};
};

// Set by the program once the service is made.
extern TQuavService* ServiceInstance;

// The service's control handler: hands the code to ServiceInstance.
void ServiceControlHandler(uint32_t code);

// The settings file's path: the program's folder and kSettingsFile.
std::string SettingsPath();
