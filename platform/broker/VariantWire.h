// Variants on the wire. docs/broker-protocol.md gives the bytes of every
// type. The decoder trusts nothing: each read is checked against the bytes
// left, an array's size against what remains before anything is allocated,
// nesting against kMaxVariantNesting; every fault raises EBrokerProtocol.
#pragma once

#include <cstdint>

#include "platform/broker/BlockFormat.h"
#include "platform/broker/WireCoding.h"
#include "platform/com/OleVariant.h"

// How interfaces travel: as object ids that the connection's interpreter
// keeps. An interface is an object of the sender (kind 1, the receiver
// makes a proxy) or one of the receiver's own coming home (kind 2).
inline constexpr uint8_t kObjectNull = 0;
inline constexpr uint8_t kObjectOfSender = 1;
inline constexpr uint8_t kObjectOfReceiver = 2;

struct IObjectMarshal {
  // Gives the wire form of an interface going to the peer (never null).
  virtual void ExportObject(IUnknown* object, uint8_t* kind, uint32_t* id) = 0;
  // A new reference for an interface that came from the peer; vt is
  // VT_DISPATCH or VT_UNKNOWN. Throws when the id is not known.
  virtual IUnknown* ImportObject(uint8_t kind, uint32_t id, VARTYPE vt) = 0;

 protected:
  ~IObjectMarshal() = default;
};

// Writes the variant. A VT_BYREF value is written with its flag and the
// value it refers to. Without a marshal, interfaces cannot be written
// (EBrokerProtocol). Raises EBrokerProtocol for a type the wire lacks.
void EncodeVariant(WireWriter& out, const VARIANT& value, IObjectMarshal* marshal);

// Reads one variant into `out` (which the caller owns and has initialised;
// it is cleared first). A value sent by reference arrives as the plain
// value it referred to; *byRefType, when given, receives the reference's
// type (VT_BYREF | ...) or VT_EMPTY. On a failure `out` is left empty.
void DecodeVariant(WireReader& in, VARIANT* out, IObjectMarshal* marshal,
                   VARTYPE* byRefType = nullptr);
