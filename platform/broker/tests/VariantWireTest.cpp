// The wire form of variants, byte for byte, and the decoder's answer to
// hostile bytes.
#include "platform/broker/VariantWire.h"

#include <gtest/gtest.h>

#include "platform/broker/BrokerError.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes with no connection, so the encoder has nowhere to register an object; the result is a
// fresh buffer holding one variant.
Bytes Encode(const VARIANT& v) {
  Bytes out;
  WireWriter w(out);
  EncodeVariant(w, v, nullptr);
  return out;
}

// Requires the reader to reach the end, so bytes left after a valid variant fail here. byRef, when
// given, receives the by-reference type that arrived with the value.
OleVariant Decode(const Bytes& b, VARTYPE* byRef = nullptr) {
  OleVariant v;
  WireReader r(b);
  DecodeVariant(r, v.ptr(), nullptr, byRef);
  if (!r.AtEnd()) throw std::runtime_error("bytes left over");
  return v;
}

struct Exact {
  const char* name;
  OleVariant value;
  Bytes bytes;
};

// All the value members share this union storage, so writing raw to ullVal sets the smaller
// members from its low bytes on a little-endian host: Of(VT_I2, 0x1234) gives iVal 0x1234.
VARIANT Make(VARTYPE vt, uint64_t raw) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.ullVal = raw;
  return v;
}

OleVariant Of(VARTYPE vt, uint64_t raw) {
  VARIANT v = Make(vt, raw);
  return OleVariant::Attach(v);
}

