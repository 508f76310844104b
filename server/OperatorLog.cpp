#include "server/OperatorLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex gSinkLock;
// GUARDED_BY(gSinkLock). A plain pointer, so that no static destructor runs
// behind a late caller at process exit.
TOperatorLogSink* gSink = nullptr;

}  // namespace

void SetOperatorLogSink(TOperatorLogSink sink) {
  std::lock_guard<std::mutex> hold(gSinkLock);
  delete gSink;
  gSink = sink ? new TOperatorLogSink(std::move(sink)) : nullptr;
}

void LogToOperator(std::string_view line) {
  std::lock_guard<std::mutex> hold(gSinkLock);
  if (gSink) {
    (*gSink)(line);
    return;
  }
  std::string text = "Pellsrv: " + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}
