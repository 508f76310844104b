// What unfinished blocks cost a running QuarvService: several connections
// each declare a large block and send part of it; the service's RSS is
// printed before, while they hold their parts, and after they closed, for
// two rounds in a row.
//
//   bench_block_memory PORT CERTPORT PID [CONNECTIONS=4] [MIB_SENT=30] [MIB_DECLARED=256] [whole]
//
// PID is the service's process id (its RSS is read from /proc). The
// connections come from 127.0.0.1 after an announcement to CERTPORT. With
// "whole" each connection sends three whole blocks of MIB_SENT instead (an
// invoke of an unknown object with a string that long, answered with an
// error), to show what finished blocks leave behind.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker/Announce.h"
#include "platform/broker/BlockFormat.h"
#include "platform/broker/WireCoding.h"
#include "platform/net/StreamSocket.h"
#include "service/tests/ProcFiles.h"

namespace {

using namespace std::chrono_literals;

using proc_files::RssKiB;

// State and unread bytes of the service's end of a connection.
std::optional<proc_files::TcpEntry> ServerEnd(int serverPort, int clientPort) {
  return proc_files::FindTcp(serverPort, clientPort);
}

// Until the service has read all we sent, or closed the connection.
bool Consumed(StreamSocket& s, int serverPort) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    int unsent = 0;
    ioctl(s.Fd(), SIOCOUTQ, &unsent);
    auto end = ServerEnd(serverPort, s.LocalPort());
    if (!end || end->state != 1) return false;  // no longer ESTABLISHED: closed
    if (unsent == 0 && end->rxQueue == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void WaitClosed(int serverPort, int clientPort) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto end = ServerEnd(serverPort, clientPort);
    if (!end || (end->state != 1 && end->state != 8)) return;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT CERTPORT PID [CONNECTIONS] [MIB_SENT] [MIB_DECLARED]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int certPort = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int connections = argc > 4 ? std::atoi(argv[4]) : 4;
  const int sentMiB = argc > 5 ? std::atoi(argv[5]) : 30;
  const uint32_t declared = static_cast<uint32_t>((argc > 6 ? std::atoi(argv[6]) : 256)) << 20;
  const bool whole = argc > 7 && std::string(argv[7]) == "whole";
  const std::vector<uint8_t> piece(1 << 20, 0x5A);
  // An invoke of object 99 with one string argument of MIB_SENT MiB in all.
  std::vector<uint8_t> invoke;
  if (whole) {
    WireWriter w(invoke);
    w.U32(kCallSignature | kActionInvoke);
    const uint32_t length = static_cast<uint32_t>(sentMiB) << 20;
    w.U32(length);
    w.U32(99);
    w.U32(0);
    w.U32(0);
    w.U16(1);
    w.U32(1);
    w.U32(0);
    w.U16(8);  // VT_BSTR
    const uint32_t units = (length - 28) / 2;
    w.U32(units);
    invoke.resize(invoke.size() + 2 * size_t(units), 0x41);
  }

  std::printf("%d connections, each %d MiB of a block of %u MiB\n", connections, sentMiB, declared >> 20);
  std::printf("RSS before: %ld KiB\n", RssKiB(pid));
  for (int round = 1; round <= 2; ++round) {
    std::vector<std::shared_ptr<StreamSocket>> peers;
    int closed = 0;
    for (int i = 0; i < connections; ++i) {
      std::shared_ptr<StreamSocket> s;
      // Admitted once the announcement has been read.
      for (int attempt = 0; attempt < 500 && !s; ++attempt) {
        SendAnnouncement("127.0.0.1", static_cast<uint16_t>(certPort), "127.0.0.1");
        auto candidate = StreamSocket::Connect("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1");
        std::this_thread::sleep_for(10ms);
        auto end = ServerEnd(port, candidate->LocalPort());
        if (end && end->state == 1) s = candidate;
      }
      if (!s) {
        std::fprintf(stderr, "not admitted\n");
        return 1;
      }
      uint8_t header[kBlockHeaderSize];
      PutLE32(header, kCallSignature | kActionInvoke);
      PutLE32(header + 4, declared);
      bool open = true;
      try {
        if (whole) {
          for (int b = 0; b < 3 && open; ++b) {
            s->WriteAll(invoke.data(), invoke.size());
            // The error block that answers it.
            uint8_t answer[4096];
            size_t got = 0, need = kBlockHeaderSize;
            while (got < need) {
              size_t n = s->ReadSome(answer + got, std::min(sizeof answer, need) - got);
              if (n == 0) {
                open = false;
                break;
              }
              got += n;
              if (got >= kBlockHeaderSize) need = std::min<size_t>(sizeof answer, kBlockHeaderSize + GetLE32(answer + 4));
            }
          }
        } else {
          s->WriteAll(header, sizeof header);
          for (int m = 0; m < sentMiB; ++m) s->WriteAll(piece.data(), piece.size());
        }
      } catch (const SocketError&) {
        open = false;
      }
      if (!open || !Consumed(*s, port)) {
        ++closed;
        continue;
      }
      peers.push_back(s);
    }
    std::printf("round %d: RSS with %zu connections %s %d MiB each: %ld KiB (%d closed by the service)\n",
                round, peers.size(), whole ? "open, after 3 whole blocks of" : "holding", sentMiB, RssKiB(pid),
                closed);
    std::vector<int> ports;
    for (auto& s : peers) ports.push_back(s->LocalPort());
    peers.clear();
    for (int p : ports) WaitClosed(port, p);
    std::this_thread::sleep_for(200ms);
    std::printf("round %d: RSS after they closed: %ld KiB\n", round, RssKiB(pid));
  }
  return 0;
}
