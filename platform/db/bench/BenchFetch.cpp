// Reading a whole result: Execute into a data set against a bare fetch loop
// over Firebird's API on the same rows, which is the floor the layer's
// fetch path is measured against.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/data/DataSet.h"
#include "platform/db/FbAttachment.h"
#include "platform/db/FbClient.h"
#include "platform/db/FbStatus.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

// Both benchmarks run this same text on the same table.
constexpr const char* kSelect = "select id, code, name, amount, born from r";

// One database of `rows` rows for the whole run.
TestDatabase& Database(int rows) {
  // The database is made again only when the row count changes, so both benchmarks at 200000 rows
  // share one. Replacing it destroys the old TestDatabase.
  static std::unique_ptr<TestDatabase> db;
  static int made = -1;
  if (made != rows) {
    // No system schema; only table r is made.
    db = std::make_unique<TestDatabase>(TestDatabase::Schema::None);
    db->ExecScript(
        "create table r (id integer not null primary key, code varchar(20), name varchar(40), "
        "amount numeric(18,4), born date)");
    // One execute block inserts every row in a server-side loop. The mod keeps dates in range: i =
    // 20000 gives 1970-01-01 again. amount is i * 1.25, e.g. 4 gives 5.0000.
    db->Exec(
        "execute block as declare i integer = 0; begin while (i < " + std::to_string(rows) +
        ") do begin insert into r values (:i, 'C' || :i, 'name of ' || :i, :i * 1.25, "
        "dateadd(mod(:i, 20000) day to date '1970-01-01')); i = i + 1; end end");
    // Recorded only after the rows are in, so a failed build is tried again on the next call.
    made = rows;
  }
  return *db;
}

void BM_ExecuteIntoDataSet(benchmark::State& state) {
  TestDatabase& db = Database(static_cast<int>(state.range(0)));
  TSQLConnection c;
  db.Configure(c);
  for (auto _ : state) {
    std::unique_ptr<TDataSet> rows;
    // Each iteration is a whole Execute, with preparing, its transaction and a new data set.
    c.Execute(kSelect, nullptr, &rows);
    benchmark::DoNotOptimize(rows->RecordCount());
  }
  // Items are rows, so the report gives rows per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BareFetch(benchmark::State& state) {
  TestDatabase& db = Database(static_cast<int>(state.range(0)));
  Firebird::IMaster* master = FbClient::Master("libfbclient.so.2");
  FbHandle<Firebird::IAttachment> att =
      FbOpenDatabase(master, FbAttachParams{db.Path(), "SYSDBA", "masterkey", 3}, FbOpenMode::Attach);
  FbStatus status(master);
  for (auto _ : state) {
    FbHandle<Firebird::ITransaction> tx(master, att->startTransaction(status.get(), 0, nullptr));
    status.Check();
    FbHandle<Firebird::IStatement> stmt(
        master, att->prepare(status.get(), tx.get(), 0, kSelect, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    status.Check();
    FbHandle<Firebird::IMessageMetadata> meta(master, stmt->getOutputMetadata(status.get()));
    // One buffer sized to the output message is overwritten by every fetchNext. Rows are only
    // counted, not converted.
    std::vector<unsigned char> buffer(meta->getMessageLength(status.get()));
    FbHandle<Firebird::IResultSet> cursor(
        master, stmt->openCursor(status.get(), tx.get(), nullptr, nullptr, meta.get(), 0));
    status.Check();
    std::int64_t count = 0;
    while (cursor->fetchNext(status.get(), buffer.data()) == Firebird::IStatus::RESULT_OK) ++count;
    benchmark::DoNotOptimize(count);
    cursor->close(status.get());
    cursor.Release();
    tx->commit(status.get());
    tx.Release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 200000 rows per run, timed in milliseconds.
BENCHMARK(BM_ExecuteIntoDataSet)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFetch)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