TEST(VariantWire, ExactBytes) {
  VARIANT dec;
  VariantInit(&dec);
  dec.decVal.scale = 2;
  dec.decVal.sign = DECIMAL_NEG;
  dec.decVal.Hi32 = 0x01020304;
  dec.decVal.Lo64 = 0x1112131415161718ull;
  dec.vt = VT_DECIMAL;
  // Each bound is {element count, lower bound}: the first dimension has 2 elements from 1, the
  // second 1 element from -1. That makes 2 SHORTs in total, written straight into pvData.
  SAFEARRAYBOUND twoDims[2] = {{2, 1}, {1, -1}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I2, 2, twoDims);
  static_cast<SHORT*>(grid->pvData)[0] = 0x0102;
  static_cast<SHORT*>(grid->pvData)[1] = 0x0304;
  // Each case is checked three ways: the encoding matches the bytes, decoding gives the same type,
  // and encoding the decoded value gives the bytes again.
  const Exact cases[] = {
      {"empty", OleVariant(), {0, 0}},
      {"null", OleVariant::Null(), {1, 0}},
      {"I1", Of(VT_I1, 0xFF), {0x10, 0, 0xFF}},
      {"I2", Of(VT_I2, 0x1234), {2, 0, 0x34, 0x12}},
      {"I4", OleVariant(int32_t(-2)), {3, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"I8", OleVariant(int64_t(0x0102030405060708)), {0x14, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"R8 1.0", OleVariant(1.0), {5, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"bool", OleVariant(true), {0x0B, 0, 0xFF, 0xFF}},
      {"error", OleVariant::FromError(MakeHResult(0x80020004)), {0x0A, 0, 4, 0, 2, 0x80}},
      {"BSTR", OleVariant(u"A汉"), {8, 0, 2, 0, 0, 0, 0x41, 0, 0x49, 0x6C}},
      {"decimal", OleVariant::Attach(dec),
       {0x0E, 0, 2, 0x80, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}},
      {"byte array", OleVariant::ByteArray("\xAA\xBB\xCC", 3),
       {0x11, 0x20, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
      {"2-D I2 array", OleVariant::AttachArray(grid),
       {0x02, 0x20, 2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0x02, 0x01, 0x04, 0x03}},
      {"variant array", OleVariant::ArrayOf({OleVariant(int32_t(1)), OleVariant::Null()}),
       {0x0C, 0x20, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1, 0}},
      {"null array", Of(VT_ARRAY | VT_UI1, 0), {0x11, 0x20, 0, 0}},
  };
  for (const Exact& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value.get()), c.bytes);
    OleVariant back = Decode(c.bytes);
    EXPECT_EQ(back.Type(), c.value.Type());
    EXPECT_EQ(Encode(back.get()), c.bytes);
  }
}

TEST(VariantWire, ReferencesTravelAsTheirValuesWithTheFlag) {
  OleVariant inner(int32_t(5));
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = inner.ptr();
  Bytes b = Encode(ref);
  // The bytes are those of the target's own value, 3, 0 and then the int32 5, except that the
  // second type byte carries the reference flag.
  EXPECT_EQ(b, (Bytes{0x0C, 0x40, 3, 0, 5, 0, 0, 0}));
  VARTYPE byRef = 0;
  EXPECT_EQ(Decode(b, &byRef).AsInt(), 5);
  EXPECT_EQ(byRef, VT_BYREF | VT_VARIANT);
  LONG n = 7;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  b = Encode(ref);
  EXPECT_EQ(b, (Bytes{0x03, 0x40, 7, 0, 0, 0}));
  OleVariant v = Decode(b, &byRef);
  // The decoded value is a plain VT_I4; the reference survives only in byRef.
  EXPECT_EQ(v.Type(), VT_I4);
  EXPECT_EQ(byRef, VT_BYREF | VT_I4);
}

// A variant array nested `levels` deep around an empty variant.
Bytes Nested(unsigned levels) {
  // Each level adds a 12-byte head for a one-dimensional variant array of one element. The
  // innermost element is two zero bytes, the same as the empty case, so Nested(n) has exactly n
  // array levels.
  Bytes b;
  for (unsigned i = 0; i < levels; ++i) {
    Bytes head{0x0C, 0x20, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    b.insert(b.end(), head.begin(), head.end());
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

struct Hostile {
  const char* name;
  Bytes bytes;
  const char* message;  // the start of the error
};

TEST(VariantWire, HostileBytesRaiseClearErrors) {
  // Each case must raise EBrokerProtocol, and its message must start with the given text. Because
  // Decode passes no connection, the object case is refused even though its bytes could otherwise
  // be valid.
  const Hostile cases[] = {
      {"nothing", {}, "truncated block"},
      {"half a type", {3}, "truncated block"},
      {"truncated I4", {3, 0, 1, 2}, "truncated block"},
      {"truncated BSTR", {8, 0, 5, 0, 0, 0, 0x41, 0}, "truncated block"},
      {"BSTR of 2^31 units", {8, 0, 0, 0, 0, 0x80}, "truncated block"},
      {"unknown type", {0x0F, 0}, "unknown variant type 0x0000000F"},
      {"plain VT_VARIANT", {0x0C, 0}, "unknown variant type"},
      {"array of VT_EMPTY", {0x00, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "unknown variant type"},
      {"stray flag bits", {0x03, 0x80}, "unknown variant type"},
      {"4G elements", {0x11, 0x20, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "array bounds overflow"},
      {"2G elements", {0x11, 0x20, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "truncated block"},
      {"dimensions multiply past the bytes",
       {0x11, 0x20, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3},
       "truncated block"},
      {"bounds overflow", {0x11, 0x20, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 1, 2}, "array bounds overflow"},
      {"33 dimensions", {0x11, 0x20, 33, 0}, "array of 33 dimensions"},
      {"bad decimal scale", {0x0E, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "bad decimal value"},
      {"object without a connection", {9, 0, 1, 1, 0, 0, 0}, "an interface cannot travel"},
      {"bad object kind", {9, 0, 7}, "bad object reference kind 7"},
      {"variant element cut short", {0x0C, 0x20, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 0, 0, 0, 3}, "truncated block"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Decode's own leftover-bytes error is a runtime_error, which the catch below doesn't take,
      // so every case must fail inside DecodeVariant.
      Decode(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const EBrokerProtocol& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(VariantWire, NestingIsBoundedBothWays) {
  // Exactly kMaxVariantNesting levels decode; one level more raises, and the message names the
  // limit.
  EXPECT_NO_THROW(Decode(Nested(kMaxVariantNesting)));
  try {
    Decode(Nested(kMaxVariantNesting + 1));
    ADD_FAILURE() << "decoded";
  } catch (const EBrokerProtocol& e) {
    EXPECT_STREQ(e.what(), "variant nesting deeper than 64");
  }
  // A reference to itself cannot make the encoder recurse without end.
  VARIANT self;
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  EXPECT_THROW(Encode(self), EBrokerProtocol);
}

}  // namespace
