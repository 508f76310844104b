// The service application: runs a service in the foreground as systemd
// starts it, or installs or removes its unit (the switches INSTALL and
// UNINSTALL, in any letter case, after "/" or "-"; SILENT leaves out the
// confirmation text).
//
// Control requests arrive as signals, taken by a control thread of the
// framework and handed to the service's control handler:
//   SIGTERM  stop; shutdown when the system is going down (systemd's
//            SystemState is "stopping" when it stops the service)
//   SIGINT   stop (Ctrl-C in a terminal)
//   SIGUSR1  pause     (systemctl kill -s SIGUSR1 QuavService)
//   SIGUSR2  continue  (systemctl kill -s SIGUSR2 QuavService)
// The main thread runs the main run loop meanwhile, so that the calls
// other threads synchronise with it run; the service thread runs the
// handlers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/service/Service.h"

// True when one argument after the program's name is the switch: "/" or
// "-" and then name, in any letter case.
bool FindCmdLineSwitch(int argc, char** argv, std::string_view name);

// True when systemd runs this process as a unit and is stopping the
// system: the difference between a shutdown and a stop on SIGTERM.
bool SystemIsShuttingDown();

class TServiceApplication {
 public:
  TServiceApplication() = default;
  ~TServiceApplication();  // frees the services it made
  TServiceApplication(const TServiceApplication&) = delete;
  TServiceApplication& operator=(const TServiceApplication&) = delete;

  // Blocks the control signals on the calling thread. Call it on the main
  // thread before any other thread exists: the threads made later inherit
  // the mask, so only the control thread ever takes these signals.
  void Initialize();

  // Constructs a service, runs its OnCreate handler and only then stores
  // it in reference. The application owns it.
  template <class T>
  void CreateForm(T*& reference) {
    auto service = std::make_unique<T>();
    if (service->OnCreate) service->OnCreate(service.get());
    reference = service.get();
    services_.push_back(std::move(service));
  }

  // Installs, removes, or runs the first service until it has stopped.
  // The program's exit status: 0, or 1 when installing or removing failed
  // or the service did not start.
  int Run(int argc, char** argv);

  // Tells a shutdown from a stop when SIGTERM comes; tests replace it.
  std::function<bool()> ShutdownProbe = SystemIsShuttingDown;

 private:
  int Install(bool silent);
  int Uninstall(bool silent);
  int RunService(TService& service);

  std::vector<std::unique_ptr<TService>> services_;
};
