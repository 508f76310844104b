// The whole system from outside: QuarvService run from an installed folder
// as its own process, driven by datagrams, TCP clients and signals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/service/EventLog.h"
#include "service/tests/ServiceClient.h"

namespace system_test {
namespace {

// The template holds a single %s, where StartFailedEvent puts the reason the start failed; the
// \r\n pairs stay in the text as carriage return and line feed.
const std::string kStartFailed = "服务启动失败, 原因:\r\n%s\r\n请确保端口没有被其他程序占用. ";

// Builds the event-log line the service is expected to write when it cannot start, using the error
// type and zeros for the two numeric fields.
std::string StartFailedEvent(const std::string& message) {
  std::string text = kStartFailed;
  // Only the first "%s" is replaced, and its two characters are swapped for the whole message, so
  // a message that itself contains "%s" is inserted verbatim.
  text.replace(text.find("%s"), 2, message);
  return EventLogLine(EVENTLOG_ERROR_TYPE, 0, 0, text);
}

// A client connection from a loopback address; null when the service
// refused it (closed it at once).
std::unique_ptr<TSocketConnection> Connect(int port, const std::string& from) {
  // Any exception from the constructor counts as a refusal, whatever its cause, so a caller cannot
  // tell a closed connection from a failed one.
  try {
    return std::make_unique<TSocketConnection>("127.0.0.1", static_cast<uint16_t>(port), from);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Connects until admitted (an announcement is read asynchronously).
std::unique_ptr<TSocketConnection> ConnectAdmitted(int port, const std::string& from) {
  // Retries every 20 ms for up to 10 s, about 500 attempts. It returns null if the address was
  // never admitted in that time.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto c = Connect(port, from)) return c;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// A call that goes over the connection and back.
bool Answers(TSocketConnection& c) {
  // GetServerList serves only as a round trip; its result is discarded, and any exception means
  // the connection no longer answers.
  try {
    (void)c.GetServerList();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// COM is initialized before the base SetUp and uninitialized after the base TearDown. The service,
// notify socket and installed system are therefore created and destroyed while the apartment
// exists.
class SystemTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    InstalledServiceTest::SetUp();
  }
  void TearDown() override {
    InstalledServiceTest::TearDown();
    CoUninitialize();
  }
  // Stops it (SIGTERM, or SIGINT as Ctrl-C): exit status 0 and the
  // stopped report.
  void Stop(int sig = SIGTERM) {
    // Waits for the notification as well as the exit, because the service reports the stop
    // separately from ending.
    StopWithStatusZero(sig);
    EXPECT_TRUE(notify_->WaitFor("STATUS=Stopped"));
  }
};

// Each case runs the program with /PORTS against one settings file and compares the printed ports,
// CertPort first.
TEST_F(SystemTest, PortsComeFromTheSettingsFile) {
  struct Case {
    const char* ini;  // null: no file
    const char* ports;
  };
  // Expected readings: "0x1F90" and "$1F90" both give 8080, " 4001 " gives 4001 after trimming,
  // and "0X0FA1" gives 4001. "abc" falls back to 3000. Section and key names match in any case,
  // -12 is kept as written, 99999999999 falls back to 3001, and a key under another section is
  // ignored.
  const std::vector<Case> cases = {
      {nullptr, "CertPort=3001\nServerPort=3000\n"},
      {"[QuarvService]\nServerPort=0x1F90\n", "CertPort=3001\nServerPort=8080\n"},
      {"[QuarvService]\nServerPort=$1F90\nCertPort= 4001 \n", "CertPort=4001\nServerPort=8080\n"},
      {"[QuarvService]\nServerPort=abc\nCertPort=0X0FA1\n", "CertPort=4001\nServerPort=3000\n"},
      {"[quarvservice]\nserverport=-12\ncertport=99999999999\n", "CertPort=3001\nServerPort=-12\n"},
      {"[Other]\nServerPort=1\n", "CertPort=3001\nServerPort=3000\n"},
  };
  // The file is rewritten or removed before every run, so no case sees the settings of the one
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no settings file");
    if (c.ini) {
      system_->WriteIni(c.ini);
    } else {
      system_->RemoveIni();
    }
    // /PORTS binds nothing, so the defaults 3000 and 3001 need not be free.
    ToolRun run = Shell(Quoted(system_->Program()) + " /PORTS");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.ports);
  }
}

// QUARV_UNIT_DIR sends the unit and its wants link into the test prefix instead of the system's
// unit folders.
TEST_F(SystemTest, InstallAndUninstallTheUnit) {
  std::string units = system_->Prefix() + "/units";
  fs::create_directory(units);
  std::string env = "env QUARV_UNIT_DIR=" + Quoted(units) + " ";
  // The switches are given in mixed case and with both "-" and "/" prefixes; install must still
  // succeed, and -silent must leave the output empty.
  ToolRun install = Shell(env + Quoted(system_->Program()) + " INSTALL -silent /INSTALL");
  EXPECT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(install.output, "");
  std::string unit = units + "/QuavService.service";
  ASSERT_TRUE(fs::exists(unit));
  std::ifstream in(unit);
  std::stringstream text;
  text << in.rdbuf();
  // The program path must appear in quotes and end the ExecStart line.
  EXPECT_NE(text.str().find("ExecStart=\"" + system_->Program() + "\"\n"), std::string::npos) << text.str();
  // The link under multi-user.target.wants is what enables the unit.
  EXPECT_TRUE(fs::is_symlink(units + "/multi-user.target.wants/QuavService.service"));

  if (OnPath("systemd-analyze")) {
    // SYSTEMD_LOG_LEVEL=warning keeps informational lines out, so any output at all counts as a
    // problem in the unit.
    ToolRun verify = Shell("env SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no " + Quoted(unit));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
  } else {
    std::printf("systemd-analyze is not installed: the unit is not verified\n");
  }

  // Uninstall must remove both the unit file and its link.
  ToolRun uninstall = Shell(env + Quoted(system_->Program()) + " /UnInstall /SILENT");
  EXPECT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_EQ(uninstall.output, "");
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::is_symlink(units + "/multi-user.target.wants/QuavService.service"));

  // Without SILENT the confirmation is printed; a second removal fails.
  EXPECT_EQ(Shell(env + Quoted(system_->Program()) + " -install").output, "Service installed successfully\n");
  EXPECT_EQ(Shell(env + Quoted(system_->Program()) + " -uninstall").output, "Service uninstalled successfully\n");
  // The unit is already gone, so removing it again exits with status 1, even with /silent.
  EXPECT_EQ(Shell(env + Quoted(system_->Program()) + " -uninstall /silent").status, 1);
  // No unit was written anywhere else, and nothing was logged.
  EXPECT_TRUE(system_->Events().empty());
}

TEST_F(SystemTest, AnnouncementsAdmitTheirSenderOnly) {
  Start();
  // Each of these differs from "IIS": lower case, a trailing CR LF, a trailing NUL, a leading
  // space, empty, or 1025 bytes long. None of them may admit its sender.
  const std::vector<std::string> ignored = {"iis", "IIS\r\n", std::string("IIS\0", 4), " IIS", "",
                                            "IIS" + std::string(1022, 'S')};
  for (const auto& d : ignored) SendDatagram("127.0.0.2", certPort_, d);
  // A marker from another address: once it is admitted, the datagrams
  // before it have been read.
  SendDatagram("127.0.0.3", certPort_, "IIS");
  auto marker = ConnectAdmitted(serverPort_, "127.0.0.3");
  ASSERT_TRUE(marker) << "the announcement from 127.0.0.3 admitted nothing";
  EXPECT_FALSE(Connect(serverPort_, "127.0.0.2")) << "an ignored datagram admitted 127.0.0.2";

  SendDatagram("127.0.0.2", certPort_, "IIS");
  // Two announcements from the same address; the check after the connection ends shows it was
  // listed only once.
  SendDatagram("127.0.0.2", certPort_, "IIS");
  auto first = ConnectAdmitted(serverPort_, "127.0.0.2");
  ASSERT_TRUE(first);
  EXPECT_TRUE(Answers(*first));
  // The address was listed once: when its connection ends it leaves.
  first.reset();
  auto until = std::chrono::steady_clock::now() + 10s;
  std::unique_ptr<TSocketConnection> again;
  while (std::chrono::steady_clock::now() < until && (again = Connect(serverPort_, "127.0.0.2"))) {
    again.reset();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(again) << "127.0.0.2 stays admitted after its connection ended";
  // The marker's connection is unaffected by the other address leaving.
  EXPECT_TRUE(Answers(*marker));
  Stop(SIGINT);
  EXPECT_TRUE(system_->Events().empty());
}

TEST_F(SystemTest, PauseLosesAnnouncementsAndKeepsConnections) {
  Start();
  auto local = Connect(serverPort_, "127.0.0.1");  // listed at start
  ASSERT_TRUE(local);
  service_->Signal(SIGUSR1);
  ASSERT_TRUE(notify_->WaitFor("STATUS=Paused"));
  SendDatagram("127.0.0.2", certPort_, "IIS");
  // Gives the paused service time to read the datagram and drop it.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Connect(serverPort_, "127.0.0.2")) << "an announcement while paused admitted its sender";
  EXPECT_TRUE(Answers(*local));

  service_->Signal(SIGUSR2);
  ASSERT_TRUE(notify_->WaitFor("STATUS=Continuing"));
  // Lets the continue take effect before the new announcement is sent.
  std::this_thread::sleep_for(100ms);
  SendDatagram("127.0.0.2", certPort_, "IIS");
  auto announced = ConnectAdmitted(serverPort_, "127.0.0.2");
  EXPECT_TRUE(announced) << "a new announcement after continuing admitted nothing";
  EXPECT_TRUE(Answers(*local));

  // Pause, then stop.
  service_->Signal(SIGUSR1);
  // One "STATUS=Paused" is already in the list from the first pause, so the loop waits until a
  // second one appears.
  auto& before = notify_->Messages();
  std::size_t paused = 0;
  for (const auto& m : before) paused += m == "STATUS=Paused";
  auto until = std::chrono::steady_clock::now() + 20s;
  while (paused < 2 && std::chrono::steady_clock::now() < until) {
    paused = 0;
    // The count starts again on each pass, because Messages returns the whole list each time and
    // not just the new messages.
    for (const auto& m : notify_->Messages(50ms)) paused += m == "STATUS=Paused";
  }
  ASSERT_EQ(paused, 2u);
  Stop();
  // The stop ended the connection that stayed open through the pause.
  EXPECT_FALSE(Answers(*local));
  EXPECT_TRUE(system_->Events().empty());
}

TEST_F(SystemTest, StopEndsEveryConnectionFirst) {
  Start();
  auto local = Connect(serverPort_, "127.0.0.1");
  ASSERT_TRUE(local);
  SendDatagram("127.0.0.2", certPort_, "IIS");
  auto announced = ConnectAdmitted(serverPort_, "127.0.0.2");
  ASSERT_TRUE(announced);
  service_->Signal(SIGTERM);
  // Each connection ends while the process still runs: the service closed
  // it, not the end of the process.
  for (TSocketConnection* c : {local.get(), announced.get()}) {
    bool ended = false;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < until) {
      try {
        // Pumps the connection for 50 ms; a disconnect or a throw both mean the service closed it.
        c->ServeIncoming(50);
        ended = !c->Connected();
      } catch (const std::exception&) {
        ended = true;
      }
    }
    EXPECT_TRUE(ended);
  }
  auto status = service_->Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Output();
  auto& messages = notify_->Messages(100ms);
  ASSERT_GE(messages.size(), 3u);
  // The last three notifications must come in this order: Stopping, then STOPPING=1, then Stopped.
  EXPECT_EQ(messages[messages.size() - 3], "STATUS=Stopping");
  EXPECT_EQ(messages[messages.size() - 2], "STOPPING=1");
  EXPECT_EQ(messages.back(), "STATUS=Stopped");
}

TEST_F(SystemTest, HeldUdpPortStopsTheStart) {
  PortHolder udp(SOCK_DGRAM);
  certPort_ = udp.Port();
  // The ports are written directly rather than through Start, because no READY=1 is expected.
  system_->WritePorts(serverPort_, certPort_);
  service_ = std::make_unique<ServiceProcess>(*system_, *notify_);
  auto status = service_->Wait();
  ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
  EXPECT_NE(*status, 0);
  auto events = system_->Events();
  ASSERT_EQ(events.size(), 1u);
  // Exactly one event, naming the held datagram port and the EADDRINUSE text.
  EXPECT_EQ(events[0], StartFailedEvent("Could not bind socket to 0.0.0.0:" + std::to_string(certPort_) +
                                        ": " + std::strerror(EADDRINUSE)));
  auto& messages = notify_->Messages(100ms);
  // Starting is followed directly by Stopped, with no READY=1 or Running in between.
  EXPECT_EQ(messages, (std::vector<std::string>{"STATUS=Starting", "STATUS=Stopped"}));
  // No gate was made: its port is still free.
  PortHolder probe(SOCK_STREAM);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(serverPort_));
  // Binding the server port succeeds.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST_F(SystemTest, HeldTcpPortKeepsTheServiceRunningWithoutTheGate) {
  PortHolder tcp(SOCK_STREAM);
  serverPort_ = tcp.Port();
  Start();
  auto events = system_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(std::strerror(EADDRINUSE)), std::string::npos) << events[0];
  // rfind with position 0 tests for a prefix. The stored line starts with the fields "1", "0", "0"
  // and has the line breaks written as literal \r\n escapes.
  EXPECT_EQ(events[0].rfind("1\t0\t0\t服务启动失败, 原因:\\r\\n", 0), 0u) << events[0];
  // The service must not listen on the held port.
  EXPECT_FALSE(ListensOn(service_->Pid(), serverPort_));
  // Announcements are still taken (the UDP socket is read), and a TCP
  // connection reaches the other program, not the service.
  SendDatagram("127.0.0.2", certPort_, "IIS");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(serverPort_));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // The connection is accepted on the holder's socket, so it reached the other program.
  int accepted = accept4(tcp.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0);
  close(accepted);
  close(fd);
  EXPECT_TRUE(service_->Running());
  Stop();
  // The stop added no event to the single start failure.
  EXPECT_EQ(system_->Events().size(), 1u);
}

