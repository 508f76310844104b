// ThreadSanitizer stops a program when a library that a called_from_lib
// suppression names is unloaded, and Firebird unloads its engine plugin as
// the process ends. A test that runs the engine under ThreadSanitizer keeps
// the engine's libraries mapped once they are loaded.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace pellsrv_test {

inline void PinFirebirdLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("libEngine12.so") != std::string_view::npos ||
            name.find("libfbclient.so") != std::string_view::npos)
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace pellsrv_test
