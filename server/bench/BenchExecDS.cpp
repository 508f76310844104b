// ExecDS of 200,000 rows of 8 columns (a blob in every tenth row) through
// the data object, against the floor: the same rows fetched bare through
// Firebird's OO API (blobs read whole) plus zlib compress2 at level 6 of
// the packet's bytes. The peak memory of an ExecDS is measured in a child
// process (bench_execds --execds-child DB), from its VmHWM, against the size of
// the compressed packet. Prints the figures and, last, the two ratios.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <firebird/Interface.h>

#include "platform/com/Apartment.h"
#include "platform/com/ComServer.h"
#include "platform/com/Exception.h"
#include "platform/data/DataPacketReader.h"
#include "platform/db/FbClient.h"
#include "platform/db/FbHandle.h"
#include "platform/db/FbStatus.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"
#include "server/DMPellServer.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TServer.h"
#include "server/Unit_TSingleton.h"
#include "server/Unit_VariantCompress.h"

// Lets RunChild hand this process's environment to the child it spawns.
extern char** environ;

namespace {

// The same table shape as the broker bench: 200,000 rows, with a blob in every tenth row.
constexpr int kRows = 200000;
constexpr int kRounds = 3;
constexpr int kBlobBytes = 2000;
const char* kSelect = "select id, qty, amount, price, name, note, ts, bl from b order by id";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes its copy by value and needs at least one value; with kRounds = 3 it returns the middle of
// the sorted three.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// kB of a "Vm..." line of /proc/self/status.
long StatusKb(const char* key) {
  // The value starts one character past the key, and strtol skips the remaining blanks, so a line
  // "VmHWM:   51200 kB" gives 51200. A missing key gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

// Creates table b only, with no login tables, because Library reaches the data object directly
// without logging in.
void MakeTable(TestDatabase& db) {
  db.ExecScript(
      "create table b (id integer not null primary key, qty integer, amount bigint, price numeric(18,4),"
      " name varchar(40), note varchar(100), ts timestamp, bl blob sub_type 0)");
  db.Exec(
      "execute block as declare i integer = 1; begin"
      " while (i <= " + std::to_string(kRows) + ") do begin"
      "  insert into b values (:i, mod(:i, 977), :i * 1000003, :i / 7.0,"
      "   'name ' || :i, 'a remark of some length for row ' || :i,"
      "   dateadd(:i second to timestamp '2024-01-01 00:00:00'),"
      "   case when mod(:i, 10) = 0 then cast(rpad('', " + std::to_string(kBlobBytes) +
      ", 'blob ' || :i) as blob sub_type 0) end);"
      "  i = i + 1;"
      " end end");
}

// The library as Pellsrv.so starts it, and one data object on a shared
// connection pointed at `path`.
struct Library {
  // Brings the library up the way the loaded module does: COM first, then the units'
  // initializations in this order. Only then are the shared connection and one data object created
  // on top of it.
  explicit Library(const std::string& path) {
    CoInitialize(nullptr);
    server = new ComServer(PellsrvTypeLib, reinterpret_cast<const void*>(&Seconds));
    Unit_TSingleton_Initialization();
    Unit_TServer_Initialization(*server);
    DMPellServer_Initialization(*server);
    connect = TConnect::Create();
    TStringList& params = connect->FConnection.Connection().Params();
    // Removes the fourth parameter and then appends a DataBase entry pointing at this run's file.
    params.Delete(3);  // DataBase, the last of the four
    params.Add("DataBase=" + path);
    OleCheck(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, dsobj.ReceiveVoid()));
    OleCheck(dsobj->SetDBConnection(connect->FConnection.Id()));
  }
  ~Library() {
    // The data object is released before its connection is destroyed. The units are then finalized
    // in the reverse of the order they were initialized.
    dsobj.Reset();
    connect->Destroy();
    DMPellServer_Finalization();
    Unit_TServer_Finalization();
    Unit_TSingleton_Finalization();
    delete server;
    CoUninitialize();
  }
  // The SQL is sent as a compressed packet with the other three arguments Null, and the result
  // comes back as a compressed packet too.
  OleVariant ExecDS(const std::string& sql) {
    OleVariant value, none = OleVariant::Null();
    OleCheck(dsobj->ExecDS(CompressVariant(StringToVariant(sql)).get(), none.get(), none.get(), none.get(),
                           value.Receive()));
    return value;
  }

  ComServer* server = nullptr;
  TConnect* connect = nullptr;
  ComPtr<IDSObj> dsobj;
};

// Reads the packet's first four bytes as a little-endian length, which is the size of the
// uncompressed packet; bytes 00 10 00 00 give 4096. It needs at least four bytes.
std::uint32_t PacketLength(const OleVariant& compressed) {
  auto bytes = VariantBytes(compressed);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The floor's fetch: every row through a cursor into one message buffer,
// every blob read whole into one reused buffer. Gives the bytes seen.
std::size_t BareFetch(TSQLConnection& connection) {
  using namespace Firebird;
  IMaster* master = connection.Master();
  FbStatus status(master);
  FbHandle<ITransaction> tx = connection.StartOwnTransaction();
  // The statement is prepared in SQL dialect 3, with its output metadata fetched at prepare time.
  FbHandle<IStatement> statement(
      master, connection.Attachment()->prepare(status.get(), tx.get(), 0, kSelect, 3,
                                               IStatement::PREPARE_PREFETCH_METADATA));
  status.Check();
  FbHandle<IMessageMetadata> meta(master, statement->getOutputMetadata(status.get()));
  status.Check();
  const unsigned columns = meta->getCount(status.get());
  std::vector<unsigned> offset(columns), nullOffset(columns), type(columns), length(columns);
  for (unsigned i = 0; i < columns; ++i) {
    offset[i] = meta->getOffset(status.get(), i);
    nullOffset[i] = meta->getNullOffset(status.get(), i);
    // Clearing the low bit, which marks a nullable column, lets a single comparison with SQL_BLOB
    // or SQL_VARYING match both the nullable and non-nullable forms.
    type[i] = meta->getType(status.get(), i) & ~1u;
    length[i] = meta->getLength(status.get(), i);
  }
  // One message buffer is reused for every row, so the fetch itself allocates nothing per row.
  std::vector<unsigned char> row(meta->getMessageLength(status.get()));
  status.Check();
  FbHandle<IResultSet> cursor(master, statement->openCursor(status.get(), tx.get(), nullptr, nullptr,
                                                            meta.get(), 0));
  status.Check();
  // Segment lengths are 16-bit: a 64 KiB request would be read as 0.
  std::vector<char> blob(32 * 1024);
  std::size_t seen = 0;
  while (cursor->fetchNext(status.get(), row.data()) == IStatus::RESULT_OK) {
    for (unsigned i = 0; i < columns; ++i) {
      // A nonzero null indicator means the column is null; it adds nothing to the count.
      if (*reinterpret_cast<short*>(row.data() + nullOffset[i])) continue;
      if (type[i] == SQL_BLOB) {
        ISC_QUAD id;
        // Copying the blob id out avoids reading it in place at an offset that may not be aligned.
        std::memcpy(&id, row.data() + offset[i], sizeof id);
        FbHandle<IBlob> b(master, connection.Attachment()->openBlob(status.get(), tx.get(), &id, 0, nullptr));
        status.Check();
        for (;;) {
          unsigned got = 0;
          // RESULT_SEGMENT means the buffer was filled with part of a longer segment, so the loop
          // reads on. Any other result, or a read of zero bytes, ends the loop, and the status
          // check below reports a real failure.
          int r = b->getSegment(status.get(), static_cast<unsigned>(blob.size()), blob.data(), &got);
          seen += got;
          if ((r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) || got == 0) break;
        }
        status.Check();
        b->close(status.get());
        status.Check();
        b.Release();
      } else if (type[i] == SQL_VARYING) {
        std::uint16_t n;
        std::memcpy(&n, row.data() + offset[i], sizeof n);
        seen += n;
      } else {
        // Fixed-length types count their full length in the message, such as 4 for an integer or 8
        // for a bigint.
        seen += length[i];
      }
    }
  }
  status.Check();
  cursor->close(status.get());
  status.Check();
  cursor.Release();
  // The fetch commits its own transaction, so every round starts from a fresh one.
  connection.CommitOwn(tx);
  return seen;
}

double CompressSeconds(const std::string& bytes, std::size_t* compressedSize) {
  // The output buffer is sized with compressBound and allocated before the clock starts, so only
  // compress2 itself is timed.
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(bytes.size())));
  auto start = std::chrono::steady_clock::now();
  uLongf n = static_cast<uLongf>(out.size());
  if (compress2(out.data(), &n, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                6) != Z_OK)
    throw Exception("compress2 failed");
  double s = Seconds(std::chrono::steady_clock::now() - start);
  *compressedSize = n;
  return s;
}

