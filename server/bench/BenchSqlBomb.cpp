// A client's SQL bomb against the data object: ExecDS of a packet that
// inflates to 250 MiB of blanks (about 254 KB compressed), one call and
// three at once; then the worst that is still run, a statement of the
// engine's longest length padded with blanks. Each run is a child process
// of its own (bench_sqlbomb --child CALLS BYTES), so its VmHWM is that run's
// peak; the figures are the wall time of the calls, the peak above the
// warmed-up process, and the message each call ended with.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/ComServer.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exception.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"
#include "server/DMPellServer.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TServer.h"
#include "server/Unit_TSingleton.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/SqlBomb.h"

extern char** environ;

namespace {


long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

std::string ErrorText() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return "(no error information)";
  BStr description;
  info->GetDescription(description.Receive());
  return description.Utf8();
}

int Child(int calls, std::uint32_t bytes) {
  TestDatabase db;
  CoInitialize(nullptr);
  auto* server = new ComServer(PellsrvTypeLib, reinterpret_cast<const void*>(&StatusKb));
  Unit_TSingleton_Initialization();
  Unit_TServer_Initialization(*server);
  DMPellServer_Initialization(*server);
  TConnect* connect = TConnect::Create();
  TStringList& params = connect->FConnection.Connection().Params();
  params.Delete(3);  // DataBase, the last of the four
  params.Add("DataBase=" + db.Path());
  std::vector<ComPtr<IDSObj>> objects(calls);
  for (auto& d : objects) {
    OleCheck(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, d.ReceiveVoid()));
    OleCheck(d->SetDBConnection(connect->FConnection.Id()));
  }
  const OleVariant bomb = sql_bomb::Packet("select 1 from rdb$database", bytes);
  OleVariant none = OleVariant::Null();
  {  // warm-up: the engine attached, a statement run
    OleVariant rows;
    OleCheck(objects[0]->ExecDS(CompressVariant(StringToVariant("select 1 from rdb$database")).get(), none.get(),
                                none.get(), none.get(), rows.Receive()));
  }
  const long baseKb = StatusKb("VmHWM:");
  std::vector<std::string> messages(calls);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i)
    threads.emplace_back([&, i] {
      CoInitialize(nullptr);
      OleVariant rows;
      HRESULT hr = objects[i]->ExecDS(bomb.get(), none.get(), none.get(), none.get(), rows.Receive());
      messages[i] = SUCCEEDED(hr) ? "(no error)" : ErrorText();
      CoUninitialize();
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peakKb = StatusKb("VmHWM:");
  std::printf("%u bytes, calls %d: %.3f s, packet %zu bytes, peak %.1f MB above %.1f MB\n",
              static_cast<unsigned>(bytes), calls, seconds,
              static_cast<std::size_t>(bomb.Array()->rgsabound[0].cElements), (peakKb - baseKb) / 1024.0,
              baseKb / 1024.0);
  for (const auto& m : messages) std::printf("  %s\n", m.c_str());
  std::printf("RATIO bomb-seconds-%d-%u %.3f\nRATIO bomb-peak-mb-%d-%u %.1f\n", calls,
              static_cast<unsigned>(bytes), seconds, calls, static_cast<unsigned>(bytes),
              (peakKb - baseKb) / 1024.0);
  std::fflush(stdout);
  objects.clear();
  connect->Destroy();
  // The engine's threads end with the process.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
    return Child(std::atoi(argv[2]), static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  const std::string bomb = std::to_string(250u << 20), longest = std::to_string(kLongestStatement);
  const std::pair<const char*, std::string> runs[] = {{"1", bomb}, {"3", bomb}, {"1", longest}};
  for (const auto& [calls, bytes] : runs) {
    char* args[] = {argv[0], const_cast<char*>("--child"), const_cast<char*>(calls),
                    const_cast<char*>(bytes.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
