// Constants of the data-block protocol, shared by the reader and the writer.
// docs/broker-protocol.md describes every byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Header: signature (LE32), payload length (LE32).
inline constexpr size_t kBlockHeaderSize = 8;

// A signature is a marker in the second byte and an action in the low one;
// the upper 16 bits are zero.
inline constexpr uint32_t kCallSignature = 0xDA00;
inline constexpr uint32_t kResultSignature = 0xDB00;
inline constexpr uint32_t kMarkerMask = 0xFFFFFF00;
inline constexpr uint32_t kActionMask = 0xFF;

// Actions.
inline constexpr uint32_t kActionError = 1;          // payload: an error (code, message)
inline constexpr uint32_t kActionInvoke = 2;         // IDispatch::Invoke on an object id
inline constexpr uint32_t kActionGetIDsOfNames = 3;  // names to dispids on an object id
inline constexpr uint32_t kActionCreateObject = 4;   // ProgID or {CLSID} to an object id
inline constexpr uint32_t kActionReleaseObject = 5;  // drops an object id; no reply
inline constexpr uint32_t kActionNoOperation = 6;    // keep-alive; no reply
inline constexpr uint32_t kActionServerList = 7;     // the registered application servers
inline constexpr uint32_t kActionHello = 8;          // protocol version exchange

// The largest payload either end accepts. A compressed result of a large
// query is tens of megabytes; anything beyond this is refused before a byte
// of it is stored.
inline constexpr uint32_t kMaxPayload = 256u << 20;

// Payload bytes a receiver allocates ahead of the bytes that arrived: the
// buffer grows with the data, so a header that claims a huge length costs
// nothing until the bytes are really sent.
inline constexpr size_t kReceiveChunk = 64 * 1024;

// A block longer than kReceiveChunk is received in chunks of this size,
// mapped one at a time as its bytes arrive and charged to a bound that all
// connections of the process share (SetUnfinishedBlockLimit).
inline constexpr size_t kLargeBlockChunk = 1024 * 1024;
// The bound's default: one block of the largest size and room for others,
// within what a small server can spare.
inline constexpr size_t kDefaultUnfinishedBlockLimit = size_t(384) << 20;

// Calls of one end that may wait for the peer's results at once on a
// connection. Each wait serves the peer's calls on the same thread's stack,
// so a peer that answers every call of ours with a call of its own would
// otherwise nest without end.
inline constexpr unsigned kMaxCallNesting = 64;

// "QRVB" as LE32 opens the hello payload; the version follows.
inline constexpr uint32_t kHelloMagic = 0x42565251;
inline constexpr uint32_t kProtocolVersion = 1;

// Limits of the variant encoding beyond the runtime's nesting bound.
inline constexpr uint16_t kMaxArrayDims = 32;
inline constexpr uint32_t kMaxNames = 1024;      // names in one GetIDsOfNames
inline constexpr uint32_t kMaxArguments = 1024;  // arguments of one Invoke