// The child: one ExecDS on a warm connection, then its memory figures.
int ExecDSChild(const std::string& path) {
  // The count query attaches the engine before RSS is sampled, so "before" already covers the
  // loaded engine and the open connection.
  Library library(path);
  library.ExecDS("select count(*) from b");  // opens the connection and loads the engine
  long before = StatusKb("VmRSS:");
  OleVariant packet = library.ExecDS(kSelect);
  long hwm = StatusKb("VmHWM:");
  // The three numbers go to stdout on one line, in the order RunChild's sscanf expects.
  std::printf("%ld %ld %zu\n", hwm, before, VariantBytes(packet).size());
  return 0;
}

struct ChildFigures {
  long hwmKb = -1, beforeKb = -1;
  std::size_t packetBytes = 0;
};

ChildFigures RunChild(const std::string& self, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) throw Exception("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the write end of the pipe, and the child closes its copy of the
  // read end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string flag = "--execds-child";
  char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end; otherwise read would never see end of file, even after
  // the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw Exception("cannot start the child");
  }
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ChildFigures f;
  // A signal, a nonzero exit or output that does not hold three numbers all raise an error, with
  // the child's output in the message.
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 ||
      std::sscanf(out.c_str(), "%ld %ld %zu", &f.hwmKb, &f.beforeKb, &f.packetBytes) != 3)
    throw Exception("the child failed: " + out);
  return f;
}

