// A statement that runs for minutes, over TCP against the installed
// QuarvService: its client killed while it runs frees the library for the
// other clients within seconds, and a stop during it ends the service
// within seconds; the shared transaction, the committed rows and the
// database file stay sound.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "service/tests/ServiceClient.h"

namespace system_test {
namespace {

// Hours on any machine: 159 rows of rdb$fields to the fifth power.
constexpr const char* kLongStatement =
    "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d, rdb$fields e";
constexpr const char* kEngineCancelled = "operation was cancelled";

// A client in a process of its own, to be killed in the middle of its call:
// it logs in, waits for the word, then runs `sql` and never gets further.
class ClientProcess {
 public:
  ClientProcess(int serverPort, int certPort, const std::string& sql) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      CoInitialize(nullptr);
      try {
        Client c(serverPort, certPort, "127.0.0.1");
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
        c.ExecDS(sql);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
  }
  ~ClientProcess() {
    Kill();
    close(ready_);
    close(go_);
  }
  // Whether it logged in within 20 s.
  bool WaitLoggedIn() {
    pollfd p{ready_, POLLIN, 0};
    char byte;
    return poll(&p, 1, 20000) == 1 && read(ready_, &byte, 1) == 1;
  }
  void Go() {
    char byte = 'g';
    [[maybe_unused]] ssize_t n = write(go_, &byte, 1);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1, go_ = -1;
};

class CancelTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    // No thread yet: the test forks its killed client.
    InstalledServiceTest::SetUp();
    system_->MakeDatabaseAndRegister();
    Start();
  }
  void TearDown() override {
    InstalledServiceTest::TearDown();
    CoUninitialize();
  }
  // The environment of the administrator's tools: the engine settings of
  // the installed folder, and the lock folder the service's engine uses
  // (the default: the service is not given the test's), so that both
  // engines share the file's locks while the service runs.
  std::string Tool() const { return "env -u FIREBIRD_LOCK FIREBIRD=" + Quoted(system_->App() + "/DB"); }
  // Runs an SQL script with the administrator's tool on the database file.
  ToolRun Isql(const std::string& sql) {
    std::string script = system_->Prefix() + "/script.sql";
    std::ofstream(script, std::ios::trunc) << "set heading off;\n" << sql << "\n";
    return Shell(Tool() + " isql-fb -q -u SYSDBA -p masterkey -i " +
                 Quoted(script) + " " + Quoted(system_->App() + "/DB/DB.FDB"));
  }
  // Waits (20 s at most) until the engine runs the long statement for a
  // client, as the monitoring tables show it.
  bool LongStatementRuns() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      ToolRun r = Isql(
          "select 'running=' || count(*) from mon$statements where mon$state = 1 and "
          "mon$attachment_id <> current_connection and mon$sql_text containing 'rdb$fields e';");
      if (r.output.find("running=1") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // The database file as the validation finds it: empty when sound.
  std::string ValidationErrors() {
    ToolRun r = Shell(Tool() +
                      " gfix -v -full -user SYSDBA -password masterkey " + Quoted(system_->App() + "/DB/DB.FDB"));
    if (r.status != 0) return "gfix status " + std::to_string(r.status) + ": " + r.output;
    return r.output;
  }
  void StopWithStatusZero() {
    InstalledServiceTest::StopWithStatusZero();
    EXPECT_TRUE(notify_->WaitFor("STATUS=Stopped"));
  }
};

TEST_F(CancelTest, KilledClientsStatementIsCancelledAndTheOtherClientIsAnswered) {
  if (!OnPath("isql-fb") || !OnPath("gfix")) GTEST_SKIP() << "the Firebird tools are not installed";
  ClientProcess killed(serverPort_, certPort_, kLongStatement);
  CoInitialize(nullptr);
  ASSERT_TRUE(killed.WaitLoggedIn()) << Output();

  Client other(serverPort_, certPort_, "127.0.0.2");
  ASSERT_EQ(other.Exec("insert into bgrou (gid, gname) values (76, 'committed')").hr, S_OK);
  // The long statement runs in the shared transaction, which holds a row.
  ASSERT_EQ(other.TranStart().hr, S_OK);
  ASSERT_EQ(other.Exec("insert into bgrou (gid, gname) values (77, 'pending')").hr, S_OK);

  killed.Go();
  ASSERT_TRUE(LongStatementRuns()) << Output();
  killed.Kill();

  // The other client's call waits for the library lock, which the killed
  // client's statement held.
  auto answer = std::async(std::launch::async, [&] {
    CoInitialize(nullptr);
    std::string got = other.Scalar("select count(*) from bgrou where gid in (76, 77)");
    CoUninitialize();
    return got;
  });
  const bool answered = answer.wait_for(20s) == std::future_status::ready;
  if (!answered) service_.reset();  // ends the call, so that the future can end
  ASSERT_TRUE(answered) << "the other client's call was not answered within 20 s";
  EXPECT_EQ(answer.get(), "2");
  EXPECT_EQ(other.TranCommit().hr, S_OK);
  EXPECT_EQ(other.Scalar("select 'still served' from rdb$database"), "still served");

  StopWithStatusZero();
  ToolRun rows = Isql("select gid, gname from bgrou where gid in (76, 77) order by gid;");
  EXPECT_NE(rows.output.find("committed"), std::string::npos) << rows.output;
  EXPECT_NE(rows.output.find("pending"), std::string::npos) << rows.output;
  EXPECT_EQ(ValidationErrors(), "");
}

TEST_F(CancelTest, StopDuringALongStatementEndsTheServiceAndTheCallFailsWithTheEnginesMessage) {
  if (!OnPath("isql-fb") || !OnPath("gfix")) GTEST_SKIP() << "the Firebird tools are not installed";
  CoInitialize(nullptr);
  {
    Client first(serverPort_, certPort_, "127.0.0.1");
    ASSERT_EQ(first.Exec("insert into bgrou (gid, gname) values (78, 'before')").hr, S_OK);
  }
  auto call = std::async(std::launch::async, [&] {
    CoInitialize(nullptr);
    std::string outcome;
    try {
      Client runner(serverPort_, certPort_, "127.0.0.1");
      Reply r = runner.ExecDS(kLongStatement);
      outcome = r.hr == S_OK ? "answered with rows" : r.error;
    } catch (const std::exception& e) {
      outcome = std::string("client failed: ") + e.what();
    }
    CoUninitialize();
    return outcome;
  });
  // Should the test fail before the stop, the service is ended, so that
  // the call ends and the future can be left.
  struct EndService {
    std::unique_ptr<ServiceProcess>& service;
    ~EndService() {
      if (service && service->Running()) service.reset();
    }
  } endService{service_};
  ASSERT_TRUE(LongStatementRuns()) << Output();

  StopWithStatusZero();
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  EXPECT_NE(call.get().find(kEngineCancelled), std::string::npos);

  ToolRun rows = Isql("select gname from bgrou where gid = 78;");
  EXPECT_NE(rows.output.find("before"), std::string::npos) << rows.output;
  EXPECT_EQ(ValidationErrors(), "");
}

}  // namespace
}  // namespace system_test
