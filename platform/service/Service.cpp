/*
 * Runs one service on the calling thread and turns control codes into its handler calls and
 * systemd states. Execute wraps the thread's shared message queue in a TServiceThread and
 * publishes it through thread_ and queue_. It then runs the start handler, and after that either
 * OnExecute or the request loop. Controller, on any thread, posts a closure to that queue, so
 * HandleControl runs on the service thread. HandleControl checks the state, runs a handler through
 * RunHandler (which logs what it raises) and reports the result with SetStatus. At the end queue_
 * is cleared before thread_, and the queue is then drained, so requests that come late find no
 * thread and do nothing.
 */
#include "platform/service/Service.h"

#include <poll.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/service/ServiceMessages.h"
#include "platform/threads/MessageQueue.h"

namespace {

// The first snprintf only measures the text; the second writes into a string of that length, and
// the size plus one leaves room for snprintf's terminator. A negative count gives an empty string.
// Example: kHandlerFailed with "svc", "stop", "boom" measures 32 and gives "Service svc failed on
// stop: boom".
std::string Format(const char* pattern, const std::string& a, const std::string& b,
                   const std::string& c) {
  int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str(), c.c_str());
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str(), c.c_str());
  return out;
}

}  // namespace

const char* StatusText(TCurrentStatus status) {
  switch (status) {
    case csStopped: return "Stopped";
    case csStartPending: return "Starting";
    case csStopPending: return "Stopping";
    case csRunning: return "Running";
    case csContinuePending: return "Continuing";
    case csPausePending: return "Pausing";
    case csPaused: return "Paused";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}

// A Terminate from another thread wakes the poll through its empty message. Terminated is checked
// only after DispatchAll, so the messages already queued still run. A poll error other than EINTR
// ends the loop.
void TServiceThread::ProcessRequests(bool waitForMessage) {
  do {
    if (waitForMessage) {
      pollfd p{queue_->Fd(), POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    }
    queue_->DispatchAll();
  } while (waitForMessage && !Terminated());
}

void TServiceThread::Terminate() {
  // Set before the wake-up message is posted, so the loop that runs that message then sees true.
  terminated_.store(true);
  // An empty message wakes a request loop that waits.
  queue_->Post([] {});
}

void TServiceThread::Post(std::function<void()> msg) { queue_->Post(std::move(msg)); }

TService::TService(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

TService::~TService() = default;

void TService::SetEventLogSink(std::unique_ptr<IEventLogSink> sink) {
  std::lock_guard<std::mutex> hold(sinkLock_);
  sink_ = std::move(sink);
}

// The sink is created on the first event, and Write runs while the lock is held, so
// SetEventLogSink waits until that write has finished.
void TService::LogMessage(const std::string& message, int eventType, int category, int id) {
  std::lock_guard<std::mutex> hold(sinkLock_);
  if (!sink_) sink_ = MakeEventLogSink(name_);
  sink_->Write(eventType, category, id, message);
}

void TService::SetStatus(TCurrentStatus status) {
  status_.store(status);
  ReportStatus();
}

// READY=1 goes out only once per object: the first Running sends "READY=1\nSTATUS=Running", and a
// later continue back to Running sends only "STATUS=Running".
void TService::ReportStatus() {
  TCurrentStatus status = status_.load();
  std::string state = std::string("STATUS=") + StatusText(status);
  if (status == csRunning && !readyReported_) {
    // systemd counts the service as started from here on.
    state = "READY=1\n" + state;
    readyReported_ = true;
  }
  // Without NOTIFY_SOCKET (not run by systemd) this does nothing.
  sd_notify(0, state.c_str());
}

void TService::Controller(std::uint32_t code) {
  // The shared_ptr is copied under the lock, so the queue stays alive for Post even if Execute
  // resets queue_ meanwhile.
  std::shared_ptr<ThreadMessageQueue> queue;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue = queue_;
  }
  if (queue) queue->Post([this, code] { HandleControl(code); });
}

// True only when the handler returned. An exception is logged as an error event and turned into
// false.
bool TService::RunHandler(const char* request, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    LogMessage(Format(service_messages::kHandlerFailed, name_, request, e.what()));
  } catch (...) {
    LogMessage(Format(service_messages::kHandlerFailed, name_, request, "unknown exception"));
  }
  return false;
}

void TService::HandleControl(std::uint32_t code) {
  TServiceThread* thread = thread_.load();
  if (!thread) return;  // the run is over
  const TCurrentStatus before = status_.load();
  // Requests that do not fit the state are not taken, as the service
  // control manager does not pass them on: pause only while running,
  // continue only while paused, stop and shutdown once.
  switch (code) {
    // A handler that sets stopped to false, or raises, puts the earlier state back. For example,
    // Paused goes to StopPending and then to Paused again. An accepted stop stays StopPending
    // until Execute reports Stopped.
    case SERVICE_CONTROL_STOP: {
      if (!AllowStop || (before != csRunning && before != csPaused)) return;
      SetStatus(csStopPending);
      bool stopped = true;
      bool ok = RunHandler("stop", [&] {
        if (OnStop) OnStop(this, stopped);
      });
      if (ok && stopped) {
        sd_notify(0, "STOPPING=1");
        thread->Terminate();
      } else {
        SetStatus(before);
      }
      return;
    }
    case SERVICE_CONTROL_PAUSE: {
      if (!AllowPause || before != csRunning) return;
      SetStatus(csPausePending);
      bool paused = true;
      bool ok = RunHandler("pause", [&] {
        if (OnPause) OnPause(this, paused);
      });
      // A refused or failed pause returns to Running.
      SetStatus(ok && paused ? csPaused : before);
      return;
    }
    case SERVICE_CONTROL_CONTINUE: {
      if (!AllowPause || before != csPaused) return;
      SetStatus(csContinuePending);
      bool continued = true;
      bool ok = RunHandler("continue", [&] {
        if (OnContinue) OnContinue(this, continued);
      });
      SetStatus(ok && continued ? csRunning : before);
      return;
    }
    case SERVICE_CONTROL_SHUTDOWN: {
      if (before != csRunning && before != csPaused) return;
      SetStatus(csStopPending);
      // The handler's outcome is ignored here, apart from a logged exception.
      RunHandler("shutdown", [&] {
        if (OnShutdown) OnShutdown(this);
      });
      // A shutdown ends the service whatever its handler did.
      sd_notify(0, "STOPPING=1");
      thread->Terminate();
      return;
    }
    case SERVICE_CONTROL_INTERROGATE:
      ReportStatus();
      return;
    default:
      return;
  }
}

bool TService::Execute(const std::function<void()>& onThreadReady) {
  // CurrentShared is the calling thread's queue, so this thread becomes the service thread.
  TServiceThread thread(ThreadMessageQueue::CurrentShared());
  thread_.store(&thread);
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_ = thread.queue_;
  }
  // queue_ is already set at this point, so requests posted from here on are queued. They run only
  // once the queue is dispatched.
  if (onThreadReady) onThreadReady();

  SetStatus(csStartPending);
  bool started = true;
  bool ok = RunHandler("start", [&] {
    if (OnStart) OnStart(this, started);
  });
  // A start counts only when the handler returned and left started true.
  started = ok && started;
  if (started) {
    SetStatus(csRunning);
    // Control requests run only when the queue is dispatched. With OnExecute set, that happens
    // only if the handler itself dispatches the queue, for example through
    // ServiceThread()->ProcessRequests.
    RunHandler("execute", [&] {
      if (OnExecute) {
        OnExecute(this);
      } else {
        thread.ProcessRequests(true);
      }
    });
  }

  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.reset();
  }
  // Requests that came too late find no thread and are dropped, so the
  // calling thread's queue is left empty.
  thread_.store(nullptr);
  // Runs until DispatchAll returns false. Exceptions from messages are swallowed, so the drain
  // goes on.
  while (true) {
    try {
      if (!thread.queue_->DispatchAll()) break;
    } catch (...) {
    }
  }
  SetStatus(csStopped);
  // This reports whether the service started, not how it stopped.
  return started;
}
