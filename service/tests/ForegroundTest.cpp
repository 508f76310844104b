// QuarvService as an operator meets it outside systemd: started by hand
// from an installed folder, with no syslog daemon on the machine, what it
// says on standard error; and the installed parts a client author uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/service/EventLog.h"
#include "service/tests/InstalledSystem.h"

namespace system_test {
namespace {

// A template with one %s for the failure message; its \r\n breaks are part of what the tests below
// compare byte for byte.
const std::string kStartFailed = "服务启动失败, 原因:\r\n%s\r\n请确保端口没有被其他程序占用. ";

// Replaces the first %s, so StartFailedText("x") is the template with x standing where those two
// characters were.
std::string StartFailedText(const std::string& message) {
  std::string text = kStartFailed;
  text.replace(text.find("%s"), 2, message);
  return text;
}

// Rereads the whole file on each call, so StderrHas sees whatever the child has written since its
// last poll.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// QuarvService started as from a shell: none of systemd's variables, no
// test event file; standard output and standard error each into a file.
class HandStarted {
 public:
  // extraEnv: more NAME=value entries. With stderrIsJournal, JOURNAL_STREAM
  // names the standard error file, as systemd names the journal's stream.
  HandStarted(const InstalledSystem& system, const std::string& name, std::vector<std::string> extraEnv = {},
              bool stderrIsJournal = false)
      : out_(system.Prefix() + "/" + name + ".out"), err_(system.Prefix() + "/" + name + ".err") {
    // O_CLOEXEC keeps these descriptors out of other programs, while the copies dup2 makes on 1
    // and 2 lose that flag and so survive execve.
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) throw std::runtime_error("open: " + std::string(std::strerror(errno)));
    // The environment is built from scratch: the registry path, a short PATH, then whichever of
    // the listed variables the test run itself has set.
    std::vector<std::string> env = {"QUARV_REGISTRY=" + system.Registry(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"TMPDIR", "FIREBIRD_LOCK", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                             "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    for (auto& e : extraEnv) env.push_back(e);
    if (stderrIsJournal) {
      struct stat st;
      fstat(err, &st);
      // Device and inode of the standard error file, written as device:inode, the form systemd
      // uses for JOURNAL_STREAM.
      env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    std::string program = system.Program();
    // Everything the child needs is prepared before fork, so the child only redirects, calls
    // execve and, if that returns, leaves with _exit.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{program.data(), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      // execve returns only on failure; _exit(127) then ends the child without running the
      // parent's exit handlers, and Wait reports 127.
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    close(err);
  }
  ~HandStarted() {
    // Only a child whose status was never collected is killed and reaped, so a pid already reaped
    // by Wait is not signalled.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HandStarted(const HandStarted&) = delete;
  HandStarted& operator=(const HandStarted&) = delete;

  std::string Stderr() const { return ReadAll(err_); }
  std::string Stdout() const { return ReadAll(out_); }
  // True once standard error holds text; false after 20 s.
  bool StderrHas(const std::string& text) const {
    // Polls every 20 ms, rereading the file each time, until the text appears or the deadline
    // passes.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status once the process has ended; nothing after 20 s.
  std::optional<int> Wait() {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The exit code for a normal end, otherwise 128 plus the signal as a shell reports it: a
        // SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  bool Running() {
    int status = 0;
    // waitpid with WNOHANG returns 0 only while the child still runs; any other result, or a
    // recorded status, counts as not running.
    if (status_ || waitpid(pid_, &status, WNOHANG) != 0) return false;
    return true;
  }
  pid_t Pid() const { return pid_; }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh installation and two ports that were free when chosen: a TCP one for
    // ServerPort and a UDP one for CertPort.
    system_ = std::make_unique<InstalledSystem>();
    serverPort_ = FreePort(SOCK_STREAM);
    certPort_ = FreePort(SOCK_DGRAM);
  }
  std::unique_ptr<InstalledSystem> system_;
  int serverPort_ = 0, certPort_ = 0;
};

TEST_F(ForegroundTest, AHeldTcpPortIsToldOnStandardErrorAndTheServiceRunsOn) {
  // Another socket holds the TCP port written as the server's, so the service's bind fails with
  // EADDRINUSE.
  PortHolder tcp(SOCK_STREAM);
  system_->WritePorts(tcp.Port(), certPort_);
  HandStarted service(*system_, "tcp");
  const std::string told =
      "QuavService: " +
      StartFailedText("Could not bind socket to 0.0.0.0:" + std::to_string(tcp.Port()) + ": " +
                      std::strerror(EADDRINUSE)) +
      "\n";
  // StderrHas waits for the text to appear; the exact comparison after it then shows nothing else
  // was written.
  ASSERT_TRUE(service.StderrHas(told)) << service.Stderr();
  EXPECT_EQ(service.Stderr(), told);
  // As the service runs without its gate: the other program keeps the port.
  EXPECT_TRUE(service.Running());
  EXPECT_FALSE(ListensOn(service.Pid(), tcp.Port()));
  service.Signal(SIGINT);  // Ctrl-C
  auto status = service.Wait();
  ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
  // An interrupt counts as a normal end here: status 0 rather than 128 plus SIGINT.
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(service.Stderr(), told) << "more than the one event";
  EXPECT_EQ(service.Stdout(), "");
}

TEST_F(ForegroundTest, AFailedUdpActivationIsToldOnStandardErrorBeforeTheExit) {
  PortHolder udp(SOCK_DGRAM);
  struct Case {
    const char* what;
    std::string certPort;
    std::string message;
  } cases[] = {
      {"a held port", std::to_string(udp.Port()),
       "Could not bind socket to 0.0.0.0:" + std::to_string(udp.Port()) + ": " + std::strerror(EADDRINUSE)},
      // 65536 bound a random port, 68537 port 3001, both without a word.
      {"65536", "65536", "Could not bind socket to 0.0.0.0:65536: not a port number (0 to 65535)"},
      {"68537", "68537", "Could not bind socket to 0.0.0.0:68537: not a port number (0 to 65535)"},
      {"-1", "-1", "Could not bind socket to 0.0.0.0:-1: not a port number (0 to 65535)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the CertPort value changes between cases; the server port stays the free TCP one, so
    // the UDP failure alone ends the run.
    system_->WriteIni("[QuarvService]\nServerPort=" + std::to_string(serverPort_) + "\nCertPort=" + c.certPort +
                      "\n");
    HandStarted service(*system_, "udp" + std::to_string(n++));
    auto status = service.Wait();
    ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
    // Unlike the held TCP port, a failed UDP bind ends the process with exit code 1, the event
    // having gone to standard error first.
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(service.Stderr(), "QuavService: " + StartFailedText(c.message) + "\n");
  }
}

TEST_F(ForegroundTest, UnderSystemdTheJournalAloneTakesTheEvent) {
  // The event file stands in for the journal, which this machine may lack.
  PortHolder tcp(SOCK_STREAM);
  system_->WritePorts(tcp.Port(), certPort_);
  NotifySocket notify(system_->Prefix() + "/notify");
  HandStarted service(*system_, "journal",
                      {"QUARV_EVENT_LOG=" + system_->EventsPath(), "NOTIFY_SOCKET=" + notify.Path()},
                      /*stderrIsJournal=*/true);
  // Waiting for readiness on the notify socket means the start, with its failed bind, is over
  // before the events are read.
  ASSERT_TRUE(notify.WaitFor("READY=1\nSTATUS=Running")) << service.Stderr();
  const std::string text = StartFailedText("Could not bind socket to 0.0.0.0:" + std::to_string(tcp.Port()) +
                                           ": " + std::strerror(EADDRINUSE));
  // Exactly one error event, carrying the bind failure text, went to the event file.
  EXPECT_EQ(system_->Events(), std::vector<std::string>{EventLogLine(EVENTLOG_ERROR_TYPE, 0, 0, text)});
  service.Signal(SIGTERM);
  auto status = service.Wait();
  ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
  EXPECT_EQ(*status, 0);
  // With JOURNAL_STREAM naming standard error, nothing is written there, not even the event.
  EXPECT_EQ(service.Stderr(), "");
}

TEST_F(ForegroundTest, UninstallOfAServiceThatIsNotInstalledSaysSo) {
  // An empty unit folder, named to the program through QUARV_UNIT_DIR, so nothing is installed at
  // first.
  std::string units = system_->Prefix() + "/units";
  fs::create_directory(units);
  std::string run = "env QUARV_UNIT_DIR=" + Quoted(units) + " " + Quoted(system_->Program());
  // A slash and a dash spelling, upper and lower case, and /silent all get the same message and
  // status 1.
  for (const char* switches : {" /UNINSTALL", " -uninstall /silent"}) {
    SCOPED_TRACE(switches);
    ToolRun uninstall = Shell(run + switches);
    EXPECT_EQ(uninstall.status, 1);
    EXPECT_EQ(uninstall.output, "Service is not installed (" + units + "/QuavService.service)\n");
  }
  // Installed, it is removed as before; then it is not installed again.
  EXPECT_EQ(Shell(run + " /INSTALL /SILENT").status, 0);
  ToolRun removed = Shell(run + " /UNINSTALL");
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.output, "Service uninstalled successfully\n");
  EXPECT_EQ(Shell(run + " /UNINSTALL").output, "Service is not installed (" + units + "/QuavService.service)\n");
}

TEST_F(ForegroundTest, AClientKeepsItsOwnLanguageStandardAndFindsNoFuzzHeaders) {
  if (!OnPath("pkg-config") || !OnPath("c++")) GTEST_SKIP() << "pkg-config or c++ is not installed";
  std::string include = system_->Prefix() + "/include/quarv";
  ASSERT_TRUE(fs::is_directory(include));
  std::vector<std::string> fuzz;
  for (const auto& e : fs::recursive_directory_iterator(include)) {
    std::string name = e.path().filename().string();
    // Matches a file or folder named exactly fuzz, or any name starting with Fuzz.
    if (name == "fuzz" || name.rfind("Fuzz", 0) == 0) fuzz.push_back(e.path().string());
  }
  // The streamed message, and so front(), is evaluated only when the expectation fails, that is
  // when the list holds an entry.
  EXPECT_TRUE(fuzz.empty()) << fuzz.front();

  std::string pc = "env PKG_CONFIG_PATH=" + Quoted(system_->Prefix() + "/" + QUARV_LIB_DIR + "/pkgconfig") + " ";
  ToolRun flags = Shell(pc + "pkg-config --cflags quarv");
  ASSERT_EQ(flags.status, 0) << flags.output;
  std::string cflags = flags.output.substr(0, flags.output.find('\n'));
  EXPECT_EQ(cflags.find("-std="), std::string::npos) << cflags;
  ToolRun minimum = Shell(pc + "pkg-config --variable=cxx_std_min quarv");
  EXPECT_EQ(minimum.output, "c++20\n");

  std::string source = system_->Prefix() + "/Standard.cpp";
  // The static_assert fails when the flags from pkg-config override the -std=c++23 given before
  // them, since a later -std= option replaces an earlier one.
  std::ofstream(source) << "#include \"platform/com/OleVariant.h\"\n"
                           "#include \"platform/broker/SocketConnection.h\"\n"
                           "static_assert(__cplusplus > 202002L, \"the client's standard was replaced\");\n"
                           "int main() { return 0; }\n";
  // The flags after the client's own choice, as a build line puts them.
  ToolRun build = Shell(std::string("c++ -std=c++23 -Wall -Wextra -fsyntax-only ") + Quoted(source) + " " + cflags);
  EXPECT_EQ(build.status, 0) << build.output;
}

}  // namespace
}  // namespace system_test
