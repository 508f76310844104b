#include "service/ListenSocket.h"

#include <poll.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "platform/broker/SocketTransport.h"
#include "platform/com/Apartment.h"

TRemoteHostEvent ClientConnectHook;
TRemoteHostEvent ClientDisconnectHook;
TRemoteHostEvent ClientGoneHook;

namespace {

// The interpreter of every connection admits only classes registered with
// this value = "1".
constexpr const char* kCheckValue = "Sockets";

}  // namespace

// ---- TSocketDispatcherThread ----

TSocketDispatcherThread::TSocketDispatcherThread(std::shared_ptr<TServerClientWinSocket> clientSocket,
                                                 std::chrono::milliseconds keepAlive,
                                                 TPeerWatcher* peerWatcher)
    : TServerClientThread(std::move(clientSocket)), keepAlive_(keepAlive), peerWatcher_(peerWatcher) {}

TSocketDispatcherThread::~TSocketDispatcherThread() = default;

HRESULT TSocketDispatcherThread::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == ISendDataBlock::iid) {
    *object = static_cast<ISendDataBlock*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TSocketDispatcherThread::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG TSocketDispatcherThread::Release() { return static_cast<ULONG>(--FRefCount); }

ComPtr<ITransport> TSocketDispatcherThread::MakeSocketTransport() {
  return ::MakeSocketTransport(ClientSocket());
}

std::shared_ptr<ThreadMessageQueue> TSocketDispatcherThread::MessageQueue() {
  std::lock_guard lock(queueMutex_);
  return queue_;
}

void TSocketDispatcherThread::NotifyConnect() {
  if (ClientConnectHook) ClientConnectHook(this, FRemoteHost);
}

void TSocketDispatcherThread::NotifyDisconnect() {
  if (ClientDisconnectHook) ClientDisconnectHook(this, FRemoteHost);
  if (ClientGoneHook) ClientGoneHook(this, FRemoteHost);
}

void TSocketDispatcherThread::ServeConnection() {
  std::shared_ptr<TServerClientWinSocket> socket = ClientSocket();
  FRemoteHost.Address = socket ? socket->RemoteAddress() : std::string();
  CoInitialize(nullptr);  // the result does not matter: the thread is in an apartment either way

  std::exception_ptr failure;
  try {
    // A socket the gate refused is closed already: no transport, no
    // interpreter, no connect report.
    if (socket && socket->Connected()) {
      FTransport = MakeSocketTransport();
      try {
        Synchronize([this] { NotifyConnect(); });
        const int event = FTransport->WaitEvent();
        // The thread's queue exists before any object lives on the thread.
        std::shared_ptr<ThreadMessageQueue> queue = ThreadMessageQueue::CurrentShared();
        {
          std::lock_guard lock(queueMutex_);
          queue_ = queue;
        }
        {
          ComPtr<ISendDataBlock> self(static_cast<ISendDataBlock*>(this));
          FInterpreter = std::make_unique<TDataBlockInterpreter>(self.get(), kCheckValue);
        }
        try {
          ServeLoop(event, *queue);
        } catch (...) {
          FInterpreter.reset();
          throw;
        }
        // Releases every object made for the peer, the library's data
        // modules among them, while the apartment still exists.
        FInterpreter.reset();
      } catch (...) {
        std::lock_guard lock(queueMutex_);
        queue_.reset();
        FTransport = nullptr;
        throw;
      }
      {
        std::lock_guard lock(queueMutex_);
        queue_.reset();
      }
      FTransport = nullptr;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  CoUninitialize();
  Synchronize([this] { NotifyDisconnect(); });
  if (failure) std::rethrow_exception(failure);
}

void TSocketDispatcherThread::ServeLoop(int event, ThreadMessageQueue& queue) {
  // Windows waits on a socket event object here, which the transport
  // resets; on Linux the socket descriptor itself is polled, so nothing
  // needs loading or resetting.
  const int timeoutMs = static_cast<int>(keepAlive_.count());
  while (!Terminated() && FTransport->Connected()) {
    try {
      pollfd waits[2] = {{event, POLLIN, 0}, {queue.Fd(), POLLIN, 0}};
      const int n = poll(waits, 2, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A wait that cannot be made at all would fail again at once; the
        // connection ends rather than spin.
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (n == 0) {
        // Every wake-up restarts the interval, so this runs only after a
        // full interval of silence.
        ComPtr<IDataBlock> keepAlive = NewDataBlock(kCallSignature | kActionNoOperation);
        FTransport->Send(keepAlive.get());
      } else if (waits[0].revents) {
        // Data, the peer's end or an error; the last two raise in Receive.
        if (ComPtr<IDataBlock> block = FTransport->Receive(false, 0)) InterpretCall(block.get());
      } else {
        queue.DispatchAll();
      }
    } catch (...) {
      // Whatever failed, the connection ends here; nothing is reported.
      FTransport->SetConnected(false);
    }
  }
}

void TSocketDispatcherThread::InterpretCall(IDataBlock* block) {
  std::shared_ptr<TCallCancelSlot> slot = CancelSlot();
  std::shared_ptr<TServerClientWinSocket> socket = ClientSocket();
  struct EndCall {
    TSocketDispatcherThread& self;
    TCallCancelSlot* slot;
    ~EndCall() {
      // A stop's cancel stays for the rest of the thread's work.
      if (slot && !self.Terminated()) slot->Reset();
    }
  } end{*this, slot.get()};
  // Only sockets inside a call are watched: an idle one is the thread's own
  // to poll, and its peer's end shows there. Declared after `end`, so that
  // the watcher can cancel no more once the call's cancel is forgotten.
  struct Watch {
    TPeerWatcher* watcher = nullptr;
    TPeerWatcher::Token token = 0;
    ~Watch() {
      if (watcher) watcher->Unwatch(token);
    }
  } watch;
  if (peerWatcher_ && slot && socket && socket->Fd() >= 0) {
    watch.token = peerWatcher_->Watch(socket->Fd(), [slot] { slot->Cancel(); });
    watch.watcher = peerWatcher_;
  }
  FInterpreter->InterpretData(block);
}

ComPtr<IDataBlock> TSocketDispatcherThread::Send(IDataBlock* data, bool waitForResult) {
  if (!FTransport) throw std::logic_error("Send outside a connection");
  FTransport->Send(data);
  if (!waitForResult) return nullptr;
  for (;;) {
    ComPtr<IDataBlock> next = FTransport->Receive(true, 0);
    if (!next) return nullptr;
    // All bits of the result marker: 0xDA00 & 0xDB00 is 0xDA00.
    if ((next->Signature() & kResultSignature) == kResultSignature) return next;
    // A call of the peer's while it works on our request (a call back into
    // our objects, a keep-alive).
    FInterpreter->InterpretData(next.get());
  }
}

// ---- TSocketDispatcher ----

TSocketDispatcher::TSocketDispatcher() {
  OnGetThread = [this](std::shared_ptr<TServerClientWinSocket> socket) {
    TServerClientThread* thread = nullptr;
    CreateClientThread(std::move(socket), thread);
    return thread;
  };
}

// Closed here, while the handlers that the accept thread calls still
// belong to a whole object.
TSocketDispatcher::~TSocketDispatcher() { Close(); }

void TSocketDispatcher::CreateClientThread(std::shared_ptr<TServerClientWinSocket> ClientSocket,
                                           TServerClientThread*& SocketThread) {
  SocketThread = new TSocketDispatcherThread(std::move(ClientSocket), KeepAliveInterval, &FPeerWatcher);
}

// ---- TListenSocket ----

TListenSocket::TListenSocket() : FDispatcher(std::make_unique<TSocketDispatcher>()) {
  FDispatcher->OnAccept = [this](TServerClientWinSocket& socket) { CheckAccept(socket); };
  ClientGoneHook = [this](TSocketDispatcherThread* thread, TRemoteHostInfo info) {
    ClientGone(thread, std::move(info));
  };
}

TListenSocket::~TListenSocket() {
  SetActive(false);
  FDispatcher.reset();
}

void TListenSocket::SetActive(bool Value) {
  // Never under FAddressLock: closing waits for end reports that take it.
  FDispatcher->Close();
  if (!Value) return;
  FDispatcher->Port = FPort;
  FDispatcher->ThreadCacheSize = FThreadCacheSize;
  FDispatcher->KeepAliveInterval = FKeepAliveInterval;
  FDispatcher->Open();
}

void TListenSocket::AddAddress(const std::string& Address) {
  std::lock_guard lock(FAddressLock);
  if (FAddresses.IndexOf(Address) < 0) FAddresses.Add(Address);
}

void TListenSocket::CheckAccept(TServerClientWinSocket& Socket) {
  const std::string address = Socket.RemoteAddress();
  bool allowed = false;
  if (!address.empty()) {
    std::lock_guard lock(FAddressLock);
    allowed = FAddresses.IndexOf(address) >= 0;
  }
  if (!allowed) Socket.Close();
}

void TListenSocket::ClientGone(TSocketDispatcherThread*, TRemoteHostInfo Info) {
  std::lock_guard lock(FAddressLock);
  const long index = FAddresses.IndexOf(Info.Address);
  if (index >= 0) FAddresses.Delete(static_cast<size_t>(index));
}

std::vector<std::string> TListenSocket::Addresses() {
  std::lock_guard lock(FAddressLock);
  return FAddresses.Items();
}
