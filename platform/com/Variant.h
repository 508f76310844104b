// VARIANT with COM's layout and the standard variant functions.
#pragma once

#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct SAFEARRAY;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        PVOID byref;
      };
    };
    DECIMAL decVal;  // a VT_DECIMAL value fills the whole variant but vt
  };
};
static_assert(sizeof(VARIANT) == 16);

// Deepest nesting of arrays of variants (an array whose elements hold
// arrays, and so on; a VT_BYREF variant pointing at a variant counts as one
// level too) that the variant functions and every decoder of variants
// accept. Copying, converting and decoding recurse once per level, so a
// bound keeps a hostile value from exhausting the stack; no client packs
// more than a few levels. Beyond it VariantCopy, VariantCopyInd,
// VariantChangeType and SafeArrayCopy return E_INVALIDARG.
constexpr unsigned kMaxVariantNesting = 64;
// The error that OleVariant and the decoders raise for such a value.
constexpr const char* kVariantNestingError = "Variant or safe array nested too deeply";

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // Booleans as "True"/"False" instead of "-1"/"0"

void VariantInit(VARIANT* v);
// Frees what the variant owns (string, array, interface reference) and makes
// it VT_EMPTY. A VT_BYREF variant owns nothing.
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings and arrays are copied, interfaces AddRef'ed. `dest` is
// cleared first; dest == src is allowed.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts `src` to `vt` into `dest` (which may be `src`). Errors are COM's:
// DISP_E_TYPEMISMATCH when no conversion exists (Null to anything but Null,
// text that is not a number), DISP_E_OVERFLOW when the value does not fit,
// DISP_E_BADVARTYPE for an unknown type. Numbers are written and read in the
// invariant form ("1.5"); floating point to integer rounds half to even.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags,
                            VARTYPE vt);

// The type's name as the variant layer's errors spell it ("Null", "OleStr",
// "Integer", "Array Byte" and so on).
const char* VarTypeName(VARTYPE vt);
