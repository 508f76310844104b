// QuarvService: the service host. Without a switch it runs the service in
// the foreground, as systemd starts it; /INSTALL and /UNINSTALL [/SILENT]
// write and remove its unit; /PORTS prints the ports it would use and
// binds nothing.
#include <cstdio>

#include "platform/service/ServiceApplication.h"
#include "service/Unit_QuavService.h"

int main(int argc, char** argv) {
  TServiceApplication Application;
  Application.Initialize();
  Application.CreateForm(ServiceInstance);
  if (FindCmdLineSwitch(argc, argv, "PORTS")) {
    std::printf("CertPort=%d\nServerPort=%d\n", ServiceInstance->IdUDPServer->Bindings[0].Port,
                ServiceInstance->ReadIniInteger(kSettingsSection, "ServerPort", 3000));
    return 0;
  }
  return Application.Run(argc, argv);
}
