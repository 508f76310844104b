// The data-broker protocol's cost. The built Pellsrv.so is installed in a
// folder of its own with a database of 200,000 rows (the table of
// scripts/bench db), registered in a registry file of the run, and served
// by the broker's test server on loopback.
//   call-vs-tcp: a small remote call (AS_GetProviderNames through Invoke)
//     against a raw ping-pong of the same request and reply bytes over a
//     loopback socket.
//   execds-wire-vs-inproc: ExecDS of all rows through the client's proxy
//     against the same call on a module created in process.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker/BlockFormat.h"
#include "platform/broker/SocketConnection.h"
#include "platform/broker/VariantWire.h"
#include "platform/broker/testing/BrokerTestServer.h"
#include "platform/com/Activation.h"
#include "platform/com/Apartment.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Exception.h"
#include "platform/data/DataPacketReader.h"
#include "platform/db/testing/TestDatabase.h"
#include "platform/net/testing/LoopbackListener.h"
#include "platform/rdm/RemoteDataModule.h"
#include "server/Unit_VariantCompress.h"

// Declared here so that posix_spawn in Install passes this process's whole environment to the
// registration tool, including the QUARV_REGISTRY that Install sets just before the spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Rows that MakeDatabase puts in table b, all inserted in one statement on the engine's side.
constexpr int kRows = 200000;
// Length of the blob that rpad builds for every tenth row; the other rows leave bl null.
constexpr int kBlobBytes = 2000;
// Rounds of the two ExecDS calls; the median of these rounds is what gets printed.
constexpr int kRounds = 3;
// Small remote calls timed, and also the number of raw exchanges timed, so the two means cover the
// same count.
constexpr int kCalls = 3000;
// Both the in-process call and the remote call run this query, ordered by id, so their packets can
// be compared by size.
const char* kSelect = "select id, qty, amount, price, name, note, ts, bl from b order by id";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the vector by value so the sort leaves the caller's copy alone. It needs at least one
// value, and for an even count it picks the upper middle; with 3 rounds it returns element 1 after
// sorting.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Besides table b, the script adds one group and a user whose code and password are both demo,
// which Login relies on.
void MakeDatabase(TestDatabase& db) {
  db.ExecScript(
      "create table b (id integer not null primary key, qty integer, amount bigint, price numeric(18,4),"
      " name varchar(40), note varchar(100), ts timestamp, bl blob sub_type 0);"
      "insert into bgrou (gid, gname, purview) values (1, 'demo', x'0100000000000000');"
      "insert into bempl (uid, code, pwd, name, gid, valid) values ('U001', 'demo', 'demo', 'demo', 1, 1)");
  // Inside the loop, mod(:i, 10) = 0 picks the rows that get a blob: row 10 gets one of kBlobBytes
  // bytes and row 11 gets null.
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

// The library in a folder of its own, registered by quarvreg.
fs::path Install(const std::string& dbPath) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as writable
  // data; root then names a new directory of its own.
  std::string pattern = fs::temp_directory_path().string() + "/quarv-bench-broker-XXXXXX";
  if (!mkdtemp(pattern.data())) throw Exception("mkdtemp failed");
  fs::path root = pattern;
  fs::create_directories(root / "DB");
  fs::copy_file(QUARV_PELLSRV, root / "Pellsrv.so");
  fs::copy_file(dbPath, root / "DB" / "DB.FDB");
  fs::copy_file(QUARV_ENGINE_CONFIG, root / "DB" / "firebird.conf");
  std::string registry = (root / "registry.reg").string();
  // Overwrites any earlier value. It stays set for the rest of the run, so the in-process
  // activation in Run reads the same registry file, and Run unsets it at the end.
  setenv("QUARV_REGISTRY", registry.c_str(), 1);
  std::string tool = QUARV_REG_TOOL, library = (root / "Pellsrv.so").string();
  char* argv[] = {tool.data(), library.data(), nullptr};
  pid_t pid;
  // posix_spawn does no PATH search, so QUARV_REG_TOOL has to be a path to the tool.
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) throw Exception("cannot run quarvreg");
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal or a nonzero exit from the tool ends the run here, before any server starts.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Exception("quarvreg failed");
  return root;
}

// DISPPARAMS holds its arguments last first, so code sits in args[2] as the first parameter. The
// by-reference BSTR receives an output string that this function never reads.
OleVariant Login(IDispatch* module) {
  OleVariant code(u"demo"), pwd(u"demo");
  BSTR ver = nullptr;
  VARIANT args[3] = {};
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &ver;
  args[1] = pwd.get();
  args[2] = code.get();
  DISPPARAMS params{args, nullptr, 3, 0};
  OleVariant result;
  HRESULT hr = module->Invoke(0x12d, IID_NULL, 0, DISPATCH_METHOD, &params, result.Receive(), nullptr, nullptr);
  // The output string is freed before OleCheck can throw, so a failed call does not leak it.
  SysFreeString(ver);
  OleCheck(hr);
  return result;
}

// Login's result is taken as a dispatch interface, and the same dispid is invoked on it with no
// arguments; that call's result, again as a dispatch interface, is the object both ExecDS timings
// call.
ComPtr<IDispatch> DataObject(IDispatch* module) {
  return DispatchCall(Login(module).AsDispatch().get(), 0x12d).AsDispatch();
}

// The bytes of the small call's request and reply blocks.
void SmallCallSizes(size_t* request, size_t* reply) {
  *request = kBlockHeaderSize + 22;  // id, dispid, lcid, flags, argc, named
  // The reply payload is encoded with the broker's own encoder, so the raw ping-pong moves exactly
  // as many bytes as the remote call returns.
  std::vector<uint8_t> payload;
  WireWriter w(payload);
  OleVariant names(NoProviderNames());
  EncodeVariant(w, names.get(), nullptr);
  w.U32(0);  // nothing written back
  *reply = kBlockHeaderSize + payload.size();
}

