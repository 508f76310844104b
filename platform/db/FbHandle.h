// Owning pointers to Firebird's interfaces. Each kind ends its object the
// way Firebird asks (detach, rollback, free, close) and falls back to a plain
// release when that fails, so no handle outlives its owner whatever state
// the database left it in.
#pragma once

#include <utility>

#include <firebird/Interface.h>

#include "platform/db/FbStatus.h"

template <typename T>
struct FbEnd {
  // Interfaces with no ending call of their own (metadata, builders).
  static bool End(T*, Firebird::CheckStatusWrapper*) { return false; }
};
// A successful ending call releases the interface as well.
template <>
struct FbEnd<Firebird::IAttachment> {
  static bool End(Firebird::IAttachment* p, Firebird::CheckStatusWrapper* s) {
    p->detach(s);
    return !(s->getState() & Firebird::IStatus::STATE_ERRORS);
  }
};
template <>
struct FbEnd<Firebird::ITransaction> {
  static bool End(Firebird::ITransaction* p, Firebird::CheckStatusWrapper* s) {
    p->rollback(s);
    return !(s->getState() & Firebird::IStatus::STATE_ERRORS);
  }
};
template <>
struct FbEnd<Firebird::IStatement> {
  static bool End(Firebird::IStatement* p, Firebird::CheckStatusWrapper* s) {
    p->free(s);
    return !(s->getState() & Firebird::IStatus::STATE_ERRORS);
  }
};
template <>
struct FbEnd<Firebird::IResultSet> {
  static bool End(Firebird::IResultSet* p, Firebird::CheckStatusWrapper* s) {
    p->close(s);
    return !(s->getState() & Firebird::IStatus::STATE_ERRORS);
  }
};
template <>
struct FbEnd<Firebird::IBlob> {
  static bool End(Firebird::IBlob* p, Firebird::CheckStatusWrapper* s) {
    p->cancel(s);
    return !(s->getState() & Firebird::IStatus::STATE_ERRORS);
  }
};

template <typename T>
class FbHandle {
 public:
  FbHandle() = default;
  FbHandle(Firebird::IMaster* master, T* p) : master_(master), p_(p) {}
  FbHandle(FbHandle&& o) noexcept : master_(o.master_), p_(std::exchange(o.p_, nullptr)) {}
  FbHandle& operator=(FbHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      master_ = o.master_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  FbHandle(const FbHandle&) = delete;
  FbHandle& operator=(const FbHandle&) = delete;
  ~FbHandle() { Reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Ends the object the quiet way (rollback, detach...), ignoring failure.
  void Reset() {
    if (!p_) return;
    T* p = std::exchange(p_, nullptr);
    FbStatus status(master_);
    if (!FbEnd<T>::End(p, status.get())) p->release();
  }
  // For ending calls made by the owner (commit, close): on success the
  // interface is gone, so the handle lets go without releasing it.
  T* Release() { return std::exchange(p_, nullptr); }

 private:
  Firebird::IMaster* master_ = nullptr;
  T* p_ = nullptr;
};
