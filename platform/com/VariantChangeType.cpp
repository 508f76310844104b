// VariantChangeType: every scalar conversion goes through one intermediate
// number, so each pair of types needs no code of its own.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// The largest 96-bit mantissa a DECIMAL can hold.
constexpr u128 kDecimalMax = (u128{1} << 96) - 1;

// 10^n, exact in 128 bits for n up to 38.
u128 Pow10(int n) {
  u128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The value of a scalar variant, in one of three exact-enough forms.
struct Number {
  // Kind picks which field holds the value: integer for Integer, real for Real, and mantissa,
  // scale and negative for Decimal.
  enum class Kind { Integer, Real, Decimal } kind = Kind::Integer;
  i128 integer = 0;     // Kind::Integer
  double real = 0;      // Kind::Real
  u128 mantissa = 0;    // Kind::Decimal: |value| * 10^scale
  int scale = 0;
  bool negative = false;
};

Number FromInteger(i128 v) {
  Number n;
  n.integer = v;
  return n;
}
Number FromReal(double v) {
  Number n;
  n.kind = Number::Kind::Real;
  n.real = v;
  return n;
}
Number FromDecimal(u128 mantissa, int scale, bool negative) {
  Number n;
  n.kind = Number::Kind::Decimal;
  n.mantissa = mantissa;
  n.scale = scale;
  // Negative zero is normalised to plain zero.
  n.negative = negative && mantissa != 0;
  return n;
}

// Divides by 10^scale with ties to even.
u128 RoundDiv(u128 m, int scale) {
  if (scale <= 0) return m;
  u128 d = Pow10(scale);
  u128 q = m / d, r = m % d;
  // Ties go to the even quotient: 25 with scale 1 gives 2, and 35 gives 4.
  if (r * 2 > d || (r * 2 == d && (q & 1))) ++q;
  return q;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Integer:
      return static_cast<double>(n.integer);
    case Number::Kind::Real:
      return n.real;
    case Number::Kind::Decimal: {
      // The division is done in long double to round once when narrowing to double.
      long double v = static_cast<long double>(n.mantissa) / static_cast<long double>(Pow10(n.scale));
      return static_cast<double>(n.negative ? -v : v);
    }
  }
  return 0;
}

// Rounds to an integer, ties to even. False when it cannot be represented.
bool ToInteger(const Number& n, i128& out) {
  switch (n.kind) {
    case Number::Kind::Integer:
      out = n.integer;
      return true;
    case Number::Kind::Real: {
      // Non-finite values and magnitudes above 1.8e19 are refused, which keeps the i128 cast
      // defined. Callers report that refusal as DISP_E_OVERFLOW.
      if (!std::isfinite(n.real) || std::fabs(n.real) > 1.8e19) return false;
      // nearbyint in the default rounding mode rounds half to even: 2.5 gives 2.
      out = static_cast<i128>(std::nearbyint(n.real));
      return true;
    }
    case Number::Kind::Decimal: {
      // A Decimal is never refused here: 12.5 (mantissa 125, scale 1) rounds to 12.
      u128 q = RoundDiv(n.mantissa, n.scale);
      out = n.negative ? -static_cast<i128>(q) : static_cast<i128>(q);
      return true;
    }
  }
  return false;
}