// Invokes a method by dispid; throws with the server's message.
OleVariant Call(IDispatch* object, DISPID id, std::vector<OleVariant> args) {
  Reply r = Invoke(object, id, std::move(args));
  if (r.hr != S_OK) throw std::runtime_error("call " + std::to_string(id) + " failed: " + r.error);
  return std::move(r.value);
}

TEST_F(SystemTest, ClientSessionChangesTheDatabase) {
  system_->MakeDatabaseAndRegister();
  Start();
  {
    auto c = Connect(serverPort_, "127.0.0.1");
    ASSERT_TRUE(c);
    ComPtr<IDispatch> module = c->CreateObject("Pellsrv.PellServer");
    ASSERT_TRUE(module);
    login_test::LoginReply login = login_test::InvokeLogin(module.get(), u"demo", u"demo");
    ASSERT_EQ(login.hr, S_OK) << login.description;
    ASSERT_EQ(login.value.Type(), VT_DISPATCH);
    ComPtr<IDispatch> server = login.value.AsDispatch();
    // Dispid 0x12d on the logged-in server returns the data object.
    OleVariant dsobjValue = Call(server.get(), 0x12d, {});
    ComPtr<IDispatch> dsobj = dsobjValue.AsDispatch();
    ASSERT_TRUE(dsobj);

    auto sql = [](const char* text) { return CompressVariant(StringToVariant(text)); };
    // 0x12f executes a statement and returns its affected row count; the insert is expected to
    // affect 1 row.
    OleVariant inserted = Call(dsobj.get(), 0x12f,
                               {sql("insert into bgrou (gid, gname) values (7, 'seven')"), OleVariant::Null()});
    EXPECT_EQ(inserted.AsInt(), 1);

    // GID as key field: Update finds a changed row by its key fields alone,
    // so without one the edit below would fail, in process as over TCP.
    OleVariant packet = Call(dsobj.get(), 0x12e,
                             {sql("select gid, gname from bgrou where gid >= 2 order by gid"), OleVariant::Null(),
                              OleVariant::ArrayOf({OleVariant::FromUtf8("GID")}), OleVariant::Null()});
    TClientDataSet rows;
    rows.SetData(DecompressVariant(packet));
    // Rows with gid >= 2 in order: gid 2 first, then the inserted 7, so no rows with gid 3 to 6
    // exist.
    ASSERT_FALSE(rows.Eof());
    EXPECT_EQ(rows.Fields(0).AsString(), "2");
    rows.Next();
    ASSERT_FALSE(rows.Eof());
    EXPECT_EQ(rows.Fields(1).AsString(), "seven");
    // Returns to the gid 2 row to rename it, then appends gid 8.
    rows.First();
    rows.Edit();
    rows.FieldByName("GNAME").SetAsString("renamed");
    rows.Post();
    rows.Append();
    rows.FieldByName("GID").SetAsString("8");
    rows.FieldByName("GNAME").SetAsString("eight");
    rows.Post();
    // TABLE_NAME names the table that the delta's changes are written to.
    rows.SetOptionalParam("TABLE_NAME", OleVariant(std::u16string_view(u"BGROU")), TParamDelta::Include);
    // 0x131 applies the delta and returns the number of records that failed.
    OleVariant applied = Call(dsobj.get(), 0x131, {CompressVariant(rows.Delta())});
    EXPECT_EQ(applied.AsInt(), 0) << "records that failed";
  }
  Stop();

  // The rows, read back by the administrator's tool.
  std::string script = system_->Prefix() + "/read.sql";
  // With headings off, each line of output is just the two values.
  std::ofstream(script) << "set heading off;\nselect gid, gname from bgrou where gid >= 2 order by gid;\n";
  // FIREBIRD points isql at the installed DB folder.
  ToolRun isql = Shell("env FIREBIRD=" + Quoted(system_->App() + "/DB") + " isql-fb -q -u SYSDBA -p masterkey -i " +
                       Quoted(script) + " " + Quoted(system_->App() + "/DB/DB.FDB"));
  ASSERT_EQ(isql.status, 0) << isql.output;
  std::istringstream lines(isql.output);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string gid, name;
    // Lines without two words, such as blank ones, fail the extraction and are skipped.
    if (words >> gid >> name) got.push_back(gid + " " + name);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2 renamed", "7 seven", "8 eight"})) << isql.output;
}

