/*
 * Implements COM's SAFEARRAY functions on heap memory. Each descriptor is one calloc'd block: a
 * 16-byte prefix holding the element type, then the SAFEARRAY with room for cDims bounds. The
 * element data lives in a separate buffer. The element type sets the FADF_ flags, and those flags
 * alone decide whether elements are freed and copied deeply (BSTRs, interfaces, variants) or
 * copied as raw bytes. A nonzero lock count makes destroying, putting and resizing fail with
 * DISP_E_ARRAYISLOCKED.
 */
#include "platform/com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/BStr.h"
#include "platform/com/VariantNesting.h"

namespace {

// The element type sits in a prefix before the descriptor, as FADF_HAVEVARTYPE implies.
struct Prefix {
  VARTYPE vt;
  // Padding keeps the prefix at 16 bytes, so the SAFEARRAY after it stays as aligned as the
  // calloc'd block.
  std::uint8_t pad[14];
};
static_assert(sizeof(Prefix) == 16);

// Only valid for descriptors made by AllocateDescriptor, since it steps back into that block's
// prefix.
Prefix* PrefixOf(SAFEARRAY* psa) {
  return reinterpret_cast<Prefix*>(reinterpret_cast<unsigned char*>(psa) - sizeof(Prefix));
}

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      // A zero size marks an unsupported type, and SafeArrayCreate refuses it.
      return 0;
  }
}

// The flags set here are what ReleaseElements, CopyElement and SafeArrayCopy test; they never look
// at the element type itself.
USHORT FeaturesOf(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= FADF_BSTR;
  if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
  if (vt == VT_VARIANT) f |= FADF_VARIANT;
  return f;
}

// Bound of dimension d (1-based, in creation order).
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, UINT d) { return psa->rgsabound[psa->cDims - d]; }

// With cDims of 1 no extra bound is added, because SAFEARRAY already holds one. The block is
// zeroed, so cLocks and pvData start at 0 and null.
SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT cDims) {
  std::size_t size = sizeof(Prefix) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<unsigned char*>(std::calloc(1, size));
  if (!block) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
  PrefixOf(psa)->vt = vt;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = ElementSize(vt);
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(PrefixOf(psa)); }

// Total bytes of the data, or false on overflow.
bool DataBytes(SAFEARRAY* psa, std::size_t& bytes) {
  std::size_t n = psa->cbElements;
  for (UINT d = 0; d < psa->cDims; ++d) {
    std::size_t c = psa->rgsabound[d].cElements;
    // The test checks before each multiply. For example, 8-byte elements with counts 3 and 4 give
    // 96 bytes, and any product past SIZE_MAX returns false instead of wrapping.
    if (c != 0 && n > SIZE_MAX / c) return false;
    n *= c;
  }
  bytes = n;
  return true;
}

// Releases elements in the range [from, to). Each freed pointer is set to null and each variant is
// left cleared, so releasing the same slot again does nothing.
void ReleaseElements(SAFEARRAY* psa, void* data, ULONG from, ULONG to) {
  if (!(psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))) return;
  auto* base = static_cast<unsigned char*>(data);
  for (ULONG i = from; i < to; ++i) {
    void* e = base + std::size_t{i} * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(e));
      *static_cast<BSTR*>(e) = nullptr;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      if (auto* u = *static_cast<IUnknown**>(e)) u->Release();
      *static_cast<IUnknown**>(e) = nullptr;
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(e));
    }
  }
}

