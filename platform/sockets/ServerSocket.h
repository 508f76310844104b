// The server socket: listens on all local IPv4 addresses, accepts on a
// thread of its own and serves every connection on a connection thread,
// keeping up to ThreadCacheSize idle threads for later connections.
//
// Threads: Open, Close and the settings belong to one owner thread, which
// must not be the main run loop's thread while connections may be open:
// Close waits for connection threads whose end reports run on that loop.
// OnAccept and OnGetThread run on the accept thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/CallCancel.h"
#include "platform/net/StreamSocket.h"

using TServerClientWinSocket = StreamSocket;

class TServerSocket;

// The base of connection threads. The server socket owns every one it is
// handed: it starts it, gives it one connection at a time, holds it idle in
// its cache between connections, and joins and frees it when it ends.
class TServerClientThread {
 public:
  explicit TServerClientThread(std::shared_ptr<StreamSocket> clientSocket);
  virtual ~TServerClientThread();
  TServerClientThread(const TServerClientThread&) = delete;
  TServerClientThread& operator=(const TServerClientThread&) = delete;

  // The socket of the connection being served; null between connections.
  // On the connection thread only.
  std::shared_ptr<StreamSocket> ClientSocket();
  // Set once the server socket asks the thread to end (Close). Any thread.
  bool Terminated() const { return terminated_.load(); }
  // The call-cancellation slot of the thread (platform/com/CallCancel.h);
  // Close cancels it, so that engine work of a call in progress ends and
  // the thread can. Null until the thread runs. Any thread.
  std::shared_ptr<TCallCancelSlot> CancelSlot();
  // Runs fn on the main run loop's thread and waits for it.
  void Synchronize(std::function<void()> fn);

 protected:
  // Serves one connection: ClientSocket() is set for its length. An
  // exception that leaves it ends the thread, which is then not reused.
  virtual void ClientExecute() = 0;

 private:
  friend class TServerSocket;
  void Start(TServerSocket* server);  // by the server socket, once it owns the thread
  void Main();
  // Hands the thread its next connection (idle threads only).
  void Reactivate(std::shared_ptr<StreamSocket> socket);
  // Sets the flag, shuts the current socket's receiving side down, wakes an
  // idle wait and cancels the call in progress.
  void Terminate();
  void CancelCall();
  void ShutdownSocket();  // both sides

  TServerSocket* server_ = nullptr;
  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<StreamSocket> socket_;  // GUARDED_BY(mutex_)
  std::shared_ptr<TCallCancelSlot> cancelSlot_;  // GUARDED_BY(mutex_)
  std::thread thread_;
};

class TServerSocket {
 public:
  TServerSocket();
  virtual ~TServerSocket();  // closes, waiting for every connection thread
  TServerSocket(const TServerSocket&) = delete;
  TServerSocket& operator=(const TServerSocket&) = delete;

  // Applied at the next Open; set while closed. Port 0 takes an ephemeral
  // port (LocalPort() tells which).
  int Port = 0;
  int ThreadCacheSize = 10;
  // On the accept thread, for every accepted connection before it gets its
  // thread; it may close the socket, and the connection still gets one.
  std::function<void(TServerClientWinSocket&)> OnAccept;
  // On the accept thread when no idle thread is free: a new connection
  // thread for the socket, or null to have the connection closed. The
  // server socket takes ownership.
  std::function<TServerClientThread*(std::shared_ptr<TServerClientWinSocket>)> OnGetThread;

  // Listens with a backlog of 5 and starts the accept thread; nothing when
  // already open. Throws std::runtime_error with the system's message and
  // stays closed when the socket cannot be made, bound or listened on; a
  // failed bind reads "Could not bind socket to 0.0.0.0:<Port>: <message>".
  void Open();
  // Nothing when closed. Otherwise stops accepting, shuts the receiving
  // side of every connection down at once and cancels the engine work of
  // every call in progress (see CancelSlot), so that a cancelled call can
  // still send its error; after RecancelInterval, and again after each
  // further one, the connections left are shut down in both directions and
  // their calls cancelled again. Returns once every connection thread has
  // ended, so after each one's ClientExecute has returned. Work that is not
  // cancellable is waited for.
  void Close();
  // How often Close cancels again the calls of threads that have not ended:
  // a cancel that reached the engine just before an operation entered it
  // finds nothing to cancel. Set while closed.
  std::chrono::milliseconds RecancelInterval{1000};
  bool Active() const { return active_; }
  uint16_t LocalPort() const { return localPort_; }  // 0 when closed

  // Connection threads alive, busy or idle; for tests and the benchmark.
  size_t ThreadCount();
  size_t IdleThreadCount();

 private:
  friend class TServerClientThread;
  void AcceptLoop();
  void Accepted(std::shared_ptr<StreamSocket> socket);
  // A thread back from a connection (or woken idle to end): true when it
  // stays idle in the cache; otherwise it is handed over to be joined.
  bool ThreadDone(TServerClientThread* thread, bool reusable);
  void ReapFinished();

  bool active_ = false;  // owner thread only
  int listenFd_ = -1;
  int wakeFd_ = -1;      // eventfd that ends the accept thread's poll
  uint16_t localPort_ = 0;
  int cacheSize_ = 0;    // ThreadCacheSize as of Open
  std::thread acceptThread_;

  std::mutex mutex_;
  bool closing_ = false;                                      // GUARDED_BY(mutex_)
  std::vector<std::unique_ptr<TServerClientThread>> threads_;  // GUARDED_BY(mutex_)
  std::vector<TServerClientThread*> idle_;                    // GUARDED_BY(mutex_)
  // Threads that have ended their run and wait to be joined and freed.
  std::vector<std::unique_ptr<TServerClientThread>> finished_;  // GUARDED_BY(mutex_)
  std::condition_variable threadEnded_;  // a thread left threads_
};
