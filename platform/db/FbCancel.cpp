#include "platform/db/FbCancel.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/FbStatus.h"

namespace {

void CancelAttachment(Firebird::IMaster* master, Firebird::IAttachment* attachment, int option) {
  FbStatus status(master);
  // "nothing to cancel" when the operation has just ended: nothing is left
  // pending then, so the failure is of no interest.
  attachment->cancelOperation(status.get(), option);
}

[[noreturn]] void RaiseCancelled(Firebird::IMaster* master) {
  FbStatus status(master);
  const intptr_t cancelled[] = {isc_arg_gds, isc_cancelled, isc_arg_end};
  status.get()->setErrors(cancelled);
  status.Check();
  throw EDatabaseError("", isc_cancelled);  // not reached: Check raises
}

}  // namespace

void FbCheckCancelled(Firebird::IMaster* master) {
  if (master && TCallCancelSlot::CurrentCancelled()) RaiseCancelled(master);
}

FbCancelScope::FbCancelScope(Firebird::IMaster* master, Firebird::IAttachment* attachment) {
  if (!master || !attachment) return;
  operation_.emplace([master, attachment] { CancelAttachment(master, attachment, fb_cancel_raise); });
  if (operation_->Admitted()) return;
  operation_.reset();
  RaiseCancelled(master);
}

FbCancelScope::~FbCancelScope() = default;
