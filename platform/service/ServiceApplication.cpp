/*
 * Runs a service in the foreground and installs or removes its systemd units. RunService starts a
 * thread that runs Execute and waits until that thread takes requests. It then starts a
 * ControlThread, which reads the blocked control signals through a signalfd and calls the
 * service's controller with a control code. Meanwhile the main thread runs MainRunLoop until the
 * service thread quits it. Initialize has to block the signals first; otherwise they would not
 * queue for the signalfd.
 */
#include "platform/service/ServiceApplication.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/service/ServiceMessages.h"
#include "platform/service/ServiceUnit.h"
#include "platform/text/TextRules.h"
#include "platform/threads/RunLoop.h"
#include "server/ModulePath.h"

namespace {

// The same set is used for blocking and for the signalfd, so the two stay alike.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Owns a descriptor and closes it only when it is not negative, so a failed open is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The control thread: turns the control signals into control codes for
// the service's control handler until it is stopped.
class ControlThread {
 public:
  ControlThread(TServiceController controller, std::function<bool()> shutdownProbe)
      : signals_(MakeSignalFd()), stop_(eventfd(0, EFD_CLOEXEC)) {
    // A failure throws before the thread exists, and the Fd members close whatever did open.
    if (signals_.get() < 0 || stop_.get() < 0) {
      throw std::runtime_error(std::string("control signals: ") + std::strerror(errno));
    }
    thread_ = std::thread([this, controller, probe = std::move(shutdownProbe)] {
      Loop(controller, probe);
    });
  }
  ~ControlThread() {
    std::uint64_t one = 1;
    // Makes the eventfd readable, which ends Loop; the join then waits for it.
    ssize_t ignored = write(stop_.get(), &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  ControlThread(const ControlThread&) = delete;
  ControlThread& operator=(const ControlThread&) = delete;

 private:
  static int MakeSignalFd() {
    sigset_t set = ControlSignals();
    return signalfd(-1, &set, SFD_CLOEXEC);
  }

  void Loop(TServiceController controller, const std::function<bool()>& probe) {
    while (true) {
      pollfd p[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop is checked first, so it wins when a signal is ready at the same moment.
      if (p[1].revents) return;
      signalfd_siginfo info;
      if (read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      std::uint32_t code = 0;
      switch (info.ssi_signo) {
        case SIGTERM: {
          bool shutdown = false;
          try {
            // The probe may block up to the bus timeout. If it raises, SIGTERM counts as a plain
            // stop.
            shutdown = probe && probe();
          } catch (...) {
          }
          code = shutdown ? SERVICE_CONTROL_SHUTDOWN : SERVICE_CONTROL_STOP;
          break;
        }
        case SIGINT: code = SERVICE_CONTROL_STOP; break;
        case SIGUSR1: code = SERVICE_CONTROL_PAUSE; break;
        case SIGUSR2: code = SERVICE_CONTROL_CONTINUE; break;
        default: continue;
      }
      // Called on the control thread.
      controller(code);
    }
  }

  Fd signals_;
  Fd stop_;
  std::thread thread_;
};

void Print(std::FILE* to, const std::string& text) { std::fprintf(to, "%s\n", text.c_str()); }

std::string Format2(const char* pattern, const std::string& a, const std::string& b) {
  int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str());
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str());
  return out;
}

}  // namespace

// argv[0] is skipped. "-install" matches "INSTALL", but "--install" does not, since only one
// prefix character is removed.
bool FindCmdLineSwitch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    if (SameTextAscii(arg.substr(1), name)) return true;
  }
  return false;
}

