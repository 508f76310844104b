// Many clients at once, each on its own apartment thread with its own
// module and data object, all on the one shared connection and its one
// transaction. Run under ThreadSanitizer by the `concurrency` label.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/tests/PellsrvFixture.h"
#include "server/tests/PinFirebird.h"

namespace pellsrv_test {
namespace {

constexpr int kThreads = 16;
constexpr int kMaxRounds = 60;
// Every client gets this far whatever the machine's load, so each takes
// both paths (a shared transaction every fourth round) before time counts.
constexpr int kMinRounds = 4;
constexpr auto kRunFor = std::chrono::seconds(3);
// Far beyond what the run needs: only a deadlock gets there.
constexpr auto kWatchdog = std::chrono::seconds(120);

// Aborts the program when the test has not finished in time, so that a
// deadlock ends the run instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the clients did not finish; deadlock?\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

struct ClientResult {
  int inserted = 0;   // rows this client's statements inserted
  int rounds = 0;
  int lostCommits = 0;  // commits another client's commit had made needless
};

// One client's session: its module, login and data object, then rounds of
// statements until the time is up.
void RunSession(int client, std::chrono::steady_clock::time_point until, ClientResult& result) {
  {
    ComPtr<IPellServer> module;
    HRESULT hr = CreateModule(&module);
    ASSERT_EQ(hr, S_OK) << TakeErrorDescription();
    auto login = LoginAs(module, u"demo", u"demo");
    ASSERT_TRUE(login.ok()) << login.error;
    ComPtr<IDSObj> d = DataObjectOf(login.server);
    ASSERT_TRUE(d);
    const std::string mine = "client = " + std::to_string(client);

    for (int round = 0;
         round < kMaxRounds && (round < kMinRounds || std::chrono::steady_clock::now() < until);
         ++round) {
      const std::string values = " values (" + std::to_string(client) + ", " + std::to_string(round);
      if (round % 4 == 3) {
        // Transactions are shared: another client may commit this one
        // first, and this commit then finds none open.
        ASSERT_EQ(d->TranStart(), S_OK) << TakeErrorDescription();
        ASSERT_EQ(Exec(d, "insert into rows_seen (client, round, kind)" + values + ", 't')"), 1);
        HRESULT commit = d->TranCommit();
        if (FAILED(commit)) {
          ASSERT_EQ(TakeErrorDescription(), "There is no active transaction");
          ++result.lostCommits;
        }
      } else {
        ASSERT_EQ(Exec(d, "insert into rows_seen (client, round, kind)" + values + ", 'e')"), 1);
      }
      ++result.inserted;
      // Every row this client inserted is there, whatever the others do.
      auto rows = Rows(ExecDS(d, "select count(*), max(round) from rows_seen where " + mine));
      ASSERT_EQ(rows->Fields(0).AsInteger(), result.inserted);
      ASSERT_EQ(rows->Fields(1).AsInteger(), round);
      ++result.rounds;
    }
  }
}

void RunClient(int client, std::chrono::steady_clock::time_point until, ClientResult& result) {
  if (CoInitialize(nullptr) != S_OK) {
    ADD_FAILURE() << "client " << client << ": no apartment";
    return;
  }
  RunSession(client, until, result);
  CoUninitialize();
}

class ConcurrencyTest : public PellsrvTest {};

TEST_F(ConcurrencyTest, ClientsOnTheirOwnThreadsShareTheConnectionSafely) {
  AddGroup(1, "01 00 00 00 00 00 00 00");
  AddUser("U1", "demo", "demo", "Demo", 1);
  db_.ExecScript("create table rows_seen (client integer not null, round integer not null, kind char(1),"
                 " primary key (client, round))");

  std::vector<ClientResult> results(kThreads);
  {
    Watchdog watchdog(kWatchdog);
    const auto until = std::chrono::steady_clock::now() + kRunFor;
    std::vector<std::thread> clients;
    for (int i = 0; i < kThreads; ++i) clients.emplace_back(RunClient, i, until, std::ref(results[i]));
    for (auto& t : clients) t.join();
  }

  // Each client's own rows, committed and readable from another attachment.
  EXPECT_FALSE(Connection().InTransaction()) << "a transaction was left open";
  int total = 0;
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(results[i].rounds, 0);
    EXPECT_EQ(Count("rows_seen", "client = " + std::to_string(i)), results[i].inserted);
    total += results[i].inserted;
  }
  EXPECT_EQ(Count("rows_seen"), total);
  EXPECT_EQ(TSingleton::AdjustCount(0), 0);
  EXPECT_EQ(OnlineUsers->Count(), 0u);
  EXPECT_EQ(OnlineCount, 0);
  PinFirebirdLibraries();
}

// Holds the thread that is to be caught inside an inflation until it is
// let go, and tells when it is there.
struct InflateLatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id holder;
  bool inside = false;
  bool release = false;
};
InflateLatch* Latch = nullptr;

void HoldInsideInflate() {
  std::unique_lock lock(Latch->mutex);
  if (std::this_thread::get_id() != Latch->holder) return;
  Latch->inside = true;
  Latch->changed.notify_all();
  Latch->changed.wait(lock, [] { return Latch->release; });
}

// 4 MiB of zeros: well under the cap, and several steps of inflation.
OleVariant BigPacket() {
  std::vector<std::uint8_t> zeros(4u << 20, 0);
  return CompressVariant(OleVariant::ByteArray(zeros.data(), zeros.size()));
}

// While one client's packet is still being inflated, another client's call
// on the same library runs to its end: reading a client's bytes holds no
// lock. Without that the second call would wait for ever (the watchdog).
TEST_F(ConcurrencyTest, AClientsPacketIsReadWithoutHoldingUpAnother) {
  const OleVariant big = BigPacket();
  struct Case {
    const char* what;
    std::function<HRESULT(IDSObj&)> call;
  } cases[] = {
      {"ExecDS text", [&](IDSObj& d) {
         OleVariant rows;
         return d.ExecDS(big.get(), Null().get(), Null().get(), Null().get(), rows.Receive());
       }},
      {"Exec text", [&](IDSObj& d) {
         LONG n = 0;
         return d.Exec(big.get(), Null().get(), &n);
       }},
      {"Update delta", [&](IDSObj& d) {
         LONG n = 0;
         return d.Update(big.get(), &n);
       }},
  };
  auto second = NewDataObject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InflateLatch latch;
    Latch = &latch;
    wire_testing::InflateProgress = HoldInsideInflate;
    Watchdog watchdog(kWatchdog);
    HRESULT firstResult = S_OK;
    std::thread first([&] {
      {
        std::lock_guard lock(latch.mutex);
        latch.holder = std::this_thread::get_id();
      }
      if (CoInitialize(nullptr) != S_OK) return;
      {
        auto d = NewDataObject();
        firstResult = c.call(*d.get());
        TakeErrorDescription();
      }
      CoUninitialize();
    });
    {
      std::unique_lock lock(latch.mutex);
      latch.changed.wait(lock, [&] { return latch.inside; });
    }
    // The first client is inside its inflation and stays there.
    EXPECT_EQ(ScalarThrough(second, "select count(*) from rdb$database"), "1");
    {
      std::lock_guard lock(latch.mutex);
      EXPECT_TRUE(latch.inside && !latch.release);
      latch.release = true;
    }
    latch.changed.notify_all();
    first.join();
    wire_testing::InflateProgress = nullptr;
    Latch = nullptr;
    // Zeros are neither a statement nor a delta.
    EXPECT_TRUE(FAILED(firstResult));
  }
  PinFirebirdLibraries();
}

}  // namespace
}  // namespace pellsrv_test
