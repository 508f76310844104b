// Variants nested to any depth, made and freed without recursion, so that a
// test can hand the runtime a value deeper than anything it may copy.
#pragma once

#include <cstring>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

// VT_ARRAY | VT_VARIANT arrays of one element, `depth` of them one inside
// the other, around the integer 7. Owns the value.
class NestedVariant {
 public:
  explicit NestedVariant(unsigned depth) {
    VariantInit(&v_);
    v_.vt = VT_I4;
    v_.lVal = 7;
    for (unsigned i = 0; i < depth; ++i) {
      SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 1);
      std::memcpy(a->pvData, &v_, sizeof v_);
      VariantInit(&v_);
      v_.vt = VT_ARRAY | VT_VARIANT;
      v_.parray = a;
    }
  }
  ~NestedVariant() { Free(&v_); }
  NestedVariant(const NestedVariant&) = delete;
  NestedVariant& operator=(const NestedVariant&) = delete;

  const VARIANT& get() const { return v_; }

  // Frees a value of any depth one level at a time. The runtime's own
  // clearing recurses, which is safe for what it makes.
  static void Free(VARIANT* v) {
    while (v->vt == (VT_ARRAY | VT_VARIANT) && v->parray && SafeArrayElementCount(v->parray) == 1) {
      SAFEARRAY* a = v->parray;
      std::memcpy(v, a->pvData, sizeof *v);
      VariantInit(static_cast<VARIANT*>(a->pvData));
      SafeArrayDestroy(a);
    }
    VariantClear(v);
  }

  // How many arrays a value has one inside the other.
  static unsigned Depth(const VARIANT& v) {
    unsigned depth = 0;
    for (const VARIANT* at = &v; at->vt == (VT_ARRAY | VT_VARIANT); ++depth)
      at = static_cast<const VARIANT*>(at->parray->pvData);
    return depth;
  }

 private:
  VARIANT v_;
};
