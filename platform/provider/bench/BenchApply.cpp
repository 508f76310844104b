// Applies a delta of 10,000 modified rows (8 columns, INTEGER key) through
// the provider, against the floor: the same 10,000 updates prepared once
// and executed straight through Firebird's OO API in one transaction, on the
// same attachment. The delta is made with client data set edits outside the
// timed region. Prints the times and, last, the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <firebird/Interface.h>

#include "platform/com/Exception.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/SqlDateTime.h"
#include "platform/db/FbClient.h"
#include "platform/db/FbHandle.h"
#include "platform/db/FbStatus.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SQLQuery.h"
#include "platform/db/testing/TestDatabase.h"
#include "platform/provider/DataSetProvider.h"

namespace {

// Every round updates each of the 10,000 rows the setup inserts, and the medians of five rounds
// are reported.
constexpr int kRows = 10000;
constexpr int kRounds = 5;
// One read-committed transaction description serves the setup inserts and every floor run.
const TTransactionDesc kDesc{1, 0, xilReadCommitted, 0};

// The values round `round` writes into row `id`.
struct RowValues {
  std::string name;
  std::int32_t qty;
  // This matches numeric(18,4): 12.3456 is held as 123456.
  std::int64_t price;  // unscaled, 4 digits after the point
  std::int32_t day;
  std::uint32_t time;
  std::int32_t date;
  std::string note;
  std::int16_t flag;
};

// Every value depends on both round and id, so no two rounds write equal values; round 1, id 3
// gives qty 6 and price 30022.
RowValues ValuesOf(int round, int id) {
  const std::int32_t day0 = EncodeSqlDate(2024, 1, 1);
  RowValues v;
  v.name = "name " + std::to_string(round) + "-" + std::to_string(id);
  v.qty = id * (round + 1);
  v.price = static_cast<std::int64_t>(id) * 10007 + round;
  v.day = day0 + round;
  // The modulo keeps the time below one day's units, whatever the id.
  v.time = static_cast<std::uint32_t>(id) * 1000u % kTimeUnitsPerDay;
  v.date = day0 + id % 365 + round;
  v.note = "round " + std::to_string(round) + ", row " + std::to_string(id) + ": a remark of some length";
  v.flag = static_cast<std::int16_t>((id + round) % 2);
  return v;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With five rounds this is the third of the sorted times; an even count would take the upper of
  // the two middle values.
  return v[v.size() / 2];
}

OleVariant DeltaOf(TestDatabase& db, int round) {
  auto rows = db.Query("select id, name, qty, price, ts, d, note, flag from b order by id");
  // Only ID is flagged as key, so under upWhereKeyOnly each update finds its row by ID alone.
  rows->FieldByName("ID").SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  rows->First();
  OleVariant data;
  writer.GetDataPacket(*rows, -1, data);
  TClientDataSet cds;
  cds.SetData(data);
  // TABLE_NAME travels inside the delta; the provider fails every record of a delta without it.
  cds.SetOptionalParam("TABLE_NAME", OleVariant(u"B"), TParamDelta::Include);
  for (cds.First(); !cds.Eof(); cds.Next()) {
    // Field 0 is ID, read back from the packet so that each edit writes that row's own values.
    RowValues v = ValuesOf(round, cds.Fields(0).AsInteger());
    cds.Edit();
    cds.Fields(1).SetAsString(v.name);
    cds.Fields(2).SetAsInteger(v.qty);
    cds.Fields(3).SetAsUnscaled(v.price);
    cds.Fields(4).SetAsSqlTimeStamp(v.day, v.time);
    cds.Fields(5).SetAsSqlDate(v.date);
    cds.Fields(6).SetAsString(v.note);
    cds.Fields(7).SetAsInteger(v.flag);
    cds.Post();
  }
  return cds.Delta();
}

// The floor: one prepared update, its input message filled by hand.
double Floor(TSQLConnection& connection, int round) {
  using namespace Firebird;
  // Marker order matches the message slots filled below: the seven SET values at 0 to 6 and the
  // key at 7.
  const std::string sql =
      "update b set name = ?, qty = ?, price = ?, ts = ?, d = ?, note = ?, flag = ? where id = ?";
  // The timed region covers the transaction start, the prepare, every execute and the commit.
  auto start = std::chrono::steady_clock::now();
  connection.StartTransaction(kDesc);
  IMaster* master = connection.Master();
  ITransaction* tx = connection.Transaction();
  FbStatus status(master);
  FbHandle<IStatement> statement(
      master, connection.Attachment()->prepare(status.get(), tx, static_cast<unsigned>(sql.size()),
                                               sql.c_str(), 3, 0));
  status.Check();
  FbHandle<IMessageMetadata> meta(master, statement->getInputMetadata(status.get()));
  status.Check();
  std::vector<unsigned> offset(8);
  for (unsigned i = 0; i < 8; ++i) offset[i] = meta->getOffset(status.get(), i);
  // The buffer is zero-filled once and reused for every row; only the value bytes at each offset
  // are rewritten.
  std::vector<unsigned char> message(meta->getMessageLength(status.get()), 0);
  status.Check();
  // Every null indicator stays 0 (not null): the buffer starts zeroed.
  auto put = [&](unsigned i, const void* p, std::size_t n) { std::memcpy(message.data() + offset[i], p, n); };
  auto putText = [&](unsigned i, const std::string& s) {
    // A varchar slot is a 16-bit length followed by its bytes; the longest note, about 45 bytes,
    // stays under the column's 100.
    std::uint16_t length = static_cast<std::uint16_t>(s.size());
    put(i, &length, sizeof length);
    std::memcpy(message.data() + offset[i] + sizeof length, s.data(), s.size());
  };
  for (int id = 1; id <= kRows; ++id) {
    RowValues v = ValuesOf(round, id);
    putText(0, v.name);
    put(1, &v.qty, sizeof v.qty);
    put(2, &v.price, sizeof v.price);
    ISC_TIMESTAMP ts{v.day, v.time};
    put(3, &ts, sizeof ts);
    put(4, &v.date, sizeof v.date);
    putText(5, v.note);
    put(6, &v.flag, sizeof v.flag);
    std::int32_t key = id;
    put(7, &key, sizeof key);
    statement->execute(status.get(), tx, meta.get(), message.data(), nullptr, nullptr);
    status.Check();
    // Any other count stops the run, so no timing can come from updates that missed their rows.
    if (statement->getAffectedRecords(status.get()) != 1) throw Exception("floor: row not updated");
  }
  connection.Commit(kDesc);
  return Seconds(std::chrono::steady_clock::now() - start);
}

double Apply(TSQLConnection& connection, const OleVariant& delta) {
  TSQLQuery query;
  query.SetSQLConnection(&connection);
  TDataSetProvider provider;
  provider.SetUpdateMode(upWhereKeyOnly);
  provider.SetDataSet(&query);
  int errors = 0;
  auto start = std::chrono::steady_clock::now();
  // Only ApplyUpdates is timed; DeltaOf built the delta beforehand, outside the clock.
  provider.ApplyUpdates(delta, -1, errors);
  double seconds = Seconds(std::chrono::steady_clock::now() - start);
  // Failed records would make the time meaningless, so any error aborts the bench.
  if (errors != 0) throw Exception("apply: " + std::to_string(errors) + " records failed");
  return seconds;
}

// Asynchronous writes and a page cache that holds the table: the figures
// are then of the work done for each row, not of the disk's moods, which
// would swamp both sides alike.
void SetCpuBoundWriteMode(const std::string& path) {
  using namespace Firebird;
  IMaster* master = FbClient::Master("libfbclient.so.2");
  FbStatus status(master);
  struct Builder {
    IXpbBuilder* p;
    ~Builder() { p->dispose(); }
    IXpbBuilder* operator->() const { return p; }
  };
  // The builder is wrapped at once so that dispose runs on every exit, including an exception
  // thrown by a later Check.
  IXpbBuilder* made = master->getUtilInterface()->getXpbBuilder(status.get(), IXpbBuilder::DPB, nullptr, 0);
  status.Check();
  Builder dpb{made};
  dpb->insertString(status.get(), isc_dpb_user_name, "SYSDBA");
  dpb->insertString(status.get(), isc_dpb_password, "masterkey");
  // Forced writes off and 8192 page buffers are passed at attach time; this attachment carries
  // nothing but these settings.
  dpb->insertInt(status.get(), isc_dpb_force_write, 0);
  dpb->insertInt(status.get(), isc_dpb_set_page_buffers, 8192);
  status.Check();
  FbHandle<IProvider> provider(master, master->getDispatcher());
  FbHandle<IAttachment> attachment(
      master, provider->attachDatabase(status.get(), path.c_str(), dpb->getBufferLength(status.get()),
                                       dpb->getBuffer(status.get())));
  status.Check();
  // The attachment detaches at once, since its settings were all it was for.
  attachment->detach(status.get());
  status.Check();
  attachment.Release();
}

int Run() {
  TestDatabase db(TestDatabase::Schema::None);
  // This runs before the table is created and before connection_ attaches.
  SetCpuBoundWriteMode(db.Path());
  db.ExecScript(
      "create table b (id integer not null primary key, name varchar(40), qty integer,"
      " price numeric(18,4), ts timestamp, d date, note varchar(100), flag smallint)");
  TSQLConnection connection;
  db.Configure(connection);
  {
    connection.StartTransaction(kDesc);
    TSQLQuery insert;
    insert.SetSQLConnection(&connection);
    insert.Prepare("insert into b (id) values (:id)");
    // The rows get only their ids; the first floor round fills the other columns.
    for (int id = 1; id <= kRows; ++id) {
      OleVariant value(static_cast<std::int32_t>(id));
      TSqlArgument arg{"ID", ftInteger, &value};
      insert.ExecuteRows({&arg, 1});
    }
    connection.Commit(kDesc);
  }

  std::vector<double> floor, apply;
  // Each round writes values of its own, so that every update changes its row.
  for (int round = 0; round < kRounds; ++round) {
    // The floor takes even round numbers and the delta odd ones (round 0 writes values of 0 then
    // 1, round 1 of 2 then 3), so every pass changes each column it sets.
    floor.push_back(Floor(connection, 2 * round));
    OleVariant delta = DeltaOf(db, 2 * round + 1);
    apply.push_back(Apply(connection, delta));
    std::printf("round %d: floor %.3f s, apply %.3f s\n", round, floor.back(), apply.back());
  }
  double f = Median(floor), a = Median(apply);
  std::printf("floor (prepared update through the OO API): median %.3f s, %.1f us a row\n", f, f * 1e6 / kRows);
  std::printf("apply (provider, delta of %d modified rows): median %.3f s, %.1f us a row\n", kRows, a,
              a * 1e6 / kRows);
  // Above 1 the provider is slower than the floor; 1.50 means it takes half as long again.
  std::printf("RATIO apply-vs-floor %.2f\n", a / f);
  return 0;
}

}  // namespace

// A std::exception from the run is printed to stderr and ends the process with exit status 1.
int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_apply: %s\n", e.what());
    return 1;
  }
}
