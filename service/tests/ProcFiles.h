// What /proc tells of the service from outside, for tests and benchmarks:
// its memory, and its end of a connection in the kernel's TCP table.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/types.h>

namespace proc_files {

// RSS of a process in KiB; -1 when it has none (ended).
inline long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// State (1 ESTABLISHED, 8 CLOSE_WAIT, ...) and bytes received but not yet
// read of one socket.
struct TcpEntry {
  int state = 0;
  long rxQueue = 0;
};

// The IPv4 TCP socket with these local and remote ports, if the table holds it.
inline std::optional<TcpEntry> FindTcp(int localPort, int remotePort) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != localPort) continue;
    if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != remotePort) continue;
    TcpEntry e;
    e.state = std::stoi(state, nullptr, 16);
    e.rxQueue = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    return e;
  }
  return std::nullopt;
}

}  // namespace proc_files
