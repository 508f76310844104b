#include "platform/sockets/ServerSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/threads/RunLoop.h"

namespace {

[[noreturn]] void ThrowSystem(const char* call, int code) {
  throw std::runtime_error(std::string(call) + ": " + std::strerror(code));
}

constexpr int kBacklog = 5;
// After a failed accept for want of descriptors or memory, the accept thread
// waits this long (still woken by Close) before it tries again, so that it
// does not spin on the pending connection.
constexpr int kAcceptRetryMs = 100;

}  // namespace

// ---- TServerClientThread ----

TServerClientThread::TServerClientThread(std::shared_ptr<StreamSocket> clientSocket)
    : socket_(std::move(clientSocket)) {}

TServerClientThread::~TServerClientThread() {
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<StreamSocket> TServerClientThread::ClientSocket() {
  std::lock_guard lock(mutex_);
  return socket_;
}

std::shared_ptr<TCallCancelSlot> TServerClientThread::CancelSlot() {
  std::lock_guard lock(mutex_);
  return cancelSlot_;
}

void TServerClientThread::Synchronize(std::function<void()> fn) {
  MainRunLoop::Instance().Synchronize(std::move(fn));
}

void TServerClientThread::Start(TServerSocket* server) {
  server_ = server;
  thread_ = std::thread(&TServerClientThread::Main, this);
}

void TServerClientThread::Reactivate(std::shared_ptr<StreamSocket> socket) {
  {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
  }
  wake_.notify_one();
}

void TServerClientThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_.store(true);
    // Not Close: it wakes a poll or a read on the descriptor in the
    // connection thread, and the descriptor stays the thread's to close.
    // Only the receiving side, so that a call cancelled below can still
    // send its error to a client that waits for it.
    if (socket_) socket_->ShutdownReceive();
  }
  wake_.notify_one();
  CancelCall();
}

void TServerClientThread::ShutdownSocket() {
  std::lock_guard lock(mutex_);
  // Also wakes a thread blocked in sending to a client that reads nothing.
  if (socket_) socket_->Shutdown();
}

void TServerClientThread::CancelCall() {
  // A thread inside a call waits for the engine or for a lock, which no
  // shutdown of its socket wakes.
  if (std::shared_ptr<TCallCancelSlot> slot = CancelSlot()) slot->Cancel();
}

void TServerClientThread::Main() {
  {
    std::lock_guard lock(mutex_);
    cancelSlot_ = TCallCancelSlot::Current();
  }
  // Close may have come before the slot was known.
  if (terminated_.load()) cancelSlot_->Cancel();
  for (;;) {
    {
      // A call of the previous connection may have been cancelled; a
      // cancel from Close must stay.
      std::lock_guard lock(mutex_);
      if (!terminated_.load()) cancelSlot_->Reset();
    }
    bool reusable = true;
    try {
      ClientExecute();
    } catch (...) {
      // The connection's own work reports nothing further; the thread is
      // not trusted with another connection.
      reusable = false;
    }
    std::shared_ptr<StreamSocket> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(socket_);
    }
    if (done) done->Close();
    done.reset();
    if (!server_->ThreadDone(this, reusable)) return;

    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return socket_ != nullptr || terminated_.load(); });
    if (!socket_) {
      lock.unlock();
      server_->ThreadDone(this, false);
      return;
    }
  }
}

// ---- TServerSocket ----

TServerSocket::TServerSocket() = default;

TServerSocket::~TServerSocket() { Close(); }

