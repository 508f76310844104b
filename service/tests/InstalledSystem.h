// The installed system for a test: cmake --install of this build into a
// temporary prefix, and QuarvService run from there as a process of its
// own, on free ports from its settings file, with its events in a file and
// its systemd reports on a notify socket of the test's.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace system_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Output and exit status of a shell command, bounded in time.
struct ToolRun {
  // Exit code of the command; it stays -1 when popen fails or the command ended by a signal, and
  // it is 124 when timeout ended it.
  int status = -1;
  std::string output;
};
inline ToolRun Shell(const std::string& command) {
  ToolRun run;
  // timeout ends any command still running after 240 s, so a hung tool cannot stall the test; 2>&1
  // puts its error messages into output beside its normal text.
  FILE* p = popen(("timeout 240 " + command + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) run.output += buffer;
  // pclose gives a wait status, not an exit code: WIFEXITED and WEXITSTATUS turn it into the 0 to
  // 255 code the command exited with.
  int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// True when a program of that name is on PATH.
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin and /bin are searched.
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing empty folder be tried: for "a:" the loop checks "a/name", then "/name",
  // then stops once start is 3 and past the size of 2.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Single quotes make the shell pass a path with spaces or shell characters as one word; this holds
// only for text without a single quote of its own.
inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A port that was free a moment ago: type SOCK_STREAM or SOCK_DGRAM.
inline int FreePort(int type) {
  // Binding to port 0 on every address lets the kernel pick a free port, which getsockname then
  // reads back.
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t n = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
  // Closing frees the port again, so nothing keeps another program from taking it before the
  // service binds it.
  close(fd);
  return ntohs(addr.sin_port);
}

// Holds a port, as another program would. type SOCK_STREAM listens.
class PortHolder {
 public:
  // Binds port 0 on every address like FreePort, but keeps the socket open so the port stays taken
  // until the destructor runs; a failed bind throws.
  explicit PortHolder(int type) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    // A stream socket also listens, so connections to the port are accepted into a backlog of 5
    // instead of being refused.
    if (type == SOCK_STREAM) listen(fd_, 5);
    socklen_t n = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &n);
    port_ = ntohs(addr.sin_port);
  }
  // Copying is deleted, so each descriptor is closed exactly once.
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int Port() const { return port_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends one datagram from a loopback address.
inline void SendDatagram(const std::string& from, int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding to from with port 0 makes that loopback address the datagram's source, which is what
  // the receiver sees.
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    // The socket is closed before the throw, so a failed bind leaves no descriptor behind.
    throw std::runtime_error("bind " + from + ": " + std::strerror(errno));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  // A datagram is sent whole or not at all; any shorter count throws.
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("sendto failed");
}

// The unix datagram socket systemd would listen on (NOTIFY_SOCKET).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path instead of writing past it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
  }
  ~NotifySocket() {
    close(fd_);
    // Unlinking removes the socket file, so a later NotifySocket can bind the same path.
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  const std::string& Path() const { return path_; }

  // Every message so far, the new ones read within wait.
  const std::vector<std::string>& Messages(std::chrono::milliseconds wait = 0ms) {
    // With wait 0 the poll timeout is 0: messages already queued are drained without blocking, and
    // the loop ends once poll finds none.
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char buf[1024];
      // Each recv takes one datagram; anything past 1024 bytes of it is dropped.
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // Messages are appended to messages_, so every call returns all messages since construction,
      // not only the new ones.
      if (n > 0) messages_.emplace_back(buf, static_cast<size_t>(n));
    }
    return messages_;
  }
  // Waits until a message equal to text has come; false after 20 s.
  bool WaitFor(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      // Each pass waits up to 50 ms for new messages and then rescans the whole list, so a message
      // that came before the call also counts.
      for (const auto& m : Messages(50ms)) {
        if (m == text) return true;
      }
    }
    return false;
  }
  bool Has(const std::string& text) {
    // Has only drains what is already queued, without waiting.
    for (const auto& m : Messages()) {
      if (m == text) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

// The system installed into a fresh temporary prefix.
class InstalledSystem {
 public:
  InstalledSystem() {
    char pattern[] = "/tmp/quarv-system.XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern itself, so pattern holds the new folder's name
    // afterwards.
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    prefix_ = pattern;
    ToolRun install =
        Shell(Quoted(QUARV_CMAKE) + " --install " + Quoted(QUARV_BUILD_DIR) + " --prefix " + Quoted(prefix_));
    // The exception carries the installer's whole output.
    if (install.status != 0) throw std::runtime_error("cmake --install failed: " + install.output);
    app_ = prefix_ + "/" + QUARV_APP_DIR;
    registry_ = prefix_ + "/registry.reg";
    events_ = prefix_ + "/events.log";
  }
  // Removing the prefix also removes the registry, the event log and service.out that the tests
  // wrote into it.
  ~InstalledSystem() { fs::remove_all(prefix_); }
  InstalledSystem(const InstalledSystem&) = delete;
  InstalledSystem& operator=(const InstalledSystem&) = delete;

  const std::string& Prefix() const { return prefix_; }
  const std::string& App() const { return app_; }
  const std::string& Registry() const { return registry_; }
  std::string Program() const { return app_ + "/QuarvService"; }

  // The demo database and the registration, as an administrator makes them.
  void MakeDatabaseAndRegister() {
    ToolRun db = Shell(Quoted(app_ + "/pellsrv-demo-db") + " " + Quoted(app_));
    if (db.status != 0) throw std::runtime_error("pellsrv-demo-db: " + db.output);
    // QUARV_REGISTRY points quarvreg at the registry file inside the prefix, the same file the
    // service is given in its environment.
    ToolRun reg = Shell("env QUARV_REGISTRY=" + Quoted(registry_) + " " + Quoted(app_ + "/quarvreg") + " " +
                        Quoted(app_ + "/Pellsrv.so"));
    if (reg.status != 0) throw std::runtime_error("quarvreg: " + reg.output);
  }

  void WriteIni(const std::string& text) {
    // trunc replaces the whole file, so WritePorts leaves only the two port keys and drops any
    // settings written before.
    std::ofstream out(app_ + "/Quarv_Service.ini", std::ios::trunc);
    out << text;
  }
  void WritePorts(int serverPort, int certPort) {
    WriteIni("[QuarvService]\nServerPort=" + std::to_string(serverPort) + "\nCertPort=" +
             std::to_string(certPort) + "\n");
  }
  void RemoveIni() { fs::remove(app_ + "/Quarv_Service.ini"); }

  // The events of the test log sink, one line each.
  std::vector<std::string> Events() const {
    std::vector<std::string> lines;
    // A missing event file reads as no lines, not as an error.
    std::ifstream in(events_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  const std::string& EventsPath() const { return events_; }

 private:
  std::string prefix_, app_, registry_, events_;
};

// QuarvService as a process of its own.
class ServiceProcess {
 public:
  ServiceProcess(const InstalledSystem& system, const NotifySocket& notify,
                 std::vector<std::string> args = {}) {
    // The child's environment is built from scratch: these entries plus TMPDIR and any sanitizer
    // options the test itself was given.
    std::vector<std::string> env = {"QUARV_EVENT_LOG=" + system.EventsPath(),
                                    "QUARV_REGISTRY=" + system.Registry(),
                                    "NOTIFY_SOCKET=" + notify.Path(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::string program = system.Program();
    std::string out = system.Prefix() + "/service.out";
    // All strings are made before fork, so the child only takes pointers into them before execve.
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stdout and stderr are appended to service.out in the prefix.
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv{program.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      // Reached only if execve failed; _exit skips the destructors and atexit handlers the child
      // copied from the test.
      _exit(127);
    }
  }
  ~ServiceProcess() {
    // A process whose status was already collected is not killed again; otherwise SIGKILL and
    // waitpid end it and reap it, so no zombie is left.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void Signal(int sig) { kill(pid_, sig); }
  // The exit status once the process has ended; nothing after 20 s.
  std::optional<int> Wait(std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG keeps waitpid from blocking, so the limit is checked every 10 ms.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Death by a signal is reported as 128 plus its number, as shells do: SIGTERM, 15, gives
        // 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  bool Running() { return !Wait(0ms); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The TCP ports the process has open for listening (from /proc/net/tcp).
inline bool ListensOn(pid_t pid, int port) {
  // The socket inodes of the process.
  std::vector<std::string> inodes;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    std::string t = target.string();
    // A socket's link reads "socket:[12345]": substr(8, 14 - 9) drops the prefix and the closing
    // bracket and keeps "12345".
    if (!ec && t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
  }
  // Only /proc/net/tcp is read, so only IPv4 sockets are found.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state != "0A") continue;  // LISTEN
    // The local address is hex "address:port": "0100007F:1F90" gives port 0x1F90, which is 8080.
    int p = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    if (p != port) continue;
    // The port matches only when the listening socket's inode is one of this process's
    // descriptors.
    for (const auto& i : inodes) {
      if (i == inode) return true;
    }
  }
  return false;
}

}  // namespace system_test
