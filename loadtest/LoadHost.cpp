// quarv-load-host PORTFILE: a stand-in service host for the load run where
// the service program is not built: the broker's loopback server, whose
// connection threads create the classes registered for sockets in the
// registry that $QUARV_REGISTRY names. It writes its port to PORTFILE and
// serves until SIGTERM or SIGINT, then ends every connection and exits 0.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/broker/testing/BrokerTestServer.h"

namespace {

// ThreadSanitizer stops a program when a library its suppressions name is
// unloaded, and Firebird unloads its engine as the process ends: keep them.
void PinEngineLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("libEngine12.so") != std::string::npos || name.find("libfbclient.so") != std::string::npos)
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarv-load-host PORTFILE\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any thread starts, so only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    BrokerTestServer server;
    {
      std::string temp = std::string(argv[1]) + ".new";
      std::ofstream out(temp, std::ios::trunc);
      out << server.Port() << "\n";
      out.close();
      if (!out || std::rename(temp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "quarv-load-host: cannot write %s\n", argv[1]);
        return 1;
      }
    }
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarv-load-host: %s\n", e.what());
    return 1;
  }
  PinEngineLibraries();
  return 0;
}