void TServerSocket::Open() {
  if (active_) return;
  if (Port < 0 || Port > 65535) {
    throw std::runtime_error("Could not bind socket to 0.0.0.0:" + std::to_string(Port) +
                             ": not a port number (0 to 65535)");
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ThrowSystem("socket", errno);
  auto fail = [fd](const char* call) {
    const int code = errno;
    close(fd);
    ThrowSystem(call, code);
  };
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail("setsockopt");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(Port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Worded as the UDP server words it, so that an operator reads which
    // address and port could not be had.
    const int code = errno;
    close(fd);
    throw std::runtime_error("Could not bind socket to 0.0.0.0:" + std::to_string(Port) + ": " +
                             std::strerror(code));
  }
  if (listen(fd, kBacklog) != 0) fail("listen");
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) fail("getsockname");
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) fail("eventfd");

  listenFd_ = fd;
  wakeFd_ = wake;
  localPort_ = ntohs(local.sin_port);
  cacheSize_ = std::max(ThreadCacheSize, 0);
  try {
    acceptThread_ = std::thread(&TServerSocket::AcceptLoop, this);
  } catch (const std::system_error& e) {
    close(listenFd_);
    close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    localPort_ = 0;
    throw std::runtime_error(std::string("accept thread: ") + e.what());
  }
  active_ = true;
}

void TServerSocket::Close() {
  if (!active_) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  acceptThread_.join();
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;

  std::vector<std::unique_ptr<TServerClientThread>> ended;
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    // Every connection is woken at once, so the close costs the slowest
    // connection's end, not the sum, and never a keep-alive interval.
    for (auto& t : threads_) t->Terminate();
    const auto interval = std::max(RecancelInterval, std::chrono::milliseconds(1));
    while (!threadEnded_.wait_for(lock, interval, [this] { return threads_.empty(); })) {
      for (auto& t : threads_) {
        t->ShutdownSocket();
        t->CancelCall();
      }
    }
    ended.swap(finished_);
    closing_ = false;
  }
  ended.clear();  // joins each
  active_ = false;
  localPort_ = 0;
}

size_t TServerSocket::ThreadCount() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t TServerSocket::IdleThreadCount() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void TServerSocket::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = poll(p, 2, -1);
    if (n < 0 && errno != EINTR) {
      poll(&p[1], 1, kAcceptRetryMs);
      continue;
    }
    if (p[1].revents) return;
    ReapFinished();
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        poll(&p[1], 1, kAcceptRetryMs);
      }
      // EAGAIN, ECONNABORTED and the like: the peer left before we took it.
      continue;
    }
    try {
      Accepted(std::make_shared<StreamSocket>(fd));
    } catch (...) {
      // Out of memory for this one connection; its socket is gone with the
      // exception, the server goes on.
    }
  }
}

void TServerSocket::Accepted(std::shared_ptr<StreamSocket> socket) {
  if (OnAccept) {
    try {
      OnAccept(*socket);
    } catch (...) {
      socket->Close();  // an admission that fails admits nobody
    }
  }
  TServerClientThread* idle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      idle = idle_.back();
      idle_.pop_back();
    }
  }
  if (idle) {
    idle->Reactivate(std::move(socket));
    return;
  }
  std::unique_ptr<TServerClientThread> fresh;
  try {
    if (OnGetThread) fresh.reset(OnGetThread(socket));
  } catch (...) {
    fresh.reset();
  }
  if (!fresh) {
    socket->Close();
    return;
  }
  TServerClientThread* thread = fresh.get();
  {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(fresh));
  }
  try {
    thread->Start(this);
  } catch (...) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [thread](const auto& t) { return t.get() == thread; });
  }
}

bool TServerSocket::ThreadDone(TServerClientThread* thread, bool reusable) {
  std::lock_guard lock(mutex_);
  std::erase(idle_, thread);
  if (reusable && !closing_ && !thread->Terminated() &&
      idle_.size() < static_cast<size_t>(cacheSize_)) {
    idle_.push_back(thread);
    return true;
  }
  auto it = std::find_if(threads_.begin(), threads_.end(),
                         [thread](const auto& t) { return t.get() == thread; });
  if (it != threads_.end()) {
    finished_.push_back(std::move(*it));
    threads_.erase(it);
  }
  threadEnded_.notify_all();
  return false;
}

void TServerSocket::ReapFinished() {
  std::vector<std::unique_ptr<TServerClientThread>> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(finished_);
  }
  ended.clear();  // joins each; they are past their last step
}