// Parses invariant number text: blanks around, sign, digits, a point, an
// exponent. Text without point and exponent stays an exact integer.
bool ParseNumber(std::u16string_view text, Number& out) {
  std::string s;
  for (char16_t c : text) {
    // Only ASCII text can be a number.
    if (c > 0x7F) return false;
    s.push_back(static_cast<char>(c));
  }
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  std::size_t e = s.find_last_not_of(" \t\r\n");
  s = s.substr(b, e - b + 1);
  std::size_t i = 0;
  bool negative = false;
  // After trimming s is non-empty, so reading s[0] is valid.
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  std::size_t digitsStart = i;
  u128 mantissa = 0;
  int scale = 0;
  bool any = false, point = false, exact = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // Once another digit would pass kDecimalMax, digits stop being accumulated and the text is
      // re-parsed by strtod below.
      if (mantissa > kDecimalMax / 10) {
        exact = false;
      } else {
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (point) ++scale;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  // Worked cases: "42" becomes Integer 42, "-12.50" becomes Decimal with mantissa 1250, scale 2
  // and negative set, and "1e3" stops at 'e' and falls through.
  if (i == s.size() && exact && scale <= 28) {
    if (!point) {
      out = FromInteger(negative ? -static_cast<i128>(mantissa) : static_cast<i128>(mantissa));
    } else {
      out = FromDecimal(mantissa, scale, negative);
    }
    return true;
  }
  // Exponent or too many digits: floating point.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str() + (digitsStart > 0 ? 0 : 0), &end);
  // strtod must use up the whole trimmed text, or the text is not a number.
  if (end != s.c_str() + s.size()) return false;
  // Overflow to infinity fails; underflow toward zero is accepted.
  if (errno == ERANGE && std::isinf(v)) return false;
  out = FromReal(v);
  return true;
}

// Days from 1899-12-30 to a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The result counts days with 0 = 1899-12-30 (the DATE epoch). The 719468 offset moves the
  // internal origin to 1970-01-01, and 25569 is that date's DATE value. Example: 1900-01-01 gives
  // 2.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468 + 25569;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  // This inverts DaysFromCivil: 0 gives 1899-12-30.
  z += 719468 - 25569;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

std::string DateToText(DATE date) {
  double days = std::trunc(date);
  // The time of day is the absolute fraction, so -1.25 means day -1 at 06:00.
  double frac = std::fabs(date - days);
  long long seconds = std::llround(frac * 86400.0);
  long long day = static_cast<long long>(days);
  // Rounding can reach a full day: 0.9999999 rounds to 86400 seconds and moves to the next day in
  // the direction of the sign.
  if (seconds >= 86400) {
    seconds -= 86400;
    day += date < 0 ? -1 : 1;
  }
  char text[48];
  long long y;
  unsigned m, d;
  CivilFromDays(day, y, m, d);
  int h = static_cast<int>(seconds / 3600), n = static_cast<int>(seconds / 60 % 60),
      s = static_cast<int>(seconds % 60);
  // Day 0 with a time prints only the time, and a date with no time prints only the date.
  if (day == 0 && seconds != 0)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  else if (seconds == 0)
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", y, m, d);
  else
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d", y, m, d, h, n, s);
  return text;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss]" or "hh:nn[:ss]".
bool ParseDate(std::u16string_view wide, DATE& out) {
  std::string s;
  for (char16_t c : wide) {
    if (c > 0x7F) return false;
    s.push_back(static_cast<char>(c));
  }
  int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0, used = 0;
  long long days = 0;
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  if (!*p) return false;
  // %n records how many characters the date took. A date must have month 1-12 and day 1-31.
  if (std::sscanf(p, "%d-%d-%d%n", &y, &m, &d, &used) == 3) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    p += used;
    while (*p == ' ' || *p == 'T') ++p;
  }
  if (*p) {
    used = 0;
    // `used` is set after the minutes and again after optional seconds; `got` counts only the
    // assigned numbers, so it is 2 or 3.
    int got = std::sscanf(p, "%d:%d%n:%d%n", &h, &n, &used, &sec, &used);
    if (got < 2 || h < 0 || h > 23 || n < 0 || n > 59 || sec < 0 || sec > 59) return false;
    p += used;
    while (*p == ' ') ++p;
    if (*p) return false;
  }
  double frac = (h * 3600 + n * 60 + sec) / 86400.0;
  // The time is added away from zero to match DateToText: "1899-12-29 06:00" gives -1 - 0.25 =
  // -1.25.
  out = days < 0 ? static_cast<double>(days) - frac : static_cast<double>(days) + frac;
  return true;
}

