// The kernel's table of IPv4 TCP sockets (/proc/net/tcp), for tests and
// benchmarks that watch the service's end of a connection from outside.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tcp_table {

// State (1 ESTABLISHED, 8 CLOSE_WAIT, ...) and bytes received but not yet
// read of one socket.
struct TcpEntry {
  int state = 0;
  long rxQueue = 0;
};

// The socket with these local and remote ports, if the table holds it.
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

}  // namespace tcp_table
