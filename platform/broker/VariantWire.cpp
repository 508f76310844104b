/*
 * Turns VARIANTs into wire bytes and back, recursing through arrays of variants and referred
 * variants up to kMaxVariantNesting levels. Each value goes as its 16-bit type and then its value:
 * fixed-size types as raw memory, decimals as scale, sign, high 32 and low 64 bits, strings as
 * UTF-16, interfaces as a kind byte and an object id from the IObjectMarshal. Arrays go as a
 * dimension count, a lower bound and count per dimension, then the elements. A by-reference value
 * keeps VT_BYREF in its type; the decoder stores the plain value and reports that type apart.
 */
#include "platform/broker/VariantWire.h"

#include <bit>
#include <limits>
#include <memory>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"

// Arrays of fixed-size elements travel as their memory, which is the wire's
// little-endian order only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr const char* kTruncated = "variant";

// Bytes of one element of a fixed-size type in memory and on the wire; 0 for
// the types that are not fixed-size.
size_t FixedSize(VARTYPE t) {
  // VT_BOOL is the two-byte VARIANT_BOOL; VT_CY and VT_DATE travel as their 8-byte memory.
  switch (t) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

// The least number of wire bytes one element of the type takes: a bound on
// how many elements the bytes left can hold.
size_t MinWireSize(VARTYPE t) {
  // A decimal is 1+1+4+8 = 14 bytes as PutDecimal writes it; a variant is at least its 2-byte
  // type; an object at least its kind byte, as a null one is.
  if (size_t n = FixedSize(t)) return n;
  switch (t) {
    case VT_DECIMAL: return 14;
    case VT_BSTR: return 4;
    case VT_VARIANT: return 2;
    case VT_DISPATCH: case VT_UNKNOWN: return 1;
    default: return 0;
  }
}

// Arrays may hold exactly the types with a nonzero minimum: the fixed-size ones, decimals,
// strings, variants and interfaces.
bool IsElementType(VARTYPE t) { return MinWireSize(t) != 0; }

[[noreturn]] void BadType(VARTYPE vt) {
  throw EBrokerProtocol("unknown variant type " + Hex32(vt));
}

void CheckDepth(unsigned depth) {
  if (depth > kMaxVariantNesting) {
    throw EBrokerProtocol("variant nesting deeper than " + std::to_string(kMaxVariantNesting));
  }
}

void PutDecimal(WireWriter& w, const DECIMAL& d) {
  w.U8(d.scale);
  w.U8(d.sign);
  w.U32(d.Hi32);
  w.U64(d.Lo64);
}

DECIMAL GetDecimal(WireReader& r) {
  DECIMAL d{};
  d.scale = r.U8(kTruncated);
  d.sign = r.U8(kTruncated);
  d.Hi32 = r.U32(kTruncated);
  d.Lo64 = r.U64(kTruncated);
  // The bounds OLE sets for a DECIMAL: scale at most 28 and no sign bit but DECIMAL_NEG, so sign
  // 0x80 passes and 0x01 is refused.
  if (d.scale > 28 || (d.sign & ~DECIMAL_NEG)) throw EBrokerProtocol("bad decimal value");
  return d;
}

void PutObject(WireWriter& w, IUnknown* object, IObjectMarshal* marshal) {
  if (!object) {
    w.U8(kObjectNull);
    return;
  }
  // A null interface needs no connection; a non-null one gets its kind and id from ExportObject.
  if (!marshal) throw EBrokerProtocol("an interface cannot travel without a connection");
  uint8_t kind;
  uint32_t id;
  marshal->ExportObject(object, &kind, &id);
  w.U8(kind);
  w.U32(id);
}

IUnknown* GetObject(WireReader& r, VARTYPE vt, IObjectMarshal* marshal) {
  uint8_t kind = r.U8(kTruncated);
  // A null reference is the kind byte alone, with no id after it.
  if (kind == kObjectNull) return nullptr;
  if (kind != kObjectOfSender && kind != kObjectOfReceiver) {
    throw EBrokerProtocol("bad object reference kind " + std::to_string(kind));
  }
  uint32_t id = r.U32(kTruncated);
  if (!marshal) throw EBrokerProtocol("an interface cannot travel without a connection");
  // The marshal turns the kind and id into an interface for type vt, which becomes the decoded
  // value.
  return marshal->ImportObject(kind, id, vt);
}

void EncodeAt(WireWriter& w, const VARIANT& v, IObjectMarshal* marshal, unsigned depth);

void EncodeArray(WireWriter& w, VARTYPE element, SAFEARRAY* psa, IObjectMarshal* marshal,
                 unsigned depth) {
  // A null array travels as zero dimensions, with no bounds or elements.
  if (!psa) {
    w.U16(0);
    return;
  }
  UINT dims = SafeArrayGetDim(psa);
  if (dims == 0 || dims > kMaxArrayDims) throw EBrokerProtocol("array of " + std::to_string(dims) + " dimensions");
  w.U16(static_cast<uint16_t>(dims));
  for (UINT d = 1; d <= dims; ++d) {
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(psa, d, &lo);
    SafeArrayGetUBound(psa, d, &hi);
    w.U32(static_cast<uint32_t>(lo));
    // The count is hi - lo + 1 taken in 64 bits: lower bound 1 with upper bound 0 gives 0
    // elements.
    w.U32(static_cast<uint32_t>(int64_t(hi) - lo + 1));
  }
  ULONG count = SafeArrayElementCount(psa);
  // An empty array ends after its bounds; its data is never locked.
  if (count == 0) return;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(psa, &data))) throw EBrokerProtocol("array cannot be read");
  // Unlocks the data on every way out, including an exception from an element's encoding.
  struct Unaccess {
    SAFEARRAY* p;
    ~Unaccess() { SafeArrayUnaccessData(p); }
  } unaccess{psa};
  // Fixed-size elements go as one run of raw memory, count times size bytes: three VT_I4 elements
  // are 12 bytes.
  if (size_t size = FixedSize(element)) {
    w.Bytes(data, size_t(count) * size);
    return;
  }
  for (ULONG i = 0; i < count; ++i) {
    switch (element) {
      case VT_DECIMAL: PutDecimal(w, static_cast<DECIMAL*>(data)[i]); break;
      case VT_BSTR: w.Utf16(BStrView(static_cast<BSTR*>(data)[i])); break;
      // A nested variant counts one level deeper, so arrays within variants within arrays stop at
      // kMaxVariantNesting.
      case VT_VARIANT: EncodeAt(w, static_cast<VARIANT*>(data)[i], marshal, depth + 1); break;
      case VT_DISPATCH: case VT_UNKNOWN: PutObject(w, static_cast<IUnknown**>(data)[i], marshal); break;
      default: BadType(element);
    }
  }
}

