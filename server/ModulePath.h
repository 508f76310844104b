// Where a deliverable finds the files beside itself. Both deliverables
// compile these routines in, so each gets its own file's path.
#pragma once

#include <string>
#include <string_view>

// The long form of a path: absolute, from "/" down, each component as the
// file system stores it. Components that cannot be looked up end the walk
// (see docs/module-path.md for how each case of the original maps here).
std::string LongFormOfPath(std::string_view path);
// The long form of the file of the module (shared object or program) that
// holds this code.
std::string LongModulePath();
