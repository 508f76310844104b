// The connection gate and the connection thread of the service host.
//
// TListenSocket owns the allowed-address list and a TSocketDispatcher, the
// server socket that hands every accepted connection to a
// TSocketDispatcherThread. The thread speaks the data-broker protocol with
// the client until the connection ends, and reports the start and the end
// of each connection to the main thread through the three hooks below.
// docs/connection-gate.md describes both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/SendDataBlock.h"
#include "platform/broker/Transport.h"
#include "platform/sockets/PeerWatcher.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/text/StringList.h"
#include "platform/threads/MessageQueue.h"

struct TRemoteHostInfo {
  std::string Address;  // dotted IPv4 of the peer; "" when the socket was closed already
};

class TSocketDispatcherThread;
using TRemoteHostEvent = std::function<void(TSocketDispatcherThread*, TRemoteHostInfo)>;

// Called on the main thread (through Synchronize) by every connection
// thread: when a connection begins to be served, and first and second when
// it has ended. Set before any listener opens; read only on the main thread.
extern TRemoteHostEvent ClientConnectHook;
extern TRemoteHostEvent ClientDisconnectHook;
extern TRemoteHostEvent ClientGoneHook;

// Silence after which a connection thread sends a keep-alive block.
inline constexpr std::chrono::milliseconds kKeepAliveInterval{30000};

class TSocketDispatcherThread : public TServerClientThread, public ISendDataBlock {
 public:
  // keepAlive is the keep-alive interval; only tests shorten it. With a
  // peer watcher, the connection's socket is watched while the thread
  // interprets a block, and the call is cancelled when the peer goes
  // meanwhile; the watcher must outlive the thread's connections.
  explicit TSocketDispatcherThread(std::shared_ptr<TServerClientWinSocket> clientSocket,
                                   std::chrono::milliseconds keepAlive = kKeepAliveInterval,
                                   TPeerWatcher* peerWatcher = nullptr);
  ~TSocketDispatcherThread() override;

  // ISendDataBlock. The thread's life is the server socket's: the count
  // frees nothing. Used only on the connection thread, so not interlocked.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Sends the block; with waitForResult, waits (without a time limit, and
  // without serving messages or keep-alive) for the first block that
  // carries the result marker, interpreting the peer's calls meanwhile.
  ComPtr<IDataBlock> Send(IDataBlock* data, bool waitForResult) override;

  // The queue of the thread while it serves a connection (null otherwise):
  // a message posted to it runs on the connection thread in its wait.
  std::shared_ptr<ThreadMessageQueue> MessageQueue();

 protected:
  void ClientExecute() override { ServeConnection(); }
  virtual void ServeConnection();
  virtual ComPtr<ITransport> MakeSocketTransport();

 private:
  void ServeLoop(int event, ThreadMessageQueue& queue);
  // Interprets one block of the peer's as one call: watched for the peer's
  // end, and cancellable until it returns.
  void InterpretCall(IDataBlock* block);
  void NotifyConnect();
  void NotifyDisconnect();

  TRemoteHostInfo FRemoteHost;
  int32_t FRefCount = 0;
  std::unique_ptr<TDataBlockInterpreter> FInterpreter;
  ComPtr<ITransport> FTransport;
  const std::chrono::milliseconds keepAlive_;
  TPeerWatcher* const peerWatcher_;
  std::mutex queueMutex_;
  std::shared_ptr<ThreadMessageQueue> queue_;  // GUARDED_BY(queueMutex_)
};

class TSocketDispatcher : public TServerSocket {
 public:
  TSocketDispatcher();
  ~TSocketDispatcher() override;
  // OnGetThread: a new connection thread for the socket, started by the
  // server socket.
  void CreateClientThread(std::shared_ptr<TServerClientWinSocket> ClientSocket,
                          TServerClientThread*& SocketThread);

  std::chrono::milliseconds KeepAliveInterval = kKeepAliveInterval;  // tests only

 private:
  // Sees the end of a peer whose call is running; the connection threads
  // use it for as long as the dispatcher lives.
  TPeerWatcher FPeerWatcher;
};

class TListenSocket {
 public:
  // Makes ClientGoneHook designate this listener.
  TListenSocket();
  virtual ~TListenSocket();  // closes, waiting for every connection's end report
  TListenSocket(const TListenSocket&) = delete;
  TListenSocket& operator=(const TListenSocket&) = delete;

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Closes the dispatcher (ending every connection) and, for true, opens it
  // again with FPort and FThreadCacheSize; an exception from opening
  // leaves here, the listener closed and usable. Never on the main thread
  // while connections may be open: closing waits for their end reports.
  void SetActive(bool Value);
  bool Active() const { return FDispatcher->Active(); }
  uint16_t LocalPort() const { return FDispatcher->LocalPort(); }  // the bound port; 0 when closed

  // Appends Address unless the list holds it (letter case ignored). Any thread.
  void AddAddress(const std::string& Address);
  // OnAccept, on the accept thread: closes the socket of a peer that is
  // not in the list. Nothing is sent and nothing is logged.
  void CheckAccept(TServerClientWinSocket& Socket);
  // ClientGoneHook, on the main thread: removes the ended connection's
  // address from the list.
  void ClientGone(TSocketDispatcherThread* Thread, TRemoteHostInfo Info);
  std::vector<std::string> Addresses();  // a copy, for tests
  TSocketDispatcher& Dispatcher() { return *FDispatcher; }  // for tests

  int FPort = 0;             // applied at every open; 0 takes an ephemeral port
  int FThreadCacheSize = 10;  // applied at every open
  std::chrono::milliseconds FKeepAliveInterval = kKeepAliveInterval;  // tests only

 private:
  std::mutex FAddressLock;
  TStringList FAddresses;  // GUARDED_BY(FAddressLock)
  std::unique_ptr<TSocketDispatcher> FDispatcher;
};
