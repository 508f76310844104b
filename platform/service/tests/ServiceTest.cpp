/*
 * Drives TService through its states. TestService replaces every handler with one that records its
 * name and then answers yes, answers no or throws, as a field says; it keeps events in a
 * MemorySink. ServiceRun calls Execute on a new thread and waits for its ready callback, so tests
 * send Controller requests only once the run has begun. Requests are handled on the service
 * thread, so tests poll Status until the expected state appears. The file also checks the messages
 * sent to a notify socket, how command-line switches match, and that SystemIsShuttingDown is false
 * when INVOCATION_ID is unset.
 */
#include "platform/service/Service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/ServiceApplication.h"

namespace {

using namespace std::chrono_literals;

struct Event {
  int type;
  std::string text;
};

// Write runs on the service thread while the test reads on its own, hence the lock; Events returns
// a copy taken under it.
class MemorySink : public IEventLogSink {
 public:
  void Write(int eventType, int, int, std::string_view text) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back({eventType, std::string(text)});
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
  std::mutex lock;
  std::vector<Event> events;
};

enum class Verdict { Yes, No, Throw };

// A service whose handlers answer as told and record what ran.
class TestService : public TService {
 public:
  TestService() : TService("QuavTest", "QuavTest") {
    // The name is recorded before the verdict is applied, so a handler that throws still counts as
    // a call; the flag is true only for Yes.
    auto answer = [this](const char* name, Verdict v, bool& flag) {
      Record(name);
      if (v == Verdict::Throw) throw std::runtime_error(std::string(name) + " broke");
      flag = v == Verdict::Yes;
    };
    // The verdict fields are read through this when a handler runs, so a test can change a verdict
    // after construction, before the run.
    OnStart = [=, this](TService*, bool& f) { answer("start", start, f); };
    OnStop = [=, this](TService*, bool& f) { answer("stop", stop, f); };
    OnPause = [=, this](TService*, bool& f) { answer("pause", pause, f); };
    OnContinue = [=, this](TService*, bool& f) { answer("continue", cont, f); };
    // Shutdown has no flag to set; only Throw changes what it does.
    OnShutdown = [this](TService*) {
      Record("shutdown");
      if (shutdown == Verdict::Throw) throw std::runtime_error("shutdown broke");
    };
    // The service takes the sink; log is a non-owning pointer through which tests read the events
    // afterwards.
    auto sink = std::make_unique<MemorySink>();
    log = sink.get();
    SetEventLogSink(std::move(sink));
  }
  // No controller is needed: the tests call Controller directly.
  TServiceController GetServiceController() override { return nullptr; }

  void Record(const char* what) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(what);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // Polls every 2 ms for up to 10 s; returning false lets an ASSERT fail instead of hanging.
  bool WaitFor(TCurrentStatus status) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (Status() == status) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Public, so a test can set a verdict by name or through a pointer to member before the run
  // starts.
  Verdict start = Verdict::Yes, stop = Verdict::Yes, pause = Verdict::Yes, cont = Verdict::Yes,
          shutdown = Verdict::Yes;
  MemorySink* log = nullptr;

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Runs the service on a thread of its own, as the framework does.
class ServiceRun {
 public:
  // The constructor returns only after Execute has called its ready callback, so no request can
  // arrive before the run exists.
  explicit ServiceRun(TestService& s) : service_(s) {
    std::promise<void> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, &ready] { started_ = service_.Execute([&] { ready.set_value(); }); });
    f.wait();
  }
  // The thread is still joinable only if the test never joined it, for example after a failed
  // ASSERT; a shutdown request ends the run so that the join returns.
  ~ServiceRun() {
    if (thread_.joinable()) {
      service_.Controller(SERVICE_CONTROL_SHUTDOWN);
      thread_.join();
    }
  }
  // started_ is Execute's result, read only after the join, so it is not read while the thread
  // writes it.
  bool Join() {
    // A watchdog: a run that never ends fails the test instead of hanging.
    auto done = std::async(std::launch::async, [this] { thread_.join(); });
    if (done.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "the service thread did not end\n");
      std::abort();
    }
    return started_;
  }

 private:
  TestService& service_;
  std::thread thread_;
  bool started_ = false;
};

TEST(Service, StartStop) {
  TestService s;
  ServiceRun run(s);
  ASSERT_TRUE(s.WaitFor(csRunning));
  s.Controller(SERVICE_CONTROL_STOP);
  // Execute returns true for a run that started and was then stopped.
  EXPECT_TRUE(run.Join());
  EXPECT_EQ(s.Status(), csStopped);
  EXPECT_EQ(s.Calls(), (std::vector<std::string>{"start", "stop"}));
  // A clean start and stop writes no events.
  EXPECT_TRUE(s.log->Events().empty());
  EXPECT_EQ(s.ServiceThread(), nullptr);
}

