// ConnectAnnounced against QuarvService run from an installed folder, where
// a connection made right after its announcement used to be refused now
// and then: the service reads announcements apart from its connections.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/tests/ServiceClient.h"

namespace system_test {
namespace {

// QuarvService installed and running on free ports.
class AnnounceConnectSystem : public InstalledServiceTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    InstalledServiceTest::SetUp();
  }
  void TearDown() override {
    if (service_ && service_->Running()) {
      service_->Signal(SIGTERM);
      auto status = service_->Wait();
      EXPECT_TRUE(status.has_value() && *status == 0) << "QuarvService did not stop cleanly\n" << Output();
    }
    InstalledServiceTest::TearDown();
    CoUninitialize();
  }
  static bool Answers(TSocketConnection& c) {
    try {
      return !c.GetServerList().empty();
    } catch (const std::exception&) {
      return false;
    }
  }
};

TEST_F(AnnounceConnectSystem, ManySessionsInARowAreEachAdmittedWhileAnotherClientKeepsWorking) {
  system_->MakeDatabaseAndRegister();
  Start();
  const auto tcp = static_cast<uint16_t>(serverPort_), udp = static_cast<uint16_t>(certPort_);
  auto other = ConnectAnnounced("127.0.0.1", tcp, udp, "127.0.0.3", std::chrono::seconds(20));
  ASSERT_TRUE(Answers(*other));
  // Each session's end takes 127.0.0.2 off the list again, so each one
  // has to be announced anew and can race its announcement.
  const int sessions = 150;
  int refusedInAll = 0;
  for (int i = 0; i < sessions; ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 1));
    int refusals = 0;
    std::unique_ptr<TSocketConnection> c;
    try {
      c = ConnectAnnounced("127.0.0.1", tcp, udp, "127.0.0.2", std::chrono::seconds(20), &refusals);
    } catch (const std::exception& e) {
      FAIL() << "refused: " << e.what();
    }
    refusedInAll += refusals;
    ASSERT_TRUE(Answers(*c));
    if (i % 25 == 0) {
      ASSERT_TRUE(Answers(*other));
    }
  }
  std::printf("%d sessions; the gate refused %d connections on the way and each was retried\n", sessions,
              refusedInAll);
  EXPECT_TRUE(Answers(*other));
}

TEST_F(AnnounceConnectSystem, PellsrvClientSessionsInARowAreNeverRefused) {
  system_->MakeDatabaseAndRegister();
  Start();
  auto other = ConnectAnnounced("127.0.0.1", static_cast<uint16_t>(serverPort_), static_cast<uint16_t>(certPort_),
                                "127.0.0.3", std::chrono::seconds(20));
  ASSERT_TRUE(Answers(*other));
  const std::string command = "env QUARV_REGISTRY=" + Quoted(system_->Registry()) + " " +
                              Quoted(system_->App() + "/pellsrv-client") + " --host 127.0.0.1 --port " +
                              std::to_string(serverPort_) + " --announce " + std::to_string(certPort_) +
                              " demo demo 'select code from bempl order by uid'";
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    ToolRun run = Shell(command);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("OnlineQty:"), std::string::npos) << run.output;
  }
  EXPECT_TRUE(Answers(*other));
}

}  // namespace
}  // namespace system_test