TEST_F(SystemTest, ClientBuiltFromTheInstalledHeadersLogsIn) {
  if (!OnPath("pkg-config") || !OnPath("c++")) GTEST_SKIP() << "pkg-config or c++ is not installed";
  system_->MakeDatabaseAndRegister();
  std::string client = system_->Prefix() + "/login-client";
  // pkg-config reads quarv.pc from the installed library folder.
  std::string pc = "env PKG_CONFIG_PATH=" + Quoted(system_->Prefix() + "/" + QUARV_LIB_DIR + "/pkgconfig") + " ";
  // Outside the tree: the source copied away, nothing of the tree on the
  // include path.
  std::string source = system_->Prefix() + "/LoginClient.cpp";
  fs::copy_file(QUARV_LOGIN_CLIENT_SOURCE, source);
  ToolRun flags = Shell(pc + "pkg-config --cflags --libs quarv");
  ASSERT_EQ(flags.status, 0) << flags.output;
  // The flags must not name the source tree.
  EXPECT_EQ(flags.output.find(QUARV_SOURCE_DIR), std::string::npos) << flags.output;
  // Only the first line of the pkg-config output is used as the compiler flags.
  std::string cflags = flags.output.substr(0, flags.output.find('\n'));
  // The client chooses its standard; quarv.pc states the minimum only.
  ToolRun build = Shell(std::string("c++ -std=c++20 -Wall -Wextra ") + QUARV_CLIENT_FLAGS + " -o " +
                        Quoted(client) + " " + Quoted(source) + " " + cflags);
  ASSERT_EQ(build.status, 0) << build.output;

  Start();
  std::string run = "env LD_LIBRARY_PATH=" + Quoted(system_->Prefix() + "/" + QUARV_LIB_DIR) + " " + Quoted(client) +
                    " 127.0.0.1 " + std::to_string(certPort_) + " " + std::to_string(serverPort_) + " ";
  ToolRun ok = Shell(run + "demo demo 127.0.0.2");
  EXPECT_EQ(ok.status, 0) << ok.output;
  // The version string is the one the server wrote back through the by-reference argument.
  EXPECT_EQ(ok.output, "logged in; server version 1.3.6\n");
  ToolRun refused = Shell(run + "nologin nologin 127.0.0.2");
  // The wrong credentials give exit status 1 and the server's login message.
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("登录失败：用户名密码错误或没有登录权限！"), std::string::npos) << refused.output;
  Stop();
}

}  // namespace
}  // namespace system_test
