/*
 * Holds statement parameters and converts them to and from the nested variant arrays they travel
 * in. UnpackParams creates each parameter before setting its value, so that SetValue can derive a
 * missing data type from the value.
 */
#include "platform/data/Params.h"

#include "platform/com/Exception.h"
#include "platform/data/Conversions.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextRules.h"

namespace {
constexpr const char* kParamNotFound = "Parameter '%s' not found";
}

void TParam::SetValue(OleVariant value) {
  value_ = std::move(value);
  // Only the first value sets the type: a later value of another variant type leaves it unchanged.
  if (dataType_ == ftUnknown) dataType_ = VarTypeToDataType(value_.Type());
}

TParam& TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
  // Parameters are held by pointer, so the reference returned stays valid when later additions
  // grow the vector, until Clear.
  items_.push_back(std::make_unique<TParam>(std::move(name), dataType, paramType));
  return *items_.back();
}

TParam* TParams::FindParam(std::string_view name) {
  for (auto& p : items_)
    if (SameTextAscii(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
  TParam* p = FindParam(name);
  if (!p) throw Exception(conv::Format(kParamNotFound, name));
  return *p;
}

TFieldType VarTypeToDataType(VARTYPE vt) {
  // A reference maps as its target: VT_BYREF | VT_I4 gives ftInteger.
  vt &= static_cast<VARTYPE>(~VT_BYREF);
  // Byte arrays are checked first; every other array is ftVariant.
  if (vt == (VT_ARRAY | VT_UI1)) return ftBlob;
  if (vt & VT_ARRAY) return ftVariant;
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_UI1:
      return ftSmallint;
    case VT_UI2:
      return ftWord;
    case VT_I4:
    case VT_INT:
      return ftInteger;
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
      return ftLargeint;
    case VT_R4:
    case VT_R8:
      return ftFloat;
    case VT_CY:
      return ftCurrency;
    case VT_DECIMAL:
      return ftFMTBcd;
    case VT_DATE:
      return ftDateTime;
    case VT_BSTR:
      return ftWideString;
    case VT_BOOL:
      return ftBoolean;
    case VT_DISPATCH:
      return ftIDispatch;
    case VT_UNKNOWN:
      return ftInterface;
    case VT_VARIANT:
      return ftVariant;
    default:
      return ftUnknown;  // VT_EMPTY, VT_NULL and what no field type matches
  }
}

OleVariant PackParams(const TParams& params) {
  // UnpackParams reads Null as no parameters, so an empty list round-trips.
  if (params.Count() == 0) return OleVariant::Null();
  std::vector<OleVariant> items;
  items.reserve(params.Count());
  for (std::size_t i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    // The name is widened to a BSTR; both enum types travel as 32-bit integers.
    items.push_back(OleVariant::ArrayOf({OleVariant(std::u16string_view(AnsiToWide(p.Name()))), p.Value(),
                                         OleVariant(static_cast<std::int32_t>(p.DataType())),
                                         OleVariant(static_cast<std::int32_t>(p.ParamType()))}));
  }
  return OleVariant::ArrayOf(items);
}

namespace {

OleVariant Resolved(const OleVariant& v) {
  VARIANT resolved;
  VariantInit(&resolved);
  // VariantCopyInd copies through a by-reference variant, so later checks see the referred value.
  HRESULT hr = VariantCopyInd(&resolved, &v.get());
  // Past a null reference, E_INVALIDARG means a value nested too deeply.
  bool nullReference = (v.Type() & VT_BYREF) && !v.get().byref;
  if (hr == E_INVALIDARG && !nullReference) throw EVariantError(kVariantNestingError);
  if (FAILED(hr)) throw EVariantError("Invalid argument");
  return OleVariant::Attach(resolved);
}

// Element `index` of a variant array, read through a reference.
OleVariant Item(const OleVariant& array, LONG index) { return Resolved(array.ArrayItem(index)); }

}  // namespace

void UnpackParams(const OleVariant& packed, TParams& params) {
  OleVariant outer = Resolved(packed);
  if (!outer.IsArray()) return;  // Null, Unassigned and every plain value
  LONG lo = outer.LowBound(), hi = outer.HighBound();
  // The loop reads from index 0, so the bounds must include 0: an array with bounds 1..3 yields
  // nothing.
  if (hi < lo || lo > 0 || hi < 0) return;
  // Element 0 alone decides whether the value is a list at all; after that, a non-array element
  // raises.
  if (!Item(outer, 0).IsArray()) return;
  for (LONG i = 0; i <= hi; ++i) {
    OleVariant inner = Item(outer, i);
    if (!inner.IsArray()) throw EVariantError("Invalid variant type conversion");
    LONG ilo = inner.LowBound(), ihi = inner.HighBound();
    // Indexes 0 and 1, the name and the value, must both exist.
    if (ilo > 0 || ihi < 1) throw EVariantError("Variant or safe array index out of bounds");
    OleVariant name = Item(inner, 0);
    // A BSTR name is narrowed directly; any other name goes through its UTF-8 text.
    std::string nameText = name.Type() == VT_BSTR ? WideToAnsi(name.AsWide()) : Utf8ToAnsi(name.AsUtf8());
    auto dataType = ftUnknown;
    auto paramType = ptUnknown;
    if (ihi >= 2) dataType = static_cast<TFieldType>(Item(inner, 2).AsInt());
    if (ihi >= 3) paramType = static_cast<TParamType>(Item(inner, 3).AsInt());
    // Parameters appended before a raising element stay in the list.
    TParam& p = params.CreateParam(dataType, std::move(nameText), paramType);
    p.SetValue(Item(inner, 1));
  }
}