// Deep-copies one element into zeroed or released storage.
HRESULT CopyElement(SAFEARRAY* psa, const void* from, void* to) {
  if (psa->fFeatures & FADF_BSTR) {
    BSTR s = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (s) {
      // Copying by byte length keeps embedded nulls and odd byte counts. A null BSTR copies as
      // null.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* u = *static_cast<IUnknown* const*>(from);
    if (u) u->AddRef();
    *static_cast<IUnknown**>(to) = u;
  } else if (psa->fFeatures & FADF_VARIANT) {
    // The destination is made an empty variant before VariantCopy clears and fills it.
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, psa->cbElements);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
  // Rejects zero or too many dimensions, null bounds and element types that ElementSize does not
  // know.
  if (cDims == 0 || cDims > 0xFFFF || !bounds || ElementSize(vt) == 0) return nullptr;
  SAFEARRAY* psa = AllocateDescriptor(vt, cDims);
  if (!psa) return nullptr;
  // Reverses the order as COM does: bounds[0] becomes the descriptor's last stored bound.
  for (UINT d = 1; d <= cDims; ++d) Bound(psa, d) = bounds[d - 1];
  std::size_t bytes;
  if (!DataBytes(psa, bytes)) {
    FreeDescriptor(psa);
    return nullptr;
  }
  // Asks for at least one byte, so an array with no elements still gets a non-null pvData. A null
  // result therefore always means out of memory.
  psa->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!psa->pvData) {
    FreeDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

ULONG SafeArrayElementCount(SAFEARRAY* psa) {
  if (!psa) return 0;
  std::size_t n = 1;
  for (UINT d = 0; d < psa->cDims; ++d) n *= psa->rgsabound[d].cElements;
  return static_cast<ULONG>(n);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // A locked array keeps its data, and SafeArrayDestroy passes this error on without freeing the
  // descriptor.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData) {
    ReleaseElements(psa, psa->pvData, 0, SafeArrayElementCount(psa));
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  // Unlike SafeArrayDestroyData, a null array counts as success here.
  if (!psa) return S_OK;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return S_OK;
  VariantNestingLevel level;
  if (level.TooDeep()) return E_INVALIDARG;
  // The copy is built from the stored element type, so it gets the same flags and element size as
  // the source.
  VARTYPE vt = PrefixOf(psa)->vt;
  SAFEARRAY* copy = AllocateDescriptor(vt, psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  std::size_t bytes = 0;
  DataBytes(copy, bytes);
  copy->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!copy->pvData) {
    FreeDescriptor(copy);
    return E_OUTOFMEMORY;
  }
  ULONG n = SafeArrayElementCount(psa);
  auto* from = static_cast<unsigned char*>(psa->pvData);
  auto* to = static_cast<unsigned char*>(copy->pvData);
  // Arrays of plain values are copied in one memcpy. Owning types are copied one element at a
  // time.
  if (!(psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))) {
    if (bytes) std::memcpy(to, from, bytes);
  } else {
    for (ULONG i = 0; i < n; ++i) {
      HRESULT hr = CopyElement(psa, from + std::size_t{i} * psa->cbElements,
                               to + std::size_t{i} * psa->cbElements);
      if (FAILED(hr)) {
        // Slots not yet filled are still zero from calloc, so destroying the partial copy releases
        // only the elements already copied.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  }
  *out = copy;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = PrefixOf(psa)->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* lowerBound) {
  if (!psa || !lowerBound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *lowerBound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* upperBound) {
  if (!psa || !upperBound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  *upperBound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // cLocks is capped at 0xFFFF even though the field is a ULONG.
  if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *data = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element) {
  if (!psa || !indices || !element) return E_INVALIDARG;
  std::size_t offset = 0;
  std::size_t stride = 1;
  for (UINT d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bound(psa, d);
    // Dimension 1 varies fastest. For example, with bounds {3 from 0} and {4 from 1}, indices {2,
    // 3} give offset 2 + 2*3 = 8, which is 8 elements into the data.
    LONGLONG rel = static_cast<LONGLONG>(indices[d - 1]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<LONGLONG>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<std::size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *element = static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  void* e;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &e);
  if (FAILED(hr)) return hr;
  // The caller's storage is overwritten without being released first, so it must hold nothing that
  // needs freeing.
  return CopyElement(psa, e, value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value) {
  void* e;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &e);
  if (FAILED(hr)) return hr;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // The scratch buffer is zeroed and sized and aligned for a VARIANT, which is as large as any
  // element type ElementSize accepts.
  alignas(VARIANT) unsigned char scratch[sizeof(VARIANT)] = {};
  // A BSTR or interface element is given as the pointer itself, as COM has it.
  const void* source = value;
  if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) source = &value;
  // The new value is copied before the old element is freed. A failed copy therefore leaves the
  // array unchanged, and putting an element's own BSTR back still works.
  hr = CopyElement(psa, source, scratch);
  if (FAILED(hr)) return hr;
  // Turns the element pointer back into a flat index so ReleaseElements can free just that one
  // slot.
  auto index = static_cast<ULONG>(
      (static_cast<unsigned char*>(e) - static_cast<unsigned char*>(psa->pvData)) / psa->cbElements);
  ReleaseElements(psa, psa->pvData, index, index + 1);
  std::memcpy(e, scratch, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* newBound) {
  if (!psa || !newBound) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ULONG oldCount = SafeArrayElementCount(psa);
  // Only the bound stored first is changed; it belongs to the slowest-varying dimension. For
  // example, 3x4 elements resized to 3x2 keeps elements 0..5 and releases 6..11.
  SAFEARRAYBOUND old = psa->rgsabound[0];
  psa->rgsabound[0] = *newBound;
  std::size_t bytes;
  if (!DataBytes(psa, bytes)) {
    psa->rgsabound[0] = old;
    return E_OUTOFMEMORY;
  }
  ULONG newCount = SafeArrayElementCount(psa);
  if (newCount < oldCount) ReleaseElements(psa, psa->pvData, newCount, oldCount);
  // As in SafeArrayCreate, at least one byte is requested, so the buffer stays non-null when the
  // count reaches zero.
  void* data = std::realloc(psa->pvData, bytes ? bytes : 1);
  if (!data) {
    psa->rgsabound[0] = old;
    return E_OUTOFMEMORY;
  }
  psa->pvData = data;
  // Slots added by growing are zeroed, so later puts and releases treat them as empty.
  if (newCount > oldCount)
    std::memset(static_cast<unsigned char*>(data) + std::size_t{oldCount} * psa->cbElements, 0,
                std::size_t{newCount - oldCount} * psa->cbElements);
  return S_OK;
}