// The value part of a plain (not by-reference) variant of type vt whose
// contents start at `value` (the variant's union, or what a reference points at).
void EncodeValue(WireWriter& w, VARTYPE vt, const void* value, const VARIANT* whole,
                 IObjectMarshal* marshal, unsigned depth) {
  if (vt & VT_ARRAY) {
    VARTYPE element = vt & VT_TYPEMASK;
    if (!IsElementType(element)) BadType(vt);
    EncodeArray(w, element, *static_cast<SAFEARRAY* const*>(value), marshal, depth);
    return;
  }
  if (size_t size = FixedSize(vt)) {
    w.Bytes(value, size);
    return;
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return;
    case VT_DECIMAL: PutDecimal(w, *static_cast<const DECIMAL*>(value)); return;
    case VT_BSTR: w.Utf16(BStrView(*static_cast<const BSTR*>(value))); return;
    case VT_DISPATCH: case VT_UNKNOWN: PutObject(w, *static_cast<IUnknown* const*>(value), marshal); return;
    case VT_VARIANT:
      // Only behind a reference: the referred variant, one level down.
      if (!whole) BadType(vt);
      EncodeAt(w, *whole, marshal, depth + 1);
      return;
    default: BadType(vt);
  }
}

void EncodeAt(WireWriter& w, const VARIANT& v, IObjectMarshal* marshal, unsigned depth) {
  if (depth > kMaxVariantNesting) {
    throw EBrokerProtocol("variant nesting deeper than " + std::to_string(kMaxVariantNesting));
  }
  w.U16(v.vt);
  if (!(v.vt & VT_BYREF)) {
    // A decimal fills the whole variant but its type.
    const void* value = v.vt == VT_DECIMAL ? static_cast<const void*>(&v.decVal) : &v.llVal;
    EncodeValue(w, v.vt, value, nullptr, marshal, depth);
    return;
  }
  VARTYPE target = v.vt & ~VT_BYREF;
  if (!v.byref) throw EBrokerProtocol("null reference in a variant");
  // A referred variant is written whole, its own type included, one level down; every other target
  // writes only its value, read from where the reference points.
  if (target == VT_VARIANT) {
    EncodeValue(w, VT_VARIANT, nullptr, v.pvarVal, marshal, depth);
  } else if (target == VT_DECIMAL) {
    EncodeValue(w, VT_DECIMAL, v.pdecVal, nullptr, marshal, depth);
  } else {
    EncodeValue(w, target, v.byref, nullptr, marshal, depth);
  }
}

