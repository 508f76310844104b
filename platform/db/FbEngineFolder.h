// The folder the embedded engine takes as its root (FIREBIRD) when the
// database layer points it at the database's folder.
//
// Debian's engine reads its list of character-set modules from its installed
// folder, and that list names the module as $(root)/intl/fbintl: with the
// root moved, the module has to be in the new root as well. The engine then
// registers the module by its real path and looks it up by the path the list
// names, so a symbolic link (to the module, to intl/ or anywhere in the
// root's path) loads the module and still leaves every character set of it
// "not installed": the root must be named by its real path and hold a copy.
#pragma once

#include <string>

namespace fb_engine_folder {

// The module's name inside a root.
inline constexpr const char* kIntlModule = "intl/libfbintl.so";

// Makes `root`/intl/libfbintl.so a copy of `installedModule`, unless it is
// one already (same bytes): made when missing, replaced when it differs (an
// engine update) or is a link. The copy is written beside the target and
// renamed over it, so a process that has the old one loaded keeps it and
// one that loads meanwhile sees either whole. `root` must exist; intl/ is
// made 0755, the file 0644, whatever the umask. Gives an empty string when
// the copy is in place, otherwise the reason it is not.
std::string CopyIntlModule(const std::string& root, const std::string& installedModule);

}  // namespace fb_engine_folder
