// The Firebird client library, loaded when a connection first needs it, so
// that a missing library is the error of that connection's first statement
// and not of the program's start.
#pragma once

#include <string>

#include <firebird/Interface.h>

class FbClient {
 public:
  // The master interface of the client library at `libraryPath` (a file
  // name the dynamic loader resolves, or a path). Loads the library on the
  // first call for that name; a failed load raises EDatabaseError and the
  // next call tries again. Thread-safe. The library stays loaded for the
  // rest of the process: Firebird keeps threads and exit handlers of its own.
  //
  // The embedded engine reads its settings once, when the process first
  // uses it. So before the first load, when the environment does not name a
  // Firebird folder (FIREBIRD) and `engineConfigFolder` holds a
  // firebird.conf, FIREBIRD is set to that folder: the database's own
  // settings (ServerMode = SuperClassic, so that several processes may open
  // the file) then hold for the whole process.
  //
  // The engine's root then also needs a copy of the engine's character-set
  // module (FbEngineFolder.h): made there, from the installed engine's
  // folder, on that first load.
  static Firebird::IMaster* Master(const std::string& libraryPath,
                                   const std::string& engineConfigFolder = {});

  // Why the engine's character-set module is missing from the root the
  // process runs the engine with, and what to do; empty when it is in
  // place (or the first load has not happened). Errors of character sets
  // that are "not installed" carry it.
  static std::string EngineNote();
};
