// The file of a loaded module, found from any address inside it (what
// GetModuleFileName does for a module handle). Server libraries find their
// own path this way for registration; the program gets /proc/self/exe.
#pragma once

#include <string>
#include <string_view>

// The long form of a path: absolute (from the working folder when relative),
// "." and ".." and doubled separators taken out, each component as stored.
// Linux has no short names and matches names exactly, so nothing else changes.
std::string LongPathForm(std::string_view path);

// The long form of the file of the module that holds `address` (a function
// or object of that module); empty when the address belongs to no module.
std::string ModuleFileName(const void* address);
