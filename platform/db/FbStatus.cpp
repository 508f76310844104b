#include "platform/db/FbStatus.h"

#include <string>

#include "platform/db/DatabaseError.h"
#include "platform/db/FbClient.h"

namespace {

// Whether the engine reports a character set or collation it has no module
// for, anywhere in the chain of errors.
bool NamesMissingCharset(const intptr_t* errors) {
  for (int i = 0; errors && i < 256 && errors[i] != isc_arg_end; i += 2) {
    if (errors[i] == isc_arg_gds &&
        (errors[i + 1] == isc_charset_not_installed || errors[i + 1] == isc_collation_not_installed))
      return true;
    if (errors[i] == isc_arg_cstring) ++i;  // length, then the text
  }
  return false;
}

}  // namespace

FbStatus::FbStatus(Firebird::IMaster* master)
    : master_(master), status_(master->getStatus()), wrapper_(status_) {}

std::string FbStatus::Text() {
  char buffer[2048];
  master_->getUtilInterface()->formatStatus(buffer, sizeof buffer, &wrapper_);
  return buffer;
}

void FbStatus::Check() {
  if (!Failed()) return;
  const intptr_t* errors = wrapper_.getErrors();
  intptr_t code = (errors && errors[0] == isc_arg_gds) ? errors[1] : 0;
  std::string text = Text();
  if (NamesMissingCharset(errors)) {
    std::string note = FbClient::EngineNote();
    if (!note.empty()) text += "\n" + note;
  }
  wrapper_.init();
  throw EDatabaseError(std::move(text), code);
}