// Frees a half-built array on a failure.
struct ArrayGuard {
  SAFEARRAY* p;
  ~ArrayGuard() {
    // SafeArrayDestroy also frees the elements already decoded: strings, variants and interface
    // references.
    if (p) SafeArrayDestroy(p);
  }
};

void DecodeAt(WireReader& r, VARIANT* out, IObjectMarshal* marshal, VARTYPE* byRefType, unsigned depth);

SAFEARRAY* DecodeArray(WireReader& r, VARTYPE element, IObjectMarshal* marshal, unsigned depth) {
  uint16_t dims = r.U16(kTruncated);
  // Zero dimensions is how EncodeArray sends a null SAFEARRAY, so decoding yields null again.
  if (dims == 0) return nullptr;
  if (dims > kMaxArrayDims) throw EBrokerProtocol("array of " + std::to_string(dims) + " dimensions");
  SAFEARRAYBOUND bounds[kMaxArrayDims];
  // No more elements than the bytes left can carry: a hostile count is
  // refused before anything is allocated.
  const uint64_t most = r.Left() / MinWireSize(element);
  uint64_t total = 1;
  for (uint16_t d = 0; d < dims; ++d) {
    int32_t lo = static_cast<int32_t>(r.U32(kTruncated));
    uint32_t n = r.U32(kTruncated);
    // The upper bound lo + n - 1 must fit a LONG: lo 2147483640 with n 10 reaches 2147483649 and
    // is refused.
    if (n != 0 && int64_t(lo) + int64_t(n) - 1 > std::numeric_limits<int32_t>::max()) {
      throw EBrokerProtocol("array bounds overflow");
    }
    bounds[d].lLbound = lo;
    bounds[d].cElements = n;
    total *= n;
    if (total > most) throw EBrokerProtocol("truncated block: array of more elements than bytes");
  }
  ArrayGuard array{SafeArrayCreate(element, dims, bounds)};
  if (!array.p) throw EBrokerProtocol("array cannot be made");
  // A dimension of zero elements makes an array with no element bytes to read.
  if (total == 0) return std::exchange(array.p, nullptr);
  void* data = array.p->pvData;
  if (size_t size = FixedSize(element)) {
    // total is at most Left() / size here, so total times size neither overflows nor asks for more
    // bytes than remain.
    std::memcpy(data, r.Take(size_t(total) * size, kTruncated), size_t(total) * size);
    return std::exchange(array.p, nullptr);
  }
  // Elements are stored straight into the array's memory, so a failure part way leaves the guard
  // to free those made so far.
  for (uint64_t i = 0; i < total; ++i) {
    switch (element) {
      case VT_DECIMAL: static_cast<DECIMAL*>(data)[i] = GetDecimal(r); break;
      case VT_BSTR: {
        std::u16string s = r.Utf16(kTruncated);
        static_cast<BSTR*>(data)[i] = SysAllocStringView(s);
        break;
      }
      // Passing no byRefType drops an element's by-reference marker; only its plain value is kept.
      case VT_VARIANT: DecodeAt(r, &static_cast<VARIANT*>(data)[i], marshal, nullptr, depth + 1); break;
      case VT_DISPATCH: case VT_UNKNOWN:
        static_cast<IUnknown**>(data)[i] = GetObject(r, element, marshal);
        break;
      default: BadType(element);
    }
  }
  // Ownership passes to the caller; the guard now holds null and frees nothing.
  return std::exchange(array.p, nullptr);
}