TEST(Service, StartRefusedOrFailedEndsStopped) {
  // Refusing and throwing both make Execute return false, with only start called; only the throw
  // is logged, with the service name and the exception's text.
  for (Verdict v : {Verdict::No, Verdict::Throw}) {
    TestService s;
    s.start = v;
    ServiceRun run(s);
    EXPECT_FALSE(run.Join());
    EXPECT_EQ(s.Status(), csStopped);
    EXPECT_EQ(s.Calls(), (std::vector<std::string>{"start"}));
    auto events = s.log->Events();
    if (v == Verdict::Throw) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
      EXPECT_EQ(events[0].text, "Service QuavTest failed on start: start broke");
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// Each request with each verdict of its handler: the state afterwards and
// whether the framework logged.
TEST(Service, HandlerVerdictsDecideTheState) {
  struct Case {
    const char* name;
    bool pausedFirst;
    std::uint32_t code;
    // A pointer to the verdict field this case sets, through s.*c.handler below.
    Verdict TestService::*handler;
    Verdict verdict;
    TCurrentStatus after;  // csStopped: the run ended
    bool logged;
  };
  const std::vector<Case> cases = {
      {"stop yes", false, SERVICE_CONTROL_STOP, &TestService::stop, Verdict::Yes, csStopped, false},
      {"stop no", false, SERVICE_CONTROL_STOP, &TestService::stop, Verdict::No, csRunning, false},
      {"stop throws", false, SERVICE_CONTROL_STOP, &TestService::stop, Verdict::Throw, csRunning, true},
      {"stop paused no", true, SERVICE_CONTROL_STOP, &TestService::stop, Verdict::No, csPaused, false},
      {"stop paused", true, SERVICE_CONTROL_STOP, &TestService::stop, Verdict::Yes, csStopped, false},
      {"pause yes", false, SERVICE_CONTROL_PAUSE, &TestService::pause, Verdict::Yes, csPaused, false},
      {"pause no", false, SERVICE_CONTROL_PAUSE, &TestService::pause, Verdict::No, csRunning, false},
      {"pause throws", false, SERVICE_CONTROL_PAUSE, &TestService::pause, Verdict::Throw, csRunning, true},
      {"continue yes", true, SERVICE_CONTROL_CONTINUE, &TestService::cont, Verdict::Yes, csRunning, false},
      {"continue no", true, SERVICE_CONTROL_CONTINUE, &TestService::cont, Verdict::No, csPaused, false},
      {"continue throws", true, SERVICE_CONTROL_CONTINUE, &TestService::cont, Verdict::Throw, csPaused, true},
      {"shutdown", false, SERVICE_CONTROL_SHUTDOWN, &TestService::shutdown, Verdict::Yes, csStopped, false},
      {"shutdown throws", false, SERVICE_CONTROL_SHUTDOWN, &TestService::shutdown, Verdict::Throw, csStopped, true},
      {"shutdown paused", true, SERVICE_CONTROL_SHUTDOWN, &TestService::shutdown, Verdict::Yes, csStopped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestService s;
    s.*c.handler = c.verdict;
    ServiceRun run(s);
    // Pause keeps its default yes verdict in the pausedFirst cases, because none of them change
    // it.
    ASSERT_TRUE(s.WaitFor(csRunning));
    if (c.pausedFirst) {
      s.Controller(SERVICE_CONTROL_PAUSE);
      ASSERT_TRUE(s.WaitFor(csPaused));
    }
    // Exactly one more call afterwards shows that the request reached exactly one handler.
    std::size_t callsBefore = s.Calls().size();
    s.Controller(c.code);
    // Requests that end the run are awaited by joining; the rest leave the run going, so the state
    // is polled instead.
    if (c.after == csStopped) {
      run.Join();
    } else {
      // The request has been handled once its handler ran and the state
      // is back.
      auto until = std::chrono::steady_clock::now() + 10s;
      // Waiting for the handler's call comes first because the state may not change: after "stop
      // no" it is Running before and after, so WaitFor alone would pass before the request was
      // handled.
      while (s.Calls().size() == callsBefore && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
      }
      EXPECT_TRUE(s.WaitFor(c.after));
      // The service thread still exists while the run goes on.
      EXPECT_NE(s.ServiceThread(), nullptr);
    }
    EXPECT_EQ(s.Calls().size(), callsBefore + 1);
    EXPECT_EQ(s.Status(), c.after);
    auto events = s.log->Events();
    // Only a throwing handler is logged, and shutdown ends the run even when its handler throws.
    EXPECT_EQ(events.size(), c.logged ? 1u : 0u);
    if (c.logged && !events.empty()) {
      EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
      EXPECT_NE(events[0].text.find("broke"), std::string::npos) << events[0].text;
    }
  }
}

// Requests that do not fit the current state are dropped without calling a handler, so only start,
// the first pause and the first stop run; stop is taken from Paused.
TEST(Service, RequestsThatDoNotFitTheStateAreNotTaken) {
  TestService s;
  ServiceRun run(s);
  ASSERT_TRUE(s.WaitFor(csRunning));
  s.Controller(SERVICE_CONTROL_CONTINUE);  // not paused
  s.Controller(SERVICE_CONTROL_PAUSE);
  s.Controller(SERVICE_CONTROL_PAUSE);  // already paused
  s.Controller(99);                     // no such request
  s.Controller(SERVICE_CONTROL_STOP);
  s.Controller(SERVICE_CONTROL_STOP);  // already stopping
  run.Join();
  EXPECT_EQ(s.Calls(), (std::vector<std::string>{"start", "pause", "stop"}));
  // After the run a request goes nowhere.
  s.Controller(SERVICE_CONTROL_STOP);
  EXPECT_EQ(s.Calls().size(), 3u);
}

TEST(Service, ExecuteHandlerRunsTheRequestLoop) {
  TestService s;
  int rounds = 0;
  // With OnExecute set, the handler runs the request loop itself; the stop request still reaches
  // OnStop through ProcessRequests.
  s.OnExecute = [&](TService* self) {
    while (!self->ServiceThread()->Terminated()) {
      self->ServiceThread()->ProcessRequests(true);
      ++rounds;
    }
  };
  ServiceRun run(s);
  ASSERT_TRUE(s.WaitFor(csRunning));
  s.Controller(SERVICE_CONTROL_STOP);
  run.Join();
  EXPECT_GE(rounds, 1);
  EXPECT_EQ(s.Calls(), (std::vector<std::string>{"start", "stop"}));
}

// The states as systemd hears them, through a notify socket of the test's.
TEST(Service, ReportsStatesToSystemd) {
  // The process id keeps concurrent test runs apart; unlink below removes a socket left by an
  // earlier run, which would make bind fail.
  std::string path = std::string("/tmp/quarv-notify-") + std::to_string(getpid());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The variable is set before the service is made and removed after the run, outside the block.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  {
    TestService s;
    ServiceRun run(s);
    ASSERT_TRUE(s.WaitFor(csRunning));
    s.Controller(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(s.WaitFor(csPaused));
    s.Controller(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(s.WaitFor(csRunning));
    s.Controller(SERVICE_CONTROL_STOP);
    run.Join();
  }
  unsetenv("NOTIFY_SOCKET");
  std::vector<std::string> messages;
  char buf[512];
  ssize_t n;
  // MSG_DONTWAIT reads only what is queued and stops at the first empty read; each datagram is one
  // message, well under 512 bytes.
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    messages.emplace_back(buf, static_cast<size_t>(n));
  }
  close(fd);
  unlink(path.c_str());
  // READY=1 is sent only once, together with the first Running status; STOPPING=1 comes between
  // Stopping and Stopped.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "STATUS=Starting", "READY=1\nSTATUS=Running", "STATUS=Pausing",
                          "STATUS=Paused", "STATUS=Continuing", "STATUS=Running", "STATUS=Stopping",
                          "STOPPING=1", "STATUS=Stopped"}));
}

// A switch matches when it starts with exactly one / or - and the rest equals the name in any
// case; a bare prefix or extra characters do not match.
TEST(ServiceApplication, FindsSwitchesInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
    bool found;
  };
  const std::vector<Case> cases = {
      {{"/INSTALL"}, "INSTALL", true},
      {{"-install"}, "INSTALL", true},
      {{"/Install", "/silent"}, "SILENT", true},
      {{"INSTALL"}, "INSTALL", false},  // no leading / or -
      {{"--install"}, "INSTALL", false},
      {{"/INSTALLX"}, "INSTALL", false},
      {{"/"}, "INSTALL", false},
      {{"-uninstall"}, "INSTALL", false},
      {{"-uninstall"}, "UNINSTALL", true},
      {{}, "INSTALL", false},
  };
  for (const auto& c : cases) {
    // The const_casts give FindCmdLineSwitch a char** like main's argv; the strings in c.args
    // outlive the call.
    std::vector<char*> argv{const_cast<char*>("QuarvService")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(FindCmdLineSwitch(static_cast<int>(argv.size()), argv.data(), c.name), c.found)
        << (c.args.empty() ? "" : c.args[0]) << " " << c.name;
  }
}

TEST(ServiceApplication, OutsideSystemdSigtermIsAStop) {
  // INVOCATION_ID is unset and not restored.
  unsetenv("INVOCATION_ID");
  EXPECT_FALSE(SystemIsShuttingDown());
}

}  // namespace
