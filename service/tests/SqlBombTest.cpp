// SQL text that inflates far past the longest statement the engine takes,
// sent over TCP to the installed QuarvService: refused with the library's
// message before it is inflated, while a second client keeps being served.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "server/Messages.h"
#include "server/tests/SqlBomb.h"
#include "service/tests/ServiceClient.h"

namespace system_test {
namespace {

constexpr std::uint32_t kBombBytes = 250u << 20;
// Firebird 3's longest statement, in bytes.
constexpr unsigned kEngineLimit = 10485760;

class SqlBombTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    InstalledServiceTest::SetUp();
    system_->MakeDatabaseAndRegister();
    Start();
  }
  void TearDown() override {
    InstalledServiceTest::TearDown();
    CoUninitialize();
  }
};

TEST_F(SqlBombTest, BombIsRefusedWhileAnotherClientIsServed) {
  const OleVariant bomb = sql_bomb::Packet("select 1 from rdb$database", kBombBytes);
  char expected[256];
  std::snprintf(expected, sizeof expected, msg::kStatementTooLong, static_cast<unsigned>(kBombBytes), kEngineLimit);

  Client other(serverPort_, certPort_, "127.0.0.2");
  ASSERT_EQ(other.Scalar("select count(*) from rdb$database"), "1");

  // The bomb's client works on a thread of its own; the other client keeps
  // calling until the bomb's answer is in.
  std::promise<std::string> answered;
  double bombSeconds = 0;  // for the record (docs/wire.md), not asserted
  std::future<std::string> answer = answered.get_future();
  std::thread sender([&] {
    CoInitialize(nullptr);
    try {
      Client bomber(serverPort_, certPort_, "127.0.0.1");
      const auto sent = std::chrono::steady_clock::now();
      Reply r = bomber.ExecDS(bomb);
      bombSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::string outcome = r.hr == S_OK ? "answered with rows" : r.error;
      // Its connection stays of use after the refusal.
      outcome += " | then " + bomber.Scalar("select 2 from rdb$database");
      answered.set_value(outcome);
    } catch (const std::exception& e) {
      answered.set_value(std::string("client failed: ") + e.what());
    }
    CoUninitialize();
  });
  int served = 0;
  std::string failure;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (answer.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    std::string got = other.Scalar("select count(*) from rdb$database");
    if (got == "1") {
      ++served;
    } else {
      failure = got;
      break;
    }
  }
  const bool done = answer.wait_for(20s) == std::future_status::ready;
  if (!done) service_.reset();  // ends the bomb's call, so the thread can be joined
  sender.join();
  ASSERT_TRUE(done) << "the bomb was not answered";
  RecordProperty("bomb_call_seconds", std::to_string(bombSeconds));
  RecordProperty("other_client_answers_meanwhile", served);
  EXPECT_EQ(answer.get(), std::string(expected) + " | then 2");
  EXPECT_EQ(failure, "") << "the other client's call failed after " << served << " answers";
  EXPECT_EQ(other.Scalar("select count(*) from rdb$database"), "1");

  StopWithStatusZero();
}

}  // namespace
}  // namespace system_test
