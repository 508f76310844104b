// Where the library tells the operator about its settings (a settings file
// it did not use, and why). The default writes one line to standard error,
// which systemd keeps in the journal of the service that loaded the library;
// a host with a log of its own, or a test, puts its sink in its place.
#pragma once

#include <functional>
#include <string_view>

using TOperatorLogSink = std::function<void(std::string_view line)>;

// Sets the sink; an empty one restores the default. Thread-safe.
void SetOperatorLogSink(TOperatorLogSink sink);
// Hands `line` to the sink. Thread-safe; the sink is called under a lock of
// this unit and must not call back into it.
void LogToOperator(std::string_view line);
