/*
 * Manages a VARIANT's contents by value: every constructor starts from VariantInit, copies go
 * through VariantCopy, and the destructor's VariantClear frees whatever the variant holds. Moves
 * and Attach/Detach hand over contents and leave the source VT_EMPTY, so nothing is freed twice.
 * The As* readers convert a temporary copy with VariantChangeType and read its field, turning
 * failure codes into EVariantError through RaiseConversion. Array helpers build or read
 * one-dimensional SAFEARRAYs owned by the variant.
 */
#include "platform/com/OleVariant.h"

#include <cstring>

namespace {

// VariantCopy fails for memory, or (E_INVALIDARG) for a value nested
// deeper than kMaxVariantNesting.
void CheckCopy(HRESULT hr) {
  // E_INVALIDARG is taken to mean the value is nested too deeply; every other failing code becomes
  // std::bad_alloc.
  if (SUCCEEDED(hr)) return;
  if (hr == E_INVALIDARG) throw EVariantError(kVariantNestingError);
  throw std::bad_alloc();
}

// Maps a conversion failure to an exception: overflow and unconvertible types get messages that
// name both types, memory failure becomes std::bad_alloc, E_INVALIDARG the nesting message.
[[noreturn]] void RaiseConversion(HRESULT hr, VARTYPE from, VARTYPE to) {
  std::string f = VarTypeName(from), t = VarTypeName(to);
  if (hr == DISP_E_OVERFLOW)
    throw EVariantError("Arithmetic overflow converting variant of type (" + f + ") into type (" + t + ")");
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (hr == E_INVALIDARG) throw EVariantError(kVariantNestingError);
  throw EVariantError("Could not convert variant of type (" + f + ") into type (" + t + ")");
}

OleVariant Converted(const VARIANT& v, VARTYPE to) {
  OleVariant out;
  // VARIANT_ALPHABOOL makes booleans convert to and from the words "True" and "False" instead of
  // numbers.
  HRESULT hr = VariantChangeType(out.ptr(), &v, VARIANT_ALPHABOOL, to);
  if (FAILED(hr)) {
    VARTYPE from = v.vt;
    // For a by-reference variant holding a variant, the message names the inner value's type, so a
    // VT_BYREF|VT_VARIANT holding VT_NULL reports Null.
    if ((from & VT_BYREF) && (from & ~VT_BYREF) == VT_VARIANT && v.pvarVal) from = v.pvarVal->vt;
    RaiseConversion(hr, from & ~VT_BYREF, to);
  }
  return out;
}

}  // namespace

OleVariant::OleVariant(const OleVariant& o) {
  // VariantCopy clears its destination first, so the destination must be initialised; if the copy
  // throws, no destructor runs, and v_ has to hold nothing that needs freeing.
  VariantInit(&v_);
  CheckCopy(VariantCopy(&v_, &o.v_));
}

OleVariant::OleVariant(OleVariant&& o) noexcept {
  // The source is reset to VT_EMPTY so that its destructor frees nothing now owned here.
  v_ = o.v_;
  VariantInit(&o.v_);
}

OleVariant::OleVariant(const VARIANT& v) {
  VariantInit(&v_);
  CheckCopy(VariantCopy(&v_, &v));
}