int Run(const std::string& self) {
  // Schema::None gives a database holding only the table that MakeTable creates.
  TestDatabase db(TestDatabase::Schema::None);
  auto made = std::chrono::steady_clock::now();
  MakeTable(db);
  std::printf("table of %d rows made in %.1f s\n", kRows, Seconds(std::chrono::steady_clock::now() - made));

  // Memory first, while this process has the file open nowhere.
  ChildFigures child = RunChild(self, db.Path());

  std::vector<double> execds, fetch, compress;
  std::size_t packetBytes = 0, compressedBytes = 0, zlibBytes = 0, fetched = 0;
  {
    Library library(db.Path());
    // An untimed warm-up, so the timed rounds do not include attaching the engine.
    library.ExecDS("select count(*) from b");  // warm: connection open, pages cached
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      OleVariant packet = library.ExecDS(kSelect);
      execds.push_back(Seconds(std::chrono::steady_clock::now() - start));
      compressedBytes = VariantBytes(packet).size();
      // The uncompressed size, read from the length field, while compressedBytes is the size that
      // actually travels.
      packetBytes = PacketLength(packet);
    }
    // One more call gives the uncompressed bytes that the compress2 floor then compresses.
    OleVariant raw = DecompressVariant(library.ExecDS(kSelect));
    std::string bytes = VariantToString(raw);
    // The floor fetch runs on the same connection the data object uses, so both read from the same
    // attachment.
    TSQLConnection& connection = library.connect->FConnection.Connection();
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      fetched = BareFetch(connection);
      fetch.push_back(Seconds(std::chrono::steady_clock::now() - start));
      // Fetch and compression are timed apart and added together at the end; the floor never
      // fetches and compresses in one pass.
      compress.push_back(CompressSeconds(bytes, &zlibBytes));
    }
  }

  const double e = Median(execds), f = Median(fetch), z = Median(compress);
  std::printf("rows %d, columns 8, blob of %d bytes in every tenth row\n", kRows, kBlobBytes);
  std::printf("packet %zu bytes, compressed %zu bytes (compress2 level 6 alone: %zu)\n", packetBytes,
              compressedBytes, zlibBytes);
  std::printf("ExecDS           %8.3f s (median of %d)\n", e, kRounds);
  std::printf("floor: fetch     %8.3f s (%zu bytes of values)\n", f, fetched);
  std::printf("floor: compress2 %8.3f s\n", z);
  std::printf("floor            %8.3f s\n", f + z);
  std::printf("ExecDS child: peak resident %ld kB, %ld kB before the call (%ld kB for the call)\n", child.hwmKb,
              child.beforeKb, child.hwmKb - child.beforeKb);
  std::printf("RATIO execds-vs-floor %.2f\n", e / (f + z));
  // The child's whole peak, converted to bytes, over the compressed packet size: a 102400 kB peak
  // with a 10 MiB packet prints 10.00.
  std::printf("RATIO execds-peak-vs-packet %.2f\n",
              static_cast<double>(child.hwmKb) * 1024.0 / static_cast<double>(child.packetBytes));
  // The call's own memory: what it adds to a process that has the engine
  // loaded and the connection open.
  std::printf("RATIO execds-call-peak-vs-packet %.2f\n",
              static_cast<double>(child.hwmKb - child.beforeKb) * 1024.0 /
                  static_cast<double>(child.packetBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--execds-child") return ExecDSChild(argv[2]);
    // Passing /proc/self/exe makes the child a fresh copy of this same binary, started with the
    // child flag.
    return Run("/proc/self/exe");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_execds: %s\n", e.what());
    return 1;
  }
}
