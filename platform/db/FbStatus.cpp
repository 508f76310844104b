#include "platform/db/FbStatus.h"

#include <string>

#include "platform/db/DatabaseError.h"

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
  wrapper_.init();
  throw EDatabaseError(std::move(text), code);
}