OleVariant& OleVariant::operator=(const OleVariant& o) {
  if (this != &o) {
    // Copying first means a failing copy throws before the old contents are cleared, leaving *this
    // unchanged.
    OleVariant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

OleVariant& OleVariant::operator=(OleVariant&& o) noexcept {
  if (this != &o) {
    // The old contents are freed before being overwritten by the taken value.
    VariantClear(&v_);
    v_ = o.v_;
    VariantInit(&o.v_);
  }
  return *this;
}

OleVariant::OleVariant(bool b) {
  VariantInit(&v_);
  v_.vt = VT_BOOL;
  v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

OleVariant::OleVariant(std::int32_t i) {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = i;
}

OleVariant::OleVariant(std::int64_t i) {
  VariantInit(&v_);
  v_.vt = VT_I8;
  v_.llVal = i;
}

OleVariant::OleVariant(double d) {
  VariantInit(&v_);
  v_.vt = VT_R8;
  v_.dblVal = d;
}

OleVariant::OleVariant(std::u16string_view text) {
  VariantInit(&v_);
  // The BSTR holds the view's characters, so embedded null characters are kept.
  BSTR b = SysAllocStringView(text);
  if (!b) throw std::bad_alloc();
  v_.vt = VT_BSTR;
  v_.bstrVal = b;
}

OleVariant::OleVariant(IDispatch* d) {
  VariantInit(&v_);
  v_.vt = VT_DISPATCH;
  v_.pdispVal = d;
  // The variant holds its own reference, which VariantClear releases on destruction.
  if (d) d->AddRef();
}

OleVariant::OleVariant(IUnknown* u) {
  VariantInit(&v_);
  v_.vt = VT_UNKNOWN;
  v_.punkVal = u;
  if (u) u->AddRef();
}

OleVariant OleVariant::Null() {
  OleVariant v;
  v.v_.vt = VT_NULL;
  return v;
}

OleVariant OleVariant::FromUtf8(std::string_view text) { return OleVariant(Utf8ToUtf16(text)); }

OleVariant OleVariant::FromError(SCODE code) {
  OleVariant v;
  v.v_.vt = VT_ERROR;
  v.v_.scode = code;
  return v;
}

// Copies the VARIANT bit for bit and reinitialises the source, so ownership moves without a deep
// copy.
OleVariant OleVariant::Attach(VARIANT& v) {
  OleVariant out;
  out.v_ = v;
  VariantInit(&v);
  return out;
}

OleVariant OleVariant::AttachArray(SAFEARRAY* array) {
  OleVariant out;
  // A null array gives an Unassigned variant rather than an array.
  if (!array) return out;
  VARTYPE vt;
  // The element type recorded in the array decides the variant's type, e.g. VT_UI1 elements give
  // VT_ARRAY|VT_UI1.
  SafeArrayGetVartype(array, &vt);
  out.v_.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  out.v_.parray = array;
  return out;
}

OleVariant OleVariant::ArrayOf(const std::vector<OleVariant>& items) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
  if (!psa) throw EVariantError("Error creating variant or safe array");
  // The variant owns the array before any element is copied, so an exception from a failing copy
  // frees the array through out's destructor.
  OleVariant out = AttachArray(psa);
  auto* data = static_cast<VARIANT*>(psa->pvData);
  for (std::size_t i = 0; i < items.size(); ++i)
    CheckCopy(VariantCopy(&data[i], &items[i].v_));
  return out;
}

OleVariant OleVariant::ByteArray(const void* bytes, std::size_t count) {
  // Counts beyond what ULONG can hold are rejected before the cast would cut them short.
  if (count > 0xFFFFFFFFu) throw EVariantError("Error creating variant or safe array");
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (!psa) throw EVariantError("Error creating variant or safe array");
  // memcpy is skipped for an empty array.
  if (count) std::memcpy(psa->pvData, bytes, count);
  return AttachArray(psa);
}

// Each reader converts into a temporary that is cleared when it goes out of scope; only the
// extracted field leaves it.
std::int32_t OleVariant::AsInt() const { return Converted(v_, VT_I4).v_.lVal; }
std::int64_t OleVariant::AsInt64() const { return Converted(v_, VT_I8).v_.llVal; }
double OleVariant::AsDouble() const { return Converted(v_, VT_R8).v_.dblVal; }
bool OleVariant::AsBool() const { return Converted(v_, VT_BOOL).v_.boolVal != VARIANT_FALSE; }
std::u16string OleVariant::AsWide() const {
  OleVariant s = Converted(v_, VT_BSTR);
  // The text is copied out before the temporary BSTR is freed.
  return std::u16string(BStrView(s.v_.bstrVal));
}
std::string OleVariant::AsUtf8() const { return Utf16ToUtf8(AsWide()); }

ComPtr<IDispatch> OleVariant::AsDispatch() const {
  OleVariant d = Converted(v_, VT_DISPATCH);
  return ComPtr<IDispatch>(d.v_.pdispVal);
}

LONG OleVariant::LowBound(UINT dim) const {
  LONG b = 0;
  // Dimensions count from 1; a variant that is no array or a dimension out of range raises
  // "Invalid argument".
  if (FAILED(SafeArrayGetLBound(Array(), dim, &b))) throw EVariantError("Invalid argument");
  return b;
}

LONG OleVariant::HighBound(UINT dim) const {
  LONG b = 0;
  if (FAILED(SafeArrayGetUBound(Array(), dim, &b))) throw EVariantError("Invalid argument");
  return b;
}

OleVariant OleVariant::ArrayItem(LONG index) const {
  SAFEARRAY* psa = Array();
  // Only one-dimensional arrays are read; a non-array variant gives a null psa and the same error.
  if (!psa || psa->cDims != 1) throw EVariantError("Invalid argument");
  VARTYPE vt;
  SafeArrayGetVartype(psa, &vt);
  void* element;
  if (FAILED(SafeArrayPtrOfIndex(psa, &index, &element))) throw EVariantError("Variant or safe array index out of bounds");
  OleVariant out;
  // VT_VARIANT elements are deep-copied as they are.
  if (vt == VT_VARIANT) return OleVariant(*static_cast<VARIANT*>(element));
  VARIANT ref;
  VariantInit(&ref);
  // Other elements are wrapped as a by-reference variant pointing into the array, and
  // VariantCopyInd copies the value it points to, so an element of a VT_I4 array comes back as a
  // VT_I4 variant.
  ref.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  ref.byref = element;
  CheckCopy(VariantCopyInd(out.ptr(), &ref));
  return out;
}

VARIANT OleVariant::Detach() {
  // The caller becomes responsible for clearing the returned VARIANT.
  VARIANT v = v_;
  VariantInit(&v_);
  return v;
}