std::string IntegerText(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // -(v+1)+1 gives the magnitude without overflowing for the smallest i128.
  u128 u = neg ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
  char buffer[48];
  char* p = buffer + sizeof buffer;
  while (u) {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (neg) *--p = '-';
  return std::string(p, buffer + sizeof buffer);
}

std::string DecimalText(u128 mantissa, int scale, bool negative) {
  std::string digits = IntegerText(static_cast<i128>(mantissa));
  std::string out = negative && mantissa != 0 ? "-" : "";
  if (scale <= 0) return out + digits;
  auto point = static_cast<std::size_t>(scale);
  // Short digit strings are zero-padded so that a whole part exists. Mantissa 5 with scale 3
  // becomes "0005", then "0" and "005", giving "0.005"; 1250 with scale 2 gives "12.5".
  if (digits.size() <= point) digits = std::string(point - digits.size() + 1, '0') + digits;
  std::string whole = digits.substr(0, digits.size() - point);
  std::string fraction = digits.substr(digits.size() - point);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  out += whole;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string RealText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15G", v);
  std::string t = text;
  // %G keeps no trailing zeros itself; only normalise the exponent ("1E+020" forms do not occur).
  return t;
}

// A scalar source as a Number; false when it has none (Null, Error, strings that are no number).
HRESULT ToNumber(const VARIANT& v, Number& n) {
  // Empty reads as 0 and True as -1.
  switch (v.vt) {
    case VT_EMPTY:
      n = FromInteger(0);
      return S_OK;
    case VT_I1:
      n = FromInteger(v.cVal);
      return S_OK;
    case VT_UI1:
      n = FromInteger(v.bVal);
      return S_OK;
    case VT_I2:
      n = FromInteger(v.iVal);
      return S_OK;
    case VT_UI2:
      n = FromInteger(v.uiVal);
      return S_OK;
    case VT_I4:
    case VT_INT:
      n = FromInteger(v.lVal);
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      n = FromInteger(v.ulVal);
      return S_OK;
    case VT_I8:
      n = FromInteger(v.llVal);
      return S_OK;
    case VT_UI8:
      n = FromInteger(static_cast<i128>(v.ullVal));
      return S_OK;
    case VT_BOOL:
      n = FromInteger(v.boolVal ? -1 : 0);
      return S_OK;
    case VT_R4:
      n = FromReal(v.fltVal);
      return S_OK;
    case VT_R8:
    case VT_DATE:
      n = FromReal(v.dblVal);
      return S_OK;
    case VT_CY: {
      LONGLONG c = v.cyVal.int64;
      // Currency becomes a scale-4 Decimal: int64 15000 is 1.5.
      n = FromDecimal(c < 0 ? static_cast<u128>(-static_cast<i128>(c)) : static_cast<u128>(c), 4,
                      c < 0);
      return S_OK;
    }
    case VT_DECIMAL:
      if (v.decVal.scale > 28) return DISP_E_TYPEMISMATCH;
      n = FromDecimal((u128{v.decVal.Hi32} << 64) | v.decVal.Lo64, v.decVal.scale,
                      (v.decVal.sign & DECIMAL_NEG) != 0);
      return S_OK;
    case VT_BSTR: {
      std::u16string_view text = BStrView(v.bstrVal);
      // A string is tried first as a number, then as true/false ignoring case and spaces, then as
      // a date, which becomes its DATE number.
      if (ParseNumber(text, n)) return S_OK;
      std::u16string lower;
      for (char16_t c : text)
        if (c != u' ') lower.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
      if (lower == u"true") {
        n = FromInteger(-1);
        return S_OK;
      }
      if (lower == u"false") {
        n = FromInteger(0);
        return S_OK;
      }
      DATE d;
      if (ParseDate(text, d)) {
        n = FromReal(d);
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

template <class T>
HRESULT StoreInteger(const Number& n, T& out) {
  i128 v;
  // Ranges are checked in i128, so 300.5 to VT_UI1 rounds to 300 and exceeds 255, giving
  // DISP_E_OVERFLOW.
  if (!ToInteger(n, v)) return DISP_E_OVERFLOW;
  if (v < static_cast<i128>(std::numeric_limits<T>::min()) ||
      v > static_cast<i128>(std::numeric_limits<T>::max()))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(v);
  return S_OK;
}

HRESULT StoreDecimal(const Number& n, DECIMAL& out) {
  u128 mantissa = 0;
  int scale = 0;
  bool negative = false;
  switch (n.kind) {
    case Number::Kind::Integer:
      negative = n.integer < 0;
      mantissa = negative ? static_cast<u128>(-n.integer) : static_cast<u128>(n.integer);
      break;
    case Number::Kind::Decimal:
      mantissa = n.mantissa;
      scale = n.scale;
      negative = n.negative;
      break;
    case Number::Kind::Real: {
      if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
      // Through the 15-digit text, as the value a person reads is what should be kept.
      Number parsed;
      std::u16string text;
      char buf[64];
      // Example: 0.1 prints as "0.100000000000000", which parses as mantissa 100000000000000 with
      // scale 15 and loses its trailing zeros down to 1 with scale 1.
      std::snprintf(buf, sizeof buf, "%.15f", n.real);
      for (char* p = buf; *p; ++p) text.push_back(static_cast<char16_t>(*p));
      // From 1e15 up, whole digits are printed instead, which parse as an exact Integer.
      if (std::fabs(n.real) >= 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", n.real);
        text.clear();
        for (char* p = buf; *p; ++p) text.push_back(static_cast<char16_t>(*p));
      }
      // Text too long for 96 bits parses as Real and counts as overflow.
      if (!ParseNumber(text, parsed) || parsed.kind == Number::Kind::Real) return DISP_E_OVERFLOW;
      if (parsed.kind == Number::Kind::Integer) {
        negative = parsed.integer < 0;
        mantissa = negative ? static_cast<u128>(-parsed.integer) : static_cast<u128>(parsed.integer);
      } else {
        mantissa = parsed.mantissa;
        scale = parsed.scale;
        negative = parsed.negative;
        while (scale > 0 && mantissa % 10 == 0) {
          mantissa /= 10;
          --scale;
        }
      }
      break;
    }
  }
  if (mantissa > kDecimalMax) return DISP_E_OVERFLOW;
  out.wReserved = VT_DECIMAL;
  out.scale = static_cast<BYTE>(scale);
  out.sign = negative && mantissa ? DECIMAL_NEG : 0;
  out.Hi32 = static_cast<ULONG>(mantissa >> 64);
  out.Lo64 = static_cast<ULONGLONG>(mantissa);
  return S_OK;
}

HRESULT StoreCurrency(const Number& n, CY& out) {
  i128 v;
  switch (n.kind) {
    case Number::Kind::Integer:
      // n.integer fits in 64 bits for every source type, so times 10000 cannot overflow i128.
      v = n.integer * 10000;
      break;
    case Number::Kind::Real:
      // 9.3e14 lies just above the currency range of about ±9.22e14. The range check below catches
      // what remains between the two.
      if (!std::isfinite(n.real) || std::fabs(n.real) > 9.3e14) return DISP_E_OVERFLOW;
      v = static_cast<i128>(std::nearbyint(n.real * 10000.0));
      break;
    case Number::Kind::Decimal: {
      // The value is moved to four decimal places. Scale 6 with 1234567 rounds to 12346 (1.2346);
      // scale 2 with 150 becomes 15000 (1.5).
      u128 m = n.scale >= 4 ? RoundDiv(n.mantissa, n.scale - 4) : n.mantissa * Pow10(4 - n.scale);
      v = n.negative ? -static_cast<i128>(m) : static_cast<i128>(m);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (v < std::numeric_limits<LONGLONG>::min() || v > std::numeric_limits<LONGLONG>::max())
    return DISP_E_OVERFLOW;
  out.int64 = static_cast<LONGLONG>(v);
  return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::string& out) {
  switch (v.vt) {
    case VT_EMPTY:
      out.clear();
      return S_OK;
    case VT_BOOL:
      // VARIANT_ALPHABOOL selects "True"/"False"; otherwise Booleans print as "-1" and "0".
      out = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? "True" : "False") : (v.boolVal ? "-1" : "0");
      return S_OK;
    case VT_R4:
      out = RealText(v.fltVal);
      return S_OK;
    case VT_R8:
      out = RealText(v.dblVal);
      return S_OK;
    case VT_DATE:
      out = DateToText(v.date);
      return S_OK;
    default: {
      Number n;
      HRESULT hr = ToNumber(v, n);
      if (FAILED(hr)) return hr;
      if (n.kind == Number::Kind::Integer)
        out = IntegerText(n.integer);
      else if (n.kind == Number::Kind::Decimal)
        out = DecimalText(n.mantissa, n.scale, n.negative);
      else
        out = RealText(n.real);
      return S_OK;
    }
  }
}

bool IsKnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4:
    case VT_UI4: case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL: case VT_DECIMAL: case VT_ERROR:
    case VT_DISPATCH: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// The checks run in order: same type is copied, arrays are refused, unknown types are refused,
// Empty needs no value, and Null and Error convert to nothing else. Only after these does the
// object, string or number path run. result starts empty, so a failure leaves nothing for the
// caller to free.
HRESULT Convert(VARIANT& result, const VARIANT& src, USHORT flags, VARTYPE vt) {
  VariantInit(&result);
  if (src.vt == vt) return VariantCopy(&result, &src);
  if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (!IsKnownScalar(vt) || !IsKnownScalar(src.vt)) return DISP_E_BADVARTYPE;
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_NULL || vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;

  if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (!src.punkVal) {
        // A null object converts to a null object of the requested kind.
        result.vt = vt;
        return S_OK;
      }
      void* p = nullptr;
      HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      result.vt = vt;
      result.punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    if (src.vt != VT_DISPATCH || !src.pdispVal || (flags & VARIANT_NOVALUEPROP))
      return DISP_E_TYPEMISMATCH;
    // An object converts through its value property.
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // VARIANT_NOVALUEPROP is added so a value property that returns another object is not followed
    // again.
    hr = Convert(result, value, flags | VARIANT_NOVALUEPROP, vt);
    VariantClear(&value);
    return hr;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    std::string text;
    HRESULT hr = ToText(src, flags, text);
    if (FAILED(hr)) return hr;
    BSTR b = SysAllocStringView(Utf8ToUtf16(text));
    if (!b) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
    result.bstrVal = b;
    return S_OK;
  }

  Number n;
  HRESULT hr = ToNumber(src, n);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_I1: hr = StoreInteger(n, result.cVal); break;
    case VT_UI1: hr = StoreInteger(n, result.bVal); break;
    case VT_I2: hr = StoreInteger(n, result.iVal); break;
    case VT_UI2: hr = StoreInteger(n, result.uiVal); break;
    case VT_I4: case VT_INT: hr = StoreInteger(n, result.lVal); break;
    case VT_UI4: case VT_UINT: hr = StoreInteger(n, result.ulVal); break;
    case VT_I8: hr = StoreInteger(n, result.llVal); break;
    case VT_UI8: hr = StoreInteger(n, result.ullVal); break;
    case VT_BOOL: {
      bool nonzero = n.kind == Number::Kind::Integer ? n.integer != 0
                     : n.kind == Number::Kind::Real  ? n.real != 0
                                                     : n.mantissa != 0;
      result.boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_R4: {
      double d = ToReal(n);
      // Only finite values outside float's range overflow; infinities pass through as infinities.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        hr = DISP_E_OVERFLOW;
        break;
      }
      result.fltVal = static_cast<float>(d);
      break;
    }
    // DATE shares dblVal's storage, so one assignment serves both.
    case VT_R8: case VT_DATE: result.dblVal = ToReal(n); break;
    case VT_CY: hr = StoreCurrency(n, result.cyVal); break;
    case VT_DECIMAL: {
      DECIMAL d{};
      hr = StoreDecimal(n, d);
      // Assigning decVal overwrites vt; vt is set again below.
      if (SUCCEEDED(hr)) result.decVal = d;
      break;
    }
    default: hr = DISP_E_BADVARTYPE; break;
  }
  if (FAILED(hr)) {
    // Stores may have written part of the union before failing, so result is reset.
    VariantInit(&result);
    return hr;
  }
  result.vt = vt;
  return S_OK;
}

}  // namespace

// The locale argument is not used. The source is copied with byref dereferenced, and the result is
// built separately, so dest may equal src. dest changes only on success.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT source;
  VariantInit(&source);
  HRESULT hr = VariantCopyInd(&source, src);
  if (FAILED(hr)) return hr;
  VARIANT result;
  hr = Convert(result, source, flags, vt);
  VariantClear(&source);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}