bool SystemIsShuttingDown() {
  // Only a unit of a running systemd can be stopped by a shutdown.
  if (!std::getenv("INVOCATION_ID")) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  // A hung bus must not hold the stop up for long.
  sd_bus_set_method_call_timeout(bus, 2'000'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* state = nullptr;
  int r = sd_bus_get_property_string(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "SystemState", &error,
                                     &state);
  // Any failure gives false, so SIGTERM then means a stop.
  bool stopping = r >= 0 && state && std::strcmp(state, "stopping") == 0;
  std::free(state);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return stopping;
}

TServiceApplication::~TServiceApplication() = default;

void TServiceApplication::Initialize() {
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TServiceApplication::Run(int argc, char** argv) {
  bool silent = FindCmdLineSwitch(argc, argv, "SILENT");
  // INSTALL is checked before UNINSTALL, so when both are given, only installing happens.
  if (FindCmdLineSwitch(argc, argv, "INSTALL")) return Install(silent);
  if (FindCmdLineSwitch(argc, argv, "UNINSTALL")) return Uninstall(silent);
  if (services_.empty()) return 0;
  return RunService(*services_.front());
}

int TServiceApplication::Install(bool silent) {
  std::string folder = ServiceUnitFolder();
  try {
    // The first failure stops the loop; units written before it stay.
    for (auto& service : services_) InstallServiceUnit(*service, LongModulePath(), folder);
  } catch (const std::exception& e) {
    Print(stderr, Format2(service_messages::kInstallFailed, folder, e.what()));
    return 1;
  }
  // /run/systemd/system exists only while systemd is the running init. The reload's result is
  // ignored.
  if (IsSystemUnitFolder(folder) && access("/run/systemd/system", F_OK) == 0) {
    // A running systemd reads unit files only when told to.
    int ignored = std::system("systemctl daemon-reload");
    (void)ignored;
  }
  if (!silent) Print(stdout, service_messages::kInstalled);
  return 0;
}

int TServiceApplication::Uninstall(bool silent) {
  std::string folder = ServiceUnitFolder();
  for (auto& service : services_) {
    std::string unit = folder + "/" + ServiceUnitName(*service);
    struct stat st;
    // Every unit is checked before any is removed. Only ENOENT counts as missing; kNotInstalled
    // uses only the first argument.
    if (lstat(unit.c_str(), &st) != 0 && errno == ENOENT) {
      Print(stderr, Format2(service_messages::kNotInstalled, unit, ""));
      return 1;
    }
  }
  try {
    for (auto& service : services_) UninstallServiceUnit(*service, folder);
  } catch (const std::exception& e) {
    Print(stderr, Format2(service_messages::kUninstallFailed, folder, e.what()));
    return 1;
  }
  if (IsSystemUnitFolder(folder) && access("/run/systemd/system", F_OK) == 0) {
    int ignored = std::system("systemctl daemon-reload");
    (void)ignored;
  }
  if (!silent) Print(stdout, service_messages::kUninstalled);
  return 0;
}

int TServiceApplication::RunService(TService& service) {
  MainRunLoop& loop = MainRunLoop::Instance();
  std::promise<void> threadReady;
  bool started = false;
  std::thread serviceThread([&] {
    started = service.Execute([&] { threadReady.set_value(); });
    // The run is over: the main thread's loop returns.
    loop.Quit();
  });
  // The ControlThread is made only after this, so its first code already finds the request queue.
  threadReady.get_future().wait();
  // Requests are taken from here on; the service thread already queues them.
  std::unique_ptr<ControlThread> control;
  try {
    control = std::make_unique<ControlThread>(service.GetServiceController(), ShutdownProbe);
  } catch (const std::exception& e) {
    // Without control requests the service could never be stopped.
    Print(stderr, e.what());
    // Queued on the service thread like a signal's stop. Whether it runs depends on the service
    // state then.
    service.Controller(SERVICE_CONTROL_STOP);
  }
  // Returns when the service thread calls Quit after Execute.
  loop.Run();
  serviceThread.join();
  // Destroyed after the join. Signals handled in between reach a service with no run, whose
  // Controller drops them.
  control.reset();
  // started is read only after the join, when the service thread has finished writing it.
  return started ? 0 : 1;
}