// Mean seconds of one exchange of `request` bytes for `reply` bytes over
// a raw loopback connection.
double PingPong(size_t request, size_t reply, int count) {
  // The client connects before Accept is called, so the listener has to queue the connection until
  // then.
  LoopbackListener listener;
  auto client = StreamSocket::Connect("127.0.0.1", listener.Port());
  auto served = listener.Accept();
  // The peer loops on ReadSome because one read can return only part of a request; it replies only
  // once the whole request has arrived.
  std::thread peer([&] {
    std::vector<uint8_t> in(request), out(reply, 0x5A);
    for (int i = 0; i < count; ++i) {
      size_t have = 0;
      while (have < request) have += served->ReadSome(in.data() + have, request - have);
      served->WriteAll(out.data(), out.size());
    }
  });
  std::vector<uint8_t> out(request, 0xA5), in(reply);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    client->WriteAll(out.data(), out.size());
    size_t have = 0;
    while (have < reply) have += client->ReadSome(in.data() + have, reply - have);
  }
  // The peer thread is started before the clock does, and joined after it stops, so only the
  // exchanges themselves are timed.
  double s = Seconds(std::chrono::steady_clock::now() - start) / count;
  peer.join();
  return s;
}

int Run() {
  fs::path root;
  {
    TestDatabase db;
    auto made = std::chrono::steady_clock::now();
    MakeDatabase(db);
    std::printf("table of %d rows made in %.1f s\n", kRows, Seconds(std::chrono::steady_clock::now() - made));
    root = Install(db.Path());
  }
  CoInitialize(nullptr);
  double call = 0, raw = 0, wire = 0, local = 0;
  size_t request = 0, reply = 0, packetBytes = 0;
  {
    BrokerTestServer server;
    TSocketConnection connection("127.0.0.1", server.Port());
    ComPtr<IDispatch> remoteModule = connection.CreateObject("Pellsrv.PellServer");
    ComPtr<IDispatch> remote = DataObject(remoteModule.get());
    ComPtr<IDispatch> localModule;
    // Creates the module from the registry that Install wrote, so the in-process module comes from
    // the same installed library as the remote one.
    OleCheck(CoCreateInstance(*ClassIdFromName("Pellsrv.PellServer"), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              localModule.ReceiveVoid()));
    ComPtr<IDispatch> inproc = DataObject(localModule.get());

    SmallCallSizes(&request, &reply);
    // The first 200 calls are left untimed so that connection setup and first-call costs stay out
    // of the mean.
    for (int i = 0; i < 200; ++i) DispatchCall(remoteModule.get(), 20000003);  // warm
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) DispatchCall(remoteModule.get(), 20000003);
    call = Seconds(std::chrono::steady_clock::now() - start) / kCalls;
    // An untimed warm-up on a connection of its own; its result is thrown away.
    PingPong(request, reply, 200);
    raw = PingPong(request, reply, kCalls);

    OleVariant none = OleVariant::Null();
    OleVariant sql = CompressVariant(StringToVariant(kSelect));
    // A count query on the in-process object only, so the engine is attached before the first
    // timed round.
    DispatchCall(inproc.get(), 0x12e, {CompressVariant(StringToVariant("select count(*) from b")), none, none, none});
    std::vector<double> wires, locals;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      // In each round the in-process call runs first and the remote call right after it, so both
      // see the same cache state in every round.
      OleVariant a = DispatchCall(inproc.get(), 0x12e, {sql, none, none, none});
      auto t1 = std::chrono::steady_clock::now();
      OleVariant b = DispatchCall(remote.get(), 0x12e, {sql, none, none, none});
      auto t2 = std::chrono::steady_clock::now();
      // Only the sizes are compared; equal sizes are taken as evidence that both paths produced
      // the same packet.
      if (VariantBytes(a).size() != VariantBytes(b).size()) throw Exception("the packets differ");
      packetBytes = VariantBytes(b).size();
      locals.push_back(Seconds(t1 - t0));
      wires.push_back(Seconds(t2 - t1));
    }
    wire = Median(wires);
    local = Median(locals);
  }
  // Runs after the block above has released every interface, so the in-process library can be
  // unloaded before COM is shut down.
  CoFreeUnusedLibraries();
  CoUninitialize();
  unsetenv("QUARV_REGISTRY");
  std::error_code ignored;
  // Cleanup failures are ignored, so they cannot turn a finished run into an error.
  fs::remove_all(root, ignored);

  std::printf("small call: %zu bytes out, %zu bytes back\n", request, reply);
  std::printf("remote call      %8.1f us (mean of %d)\n", call * 1e6, kCalls);
  std::printf("raw ping-pong    %8.1f us\n", raw * 1e6);
  std::printf("compressed packet %zu bytes\n", packetBytes);
  std::printf("ExecDS in process %7.3f s (median of %d)\n", local, kRounds);
  std::printf("ExecDS over TCP   %7.3f s\n", wire);
  // Both RATIO lines come last, as the header promises; a value above 1 means the remote path is
  // slower.
  std::printf("RATIO call-vs-tcp %.2f\n", call / raw);
  std::printf("RATIO execds-wire-vs-inproc %.2f\n", wire / local);
  return 0;
}

}  // namespace

// Any std::exception escaping Run is printed to stderr and turns into exit status 1.
int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_broker: %s\n", e.what());
    return 1;
  }
}
