// A UDP server: one IPv4 socket per binding, read by a listener thread of
// its own. Each datagram of at most BufferSize bytes becomes one read event,
// run on the main thread through MainRunLoop::Synchronize while the
// listener waits (or on the listener thread with ThreadedEvent). A longer
// datagram is dropped without an event: it is detected (MSG_TRUNC), never
// cut. An exception from the read event is discarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "platform/streams/MemoryStream.h"

// One binding: the local address and port; while a read event runs, also
// the sender of its datagram.
class TIdSocketHandle {
 public:
  std::string IP = "0.0.0.0";  // dotted IPv4; "0.0.0.0" is every local address
  int Port = 0;                // 0: the server's DefaultPort
  std::string PeerIP;          // dotted IPv4 of the datagram's sender
  int PeerPort = 0;
  int Handle() const { return fd_; }  // -1 while inactive

 private:
  friend class TIdUDPServer;
  int fd_ = -1;
};

class TIdUDPServer;
using TUDPReadEvent =
    std::function<void(TIdUDPServer* sender, TMemoryStream& data, TIdSocketHandle& binding)>;

class TIdUDPServer {
 public:
  TIdUDPServer();
  ~TIdUDPServer();  // deactivates
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  // Settings; change them only while inactive.
  int BufferSize = 8192;
  int DefaultPort = 0;
  bool ThreadedEvent = false;
  std::deque<TIdSocketHandle> Bindings;  // a deque: a binding stays where it is
  TUDPReadEvent OnUDPRead;

  // Activating binds every binding and starts the listener thread; it
  // throws std::runtime_error with the address and the system's message
  // (a port in use among them), or with the address and "not a port
  // number (0 to 65535)" for a port outside that range, and stays
  // inactive. Deactivating stops the
  // listener, waits until it has ended (a read event in progress
  // included) and closes the sockets. Activating an active server or
  // deactivating an inactive one does nothing. Not on the listener
  // thread; on the main thread only while no MainRunLoop::Run is active
  // there (it then runs the waiting read event itself).
  void SetActive(bool active);
  bool Active() const { return active_; }

 private:
  void Listen();
  void Deliver(TIdSocketHandle& binding, const std::uint8_t* data, std::size_t size);
  void CloseSockets();

  bool active_ = false;  // owner's thread only
  int stopFd_ = -1;      // eventfd: tells the listener to end
  int doneFd_ = -1;      // eventfd: the listener has ended
  std::thread listener_;
};
