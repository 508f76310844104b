// Opening a Firebird database: the attachment parameters and the two ways
// in (attach to an existing file, create a new one).
#pragma once

#include <string>

#include <firebird/Interface.h>

#include "platform/db/FbHandle.h"

struct FbAttachParams {
  // A plain file path opens the file in this process with the embedded
  // engine; "host:path" reaches the Firebird server on host.
  std::string database;
  std::string user;
  std::string password;
  int dialect = 3;
};

enum class FbOpenMode { Attach, Create };

// Character set NONE: text reaches the database as the bytes it is, and
// comes back the same. Raises EDatabaseError with Firebird's text.
FbHandle<Firebird::IAttachment> FbOpenDatabase(Firebird::IMaster* master,
                                               const FbAttachParams& params, FbOpenMode mode);

// Whether `database` names a file for the embedded engine rather than a
// server ("host:path", "host/port:path", "inet://..." and the like).
bool IsEmbeddedDatabasePath(const std::string& database);
