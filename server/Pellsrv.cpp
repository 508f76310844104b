// Pellsrv.so: the library's start-up and end, and its exports. Loading runs
// the units' start-up steps in order (the COM server object first), unloading
// their end steps in reverse.
#include "platform/com/ComServer.h"
#include "platform/com/VersionInfo.h"
#include "server/DMPellServer.h"
#include "server/Pellsrv_TLB.h"
#include "server/Unit_TServer.h"
#include "server/Unit_TSingleton.h"

namespace {

ComServer* TheServer = nullptr;

inline constexpr VersionString PellsrvVersionStrings[] = {
    {"CompanyName", ""},     {"FileDescription", ""}, {"FileVersion", "1.1.1.0"},
    {"InternalName", ""},    {"LegalCopyright", ""},  {"LegalTrademarks", ""},
    {"OriginalFilename", ""}, {"ProductName", ""},    {"ProductVersion", "1.0.0.0"},
    {"Comments", ""},
};
inline constexpr ModuleVersionInfo PellsrvVersion = {
    {1, 1, 1, 0}, {1, 1, 1, 0}, 0x0804, 936, PellsrvVersionStrings, std::size(PellsrvVersionStrings)};

__attribute__((constructor)) void PellsrvLoad() {
  try {
    TheServer = new ComServer(PellsrvTypeLib, reinterpret_cast<const void*>(&PellsrvLoad));
    Unit_TSingleton_Initialization();
    Unit_TServer_Initialization(*TheServer);
    DMPellServer_Initialization(*TheServer);
  } catch (...) {
    // Nothing may leave a library's start-up: without its server object the
    // library answers as one with no classes. The factories die with it.
    ServerFactory = nullptr;
    DSObjFactory = nullptr;
    delete TheServer;
    TheServer = nullptr;
  }
}

__attribute__((destructor)) void PellsrvUnload() {
  DMPellServer_Finalization();
  Unit_TServer_Finalization();
  Unit_TSingleton_Finalization();
  delete TheServer;
  TheServer = nullptr;
}

}  // namespace

QUARV_COM_SERVER_EXPORTS(TheServer)
QUARV_EXPORT_TYPELIB(PellsrvTypeLib)
QUARV_EXPORT_VERSION_INFO(PellsrvVersion)
