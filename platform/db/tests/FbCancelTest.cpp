// Cancelling a connection's engine work from another thread through the
// working thread's call-cancellation slot, on a real database.
#include "platform/db/FbCancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/CallCancel.h"
#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/FbStatement.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdog = 20s;
// Runs for minutes: 159 rows of rdb$fields to the fourth power.
constexpr const char* kLongStatement =
    "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d";

struct Outcome {
  bool failed = false;
  std::intptr_t code = 0;
  std::string message;
  std::string value;
};

// Runs `body` on a thread of its own, whose slot the test gets to cancel.
class Worker {
 public:
  template <typename F>
  explicit Worker(F body) {
    std::promise<std::shared_ptr<TCallCancelSlot>> slot;
    auto future = slot.get_future();
    thread_ = std::thread([this, body, slot = std::move(slot)]() mutable {
      slot.set_value(TCallCancelSlot::Current());
      try {
        outcome_.value = body();
      } catch (const EDatabaseError& e) {
        outcome_.failed = true;
        outcome_.code = e.ErrorCode();
        outcome_.message = e.what();
      }
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
    slot_ = future.get();
  }
  ~Worker() {
    if (thread_.joinable()) thread_.join();
  }
  TCallCancelSlot& Slot() { return *slot_; }
  // Waits until the worker's engine work is under way.
  bool WaitBusy() {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!slot_->Busy()) {
      if (Done() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Cancels `target` (this worker's slot by default) until the worker has
  // ended, as the service's stop and peer watcher do; false when it does
  // not end within the watchdog.
  bool CancelUntilDone(TCallCancelSlot* target = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    std::unique_lock lock(mutex_);
    while (!done_) {
      lock.unlock();
      (target ? *target : *slot_).Cancel();
      lock.lock();
      if (changed_.wait_for(lock, 100ms, [this] { return done_; })) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  bool Done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  const Outcome& Result() {
    thread_.join();
    return outcome_;
  }

 private:
  std::thread thread_;
  std::shared_ptr<TCallCancelSlot> slot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  Outcome outcome_;
};

class FbCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript("create table t (id integer not null primary key)");
    db_.Configure(c_);
    c_.Open();
    TCallCancelSlot::Current()->Reset();
  }
  void TearDown() override { TCallCancelSlot::Current()->Reset(); }

  std::string Scalar(const std::string& sql) {
    std::unique_ptr<TDataSet> rows;
    c_.Execute(sql, nullptr, &rows);
    return rows->Fields(0).AsString();
  }
  int CommittedRows() { return db_.Query("select count(*) from t")->Fields(0).AsInteger(); }

  TestDatabase db_{TestDatabase::Schema::None};
  TSQLConnection c_;
  TTransactionDesc desc_{1, 0, xilReadCommitted, 0};
};

TEST_F(FbCancelTest, RunningStatementFailsWithTheEnginesMessageAndItsTransactionStaysOpen) {
  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (1)", nullptr);
  Worker worker([this] { return Scalar(kLongStatement); });
  ASSERT_TRUE(worker.WaitBusy());
  ASSERT_TRUE(worker.CancelUntilDone());
  const Outcome& out = worker.Result();
  ASSERT_TRUE(out.failed) << "the statement ran to its end: " << out.value;
  EXPECT_EQ(out.code, isc_cancelled);
  EXPECT_EQ(out.message, "operation was cancelled");

  // The shared transaction and the row it holds are untouched.
  EXPECT_TRUE(c_.InTransaction());
  EXPECT_EQ(Scalar("select count(*) from t"), "1");
  c_.Commit(desc_);
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(FbCancelTest, CallCancelledBeforeItsStatementRunsNothingUntilTheNextCall) {
  TCallCancelSlot::Current()->Cancel();
  for (const char* sql : {"insert into t (id) values (2)", "select count(*) from t"}) {
    try {
      c_.Execute(sql, nullptr);
      ADD_FAILURE() << sql << " ran in a cancelled call";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), isc_cancelled) << sql;
      EXPECT_STREQ(e.what(), "operation was cancelled") << sql;
    }
  }
  EXPECT_THROW(c_.StartTransaction(desc_), EDatabaseError);
  EXPECT_FALSE(c_.InTransaction());

  TCallCancelSlot::Current()->Reset();
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(c_.Execute("insert into t (id) values (2)", nullptr), 1);
  EXPECT_EQ(CommittedRows(), 1);
}

// One shared attachment, one lock: the thread that waits for the lock is
// cancelled, and the holder's statement must still run to its end.
TEST_F(FbCancelTest, CancellingAThreadThatWaitsForTheLockLeavesTheHoldersStatementAlone) {
  const std::string expected = [this] {
    const long n = std::stol(Scalar("select count(*) from rdb$fields"));
    return std::to_string(n * n * n);
  }();
  std::mutex libraryLock;
  Worker holder([&] {
    std::lock_guard lock(libraryLock);
    return Scalar("select count(*) from rdb$fields a, rdb$fields b, rdb$fields c");
  });
  ASSERT_TRUE(holder.WaitBusy());  // it holds the lock now
  Worker waiter([&] {
    std::lock_guard lock(libraryLock);
    return Scalar("select count(*) from t");
  });
  ASSERT_TRUE(holder.CancelUntilDone(&waiter.Slot()));
  ASSERT_TRUE(waiter.CancelUntilDone());
  const Outcome& h = holder.Result();
  const Outcome& w = waiter.Result();
  EXPECT_FALSE(h.failed) << h.message;
  EXPECT_EQ(h.value, expected);
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(w.code, isc_cancelled);
}

// Rows are encoded between two fetches, outside the engine, where a cancel
// finds nothing to cancel: the next fetch must still be refused.
TEST_F(FbCancelTest, CancelBetweenTwoFetchesEndsTheFetch) {
  struct PausingSink : FbRecordSink {
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, resumed = false;
    int records = 0;
    void Fields(TDataSet&) override {}
    void Record(std::span<const std::uint8_t>) override {
      std::unique_lock lock(mutex);
      if (++records != 1) return;
      paused = true;
      changed.notify_all();
      changed.wait_for(lock, kWatchdog, [this] { return resumed; });
    }
  } sink;
  Worker worker([&] {
    TDataSet fields;
    c_.ExecuteRecords("select rdb$field_name from rdb$fields", nullptr, fields, sink);
    return std::to_string(sink.records);
  });
  {
    std::unique_lock lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, kWatchdog, [&] { return sink.paused; }));
  }
  worker.Slot().Cancel();
  {
    std::lock_guard lock(sink.mutex);
    sink.resumed = true;
    sink.changed.notify_all();
  }
  const Outcome& out = worker.Result();
  ASSERT_TRUE(out.failed) << "all " << out.value << " rows were fetched";
  EXPECT_EQ(out.code, isc_cancelled);
  EXPECT_EQ(sink.records, 1);
  // The cancel found the engine idle ("nothing to cancel") and left nothing
  // pending on the shared attachment: another thread's next statement runs.
  EXPECT_FALSE(TCallCancelSlot::Current()->Cancelled());
  EXPECT_EQ(Scalar("select count(*) from t"), "0");
}

}  // namespace