void DecodeAt(WireReader& r, VARIANT* out, IObjectMarshal* marshal, VARTYPE* byRefType, unsigned depth);

// Reads a plain value of type vt into the empty variant `out`.
void DecodeValue(WireReader& r, VARTYPE vt, VARIANT* out, IObjectMarshal* marshal, unsigned depth) {
  if (vt & VT_ARRAY) {
    VARTYPE element = vt & VT_TYPEMASK;
    // Any flag besides VT_ARRAY and the element bits, such as VT_VECTOR, is refused.
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsElementType(element)) BadType(vt);
    SAFEARRAY* a = DecodeArray(r, element, marshal, depth);
    out->parray = a;
    out->vt = vt;
    return;
  }
  if (size_t size = FixedSize(vt)) {
    // Fixed-size values land at the start of the union, where llVal begins, the same place
    // EncodeAt reads them from.
    std::memcpy(&out->llVal, r.Take(size, kTruncated), size);
    out->vt = vt;
    return;
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: out->vt = vt; return;
    // A decimal covers the whole variant, its type field included, so vt is set after it is
    // stored.
    case VT_DECIMAL: out->decVal = GetDecimal(r); out->vt = VT_DECIMAL; return;
    case VT_BSTR: {
      std::u16string s = r.Utf16(kTruncated);
      out->bstrVal = SysAllocStringView(s);
      out->vt = VT_BSTR;
      return;
    }
    case VT_DISPATCH: case VT_UNKNOWN:
      out->punkVal = GetObject(r, vt, marshal);
      out->vt = vt;
      return;
    default: BadType(vt);
  }
}

void DecodeAt(WireReader& r, VARIANT* out, IObjectMarshal* marshal, VARTYPE* byRefType, unsigned depth) {
  CheckDepth(depth);
  VARTYPE vt = r.U16(kTruncated);
  if (vt & VT_BYREF) {
    VARTYPE target = vt & ~VT_BYREF;
    // The caller learns the by-reference type while out holds the plain value: a VT_BYREF|VT_I4
    // arrives as a VT_I4 variant.
    if (byRefType) *byRefType = vt;
    if (target == VT_VARIANT) {
      // A referred variant is read whole, its own type included, one level deeper, and its own
      // by-reference type is not reported.
      DecodeAt(r, out, marshal, nullptr, depth + 1);
    } else {
      DecodeValue(r, target, out, marshal, depth);
    }
    return;
  }
  DecodeValue(r, vt, out, marshal, depth);
}

}  // namespace

void EncodeVariant(WireWriter& out, const VARIANT& value, IObjectMarshal* marshal) {
  EncodeAt(out, value, marshal, 0);
}

void DecodeVariant(WireReader& in, VARIANT* out, IObjectMarshal* marshal, VARTYPE* byRefType) {
  // Clearing first frees whatever out held before the new value is decoded.
  VariantClear(out);
  if (byRefType) *byRefType = VT_EMPTY;
  // A failing read leaves `out` untouched: every level stores its value
  // only once it is whole.
  DecodeAt(in, out, marshal, byRefType, 0);
}
