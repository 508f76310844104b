// A script of statements separated by ";" (outside quoted text and
// comments), as schema files are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The statements, each without its ";" and trimmed of blanks; empty ones
// (and ones of comments only) are dropped.
std::vector<std::string> SplitSqlScript(std::string_view script);
