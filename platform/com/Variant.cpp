/*
 * Builds the basic variant operations on VARIANT's 16-byte layout. VariantClear frees what a
 * non-byref variant owns. VariantCopy deep-copies through CopyValue. VariantCopyInd dereferences
 * VT_BYREF sources into a temporary that borrows the referenced data, then copies it through
 * CopyValue. A per-thread counter, raised and lowered by VariantNestingLevel, bounds recursion
 * through byref variants pointing at variants. VarTypeName gives the names used in error text.
 */
#include "platform/com/Variant.h"

#include <cstring>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/VariantNesting.h"

namespace {
// Per thread, because each thread's recursion is separate.
thread_local unsigned nestingLevel = 0;
}

// The increment always happens and the destructor always undoes it, so the count stays balanced
// even when TooDeep causes an early return.
VariantNestingLevel::VariantNestingLevel() : tooDeep_(++nestingLevel > kMaxVariantNesting) {}
VariantNestingLevel::~VariantNestingLevel() { --nestingLevel; }

void VariantInit(VARIANT* v) {
  // Zeroing all 16 bytes also clears decVal and the whole value union.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        // If the array cannot be destroyed, the variant is returned untouched instead of being
        // reset.
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

namespace {

// The copy is built completely before dest is cleared, so on failure dest keeps its old value. The
// bitwise copy carries scalars and decVal over; only owned resources are duplicated.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
  VARIANT copy;
  std::memcpy(&copy, src, sizeof copy);
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      // The string is copied by byte length, so embedded zero characters and odd byte lengths
      // survive.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                           SysStringByteLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  VariantClear(dest);
  std::memcpy(dest, &copy, sizeof copy);
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  return CopyValue(dest, src);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  VARTYPE base = src->vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    if (!src->pvarVal) return E_INVALIDARG;
    // A reference to a variant that is itself a reference goes one level down.
    VariantNestingLevel level;
    if (level.TooDeep()) return E_INVALIDARG;
    VARIANT inner;
    VariantInit(&inner);
    // The inner value is built separately, so dest is cleared only after the copy succeeds.
    HRESULT hr = VariantCopyInd(&inner, src->pvarVal);
    if (FAILED(hr)) return hr;
    VariantClear(dest);
    *dest = inner;
    return S_OK;
  }
  // Pointers are read by width: 32-bit types, including R4 and ERROR, through plVal, and 64-bit
  // types, including R8, CY and DATE, through pllVal.
  if (!src->byref) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  value.vt = base;
  if (base & VT_ARRAY) {
    value.parray = *src->pparray;
  } else {
    switch (base) {
      case VT_I1:
      case VT_UI1:
        value.bVal = *src->pbVal;
        break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL:
        value.iVal = *src->piVal;
        break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_R4:
      case VT_ERROR:
        value.lVal = *src->plVal;
        break;
      case VT_I8:
      case VT_UI8:
      case VT_R8:
      case VT_CY:
      case VT_DATE:
        value.llVal = *src->pllVal;
        break;
      case VT_BSTR:
        value.bstrVal = *src->pbstrVal;
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        value.punkVal = *src->ppunkVal;
        break;
      case VT_DECIMAL:
        // Assigning decVal also overwrites vt with the source DECIMAL's wReserved, so vt is set
        // again.
        value.decVal = *src->pdecVal;
        value.vt = VT_DECIMAL;
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  // `value` borrows the referenced contents; CopyValue makes them our own.
  if (dest == src) {
    // Here dest is the byref source and owns nothing, so it is overwritten without VariantClear.
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = CopyValue(&tmp, &value);
    if (FAILED(hr)) return hr;
    *dest = tmp;
    return S_OK;
  }
  return CopyValue(dest, &value);
}

const char* VarTypeName(VARTYPE vt) {
  if (vt & VT_ARRAY) {
    // Only four element types get their own array name; VT_BYREF is dropped by the mask. For
    // example, 0x2011 gives "Array Byte".
    switch (vt & VT_TYPEMASK) {
      case VT_UI1:
        return "Array Byte";
      case VT_VARIANT:
        return "Array Variant";
      case VT_BSTR:
        return "Array OleStr";
      case VT_I4:
        return "Array Integer";
      default:
        return "Array";
    }
  }
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY:
      return "Empty";
    case VT_NULL:
      return "Null";
    case VT_I2:
      return "Smallint";
    case VT_I4:
      return "Integer";
    case VT_R4:
      return "Single";
    case VT_R8:
      return "Double";
    case VT_CY:
      return "Currency";
    case VT_DATE:
      return "Date";
    case VT_BSTR:
      return "OleStr";
    case VT_DISPATCH:
      return "Dispatch";
    case VT_ERROR:
      return "Error";
    case VT_BOOL:
      return "Boolean";
    case VT_VARIANT:
      return "Variant";
    case VT_UNKNOWN:
      return "Unknown";
    case VT_DECIMAL:
      return "Decimal";
    case VT_I1:
      return "ShortInt";
    case VT_UI1:
      return "Byte";
    case VT_UI2:
      return "Word";
    case VT_UI4:
      return "LongWord";
    case VT_I8:
      return "Int64";
    case VT_UI8:
      return "UInt64";
    case VT_INT:
      return "Int";
    case VT_UINT:
      return "UInt";
    // Unlisted types share the name "Unknown" with VT_UNKNOWN.
    default:
      return "Unknown";
  }
}
