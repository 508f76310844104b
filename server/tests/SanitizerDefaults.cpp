// Sanitizer settings of the library's test programs, for the parts of
// Firebird's engine that run uninstrumented inside them. The sanitizer
// runtimes find these hooks among the program's exported symbols
// (server/CMakeLists.txt exports them).

// The leak checker stops the world and reads each thread's dynamic TLS; the
// engine's libraries leave a stale block there that crashes it ("Tracer
// caught signal 11"). Without TLS as a root the checker can only report
// more, never less.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "use_tls=0";
}

// The engine's own locking is seen only in part by ThreadSanitizer; what it
// reports inside the engine is not this system's. The system's code stays
// fully checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libEngine12.so\n"
         "called_from_lib:libfbclient.so.2\n"
         "deadlock:libEngine12.so\n"
         "race:libEngine12.so\n";
}
