// A connected TCP socket (IPv4) that owns its descriptor.
//
// Thread safety: Shutdown(), Connected(), RemoteAddress() and RemotePort()
// may be called from any thread; the rest only from the thread that serves
// the connection (or, before it is handed over, from the accept thread).
// Close() stays on the owning thread so that a descriptor number is never
// reused under another thread's poll, and it releases the descriptor under
// the same lock that the other threads' calls hold while they use it: once
// the number can belong to another socket, none of them touches it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

// A failed socket call; code is the errno value (0 for a failure of our own
// making, such as a peer that ended the stream mid-read).
struct SocketError : std::runtime_error {
  SocketError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

class StreamSocket {
 public:
  explicit StreamSocket(int fd);  // adopts a connected socket descriptor
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Connects to host:port (dotted IPv4 or a name). bindAddress, when not
  // empty, binds the local end first. Throws SocketError with the system's
  // message.
  static std::shared_ptr<StreamSocket> Connect(const std::string& host, uint16_t port,
                                               const std::string& bindAddress = {});

  int Fd() const;  // -1 once closed
  // False once Close() or Shutdown() ran or a read saw the peer's end.
  bool Connected() const;
  // Dotted IPv4 address of the peer; "" when not connected.
  std::string RemoteAddress() const;
  uint16_t RemotePort() const;  // 0 when not connected
  uint16_t LocalPort() const;   // 0 when closed

  // Blocks until some bytes arrive; 0 means the peer closed its end.
  size_t ReadSome(void* buf, size_t n);
  // Never blocks: 0 means nothing can be read now. The peer's end and
  // errors throw SocketError.
  size_t ReadAvailable(void* buf, size_t n);
  // Writes every byte (blocking); never raises SIGPIPE.
  void WriteAll(const void* buf, size_t n);

  // shutdown(SHUT_RDWR): wakes a poll() on Fd() in another thread. Idempotent.
  void Shutdown();
  // shutdown(SHUT_RD): wakes a poll() or a read on Fd() in another thread,
  // which then sees the end of the stream, while writes still go out (a
  // last answer). Idempotent; any thread.
  void ShutdownReceive();
  // Closes the descriptor. Idempotent; owning thread only.
  void Close();

 private:
  std::atomic<int> fd_;
  std::atomic<bool> connected_;
  // Held by Close() while it gives fd_ up and by the calls of other threads
  // while they use the descriptor.
  mutable std::mutex release_;
};

// Address helpers shared by the socket pieces.
std::string DottedAddress(uint32_t networkOrderAddress);
