// The service framework: a service object with its handlers, run on a
// service thread of its own while the main thread runs the main run loop.
// Control requests reach it as control codes (ServiceApplication.h turns
// signals into them); its states are reported to systemd (sd_notify, when
// NOTIFY_SOCKET is set) and its events go to an event-log sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/service/EventLog.h"

class ThreadMessageQueue;

// The states, numbered as the service control manager numbers them.
enum TCurrentStatus {
  csStopped = 1,
  csStartPending = 2,
  csStopPending = 3,
  csRunning = 4,
  csContinuePending = 5,
  csPausePending = 6,
  csPaused = 7,
};
const char* StatusText(TCurrentStatus status);  // "Running", "Paused", ...

// Control codes, numbered as the service control manager numbers them.
constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

enum TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };

class TService;
using TNotifyEvent = std::function<void(TService* sender)>;
using TServiceEvent = std::function<void(TService* sender)>;
using TStartEvent = std::function<void(TService* sender, bool& started)>;
using TStopEvent = std::function<void(TService* sender, bool& stopped)>;
using TPauseEvent = std::function<void(TService* sender, bool& paused)>;
using TContinueEvent = std::function<void(TService* sender, bool& continued)>;
// A service's control handler: takes one control code.
using TServiceController = void (*)(std::uint32_t code);

// The service thread: runs the handlers and the request loop. Made by the
// framework for one run of the service.
class TServiceThread {
 public:
  TServiceThread(const TServiceThread&) = delete;
  TServiceThread& operator=(const TServiceThread&) = delete;

  // The request loop: runs the messages and control requests that wait.
  // With waitForMessage, waits for them and goes on until the thread has
  // been told to end; without, returns once the waiting ones have run.
  // Only on the service thread.
  void ProcessRequests(bool waitForMessage);
  bool Terminated() const { return terminated_.load(); }
  // Tells the thread to end (any thread); the request loop returns.
  void Terminate();

 private:
  friend class TService;
  explicit TServiceThread(std::shared_ptr<ThreadMessageQueue> queue) : queue_(std::move(queue)) {}
  void Post(std::function<void()> msg);

  std::shared_ptr<ThreadMessageQueue> queue_;
  std::atomic<bool> terminated_{false};
};

class TService {
 public:
  TService(std::string name, std::string displayName);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& DisplayName() const { return displayName_; }

  // Settings, the framework's defaults: started automatically, stop and
  // pause allowed, no account (root).
  TStartType StartType = stAuto;
  bool AllowStop = true;
  bool AllowPause = true;
  int WaitHint = 5000;

  TNotifyEvent OnCreate;
  TStartEvent OnStart;
  TServiceEvent OnExecute;
  TStopEvent OnStop;
  TPauseEvent OnPause;
  TContinueEvent OnContinue;
  TServiceEvent OnShutdown;

  // The control-handler query: the handler the framework registers and
  // calls with each control request.
  virtual TServiceController GetServiceController() = 0;

  // The control-request entry: queues the code for the service thread,
  // which handles it in its request loop. Any thread; a code that comes
  // while no service thread runs is dropped.
  void Controller(std::uint32_t code);

  // One event in the event log, with text as its only insertion string.
  // Any thread.
  void LogMessage(const std::string& message, int eventType = EVENTLOG_ERROR_TYPE,
                  int category = 0, int id = 0);
  // Replaces the event log (tests, or before the first event).
  void SetEventLogSink(std::unique_ptr<IEventLogSink> sink);

  // Reports the current state once more.
  void ReportStatus();
  TCurrentStatus Status() const { return status_.load(); }

  // The thread of the current run, for its handlers (on the service
  // thread); null while the service does not run.
  TServiceThread* ServiceThread() const { return thread_.load(); }

  // Runs the service on the calling thread, which becomes the service
  // thread: start, then the handlers of the control requests until the
  // thread is told to end. onThreadReady runs once the thread takes
  // control requests. True when the service started.
  bool Execute(const std::function<void()>& onThreadReady = {});

 private:
  void SetStatus(TCurrentStatus status);
  void HandleControl(std::uint32_t code);
  // Runs a handler: false and a logged message when it raised.
  bool RunHandler(const char* request, const std::function<void()>& handler);

  std::string name_;
  std::string displayName_;
  std::atomic<TCurrentStatus> status_{csStopped};
  bool readyReported_ = false;  // service thread only
  std::atomic<TServiceThread*> thread_{nullptr};
  std::mutex queueLock_;
  std::shared_ptr<ThreadMessageQueue> queue_;  // guarded by queueLock_; the run's request queue

  std::mutex sinkLock_;
  std::unique_ptr<IEventLogSink> sink_;  // guarded by sinkLock_
};
