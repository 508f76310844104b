// A data block: a 32-bit signature (call or result marker with an action in
// the low byte) and the payload that follows the 8-byte header on the wire.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/broker/BlockFormat.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

struct IDataBlock : IUnknown {
  static constexpr IID iid = {
      0xCA6564C2, 0x4683, 0x11D1, {0x88, 0xD4, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};
  virtual uint32_t Signature() = 0;
  virtual void SetSignature(uint32_t signature) = 0;
  virtual std::vector<uint8_t>& Payload() = 0;  // the bytes after the header

 protected:
  ~IDataBlock() = default;
};

// Empty payload, signature 0. Blocks are used by one thread at a time.
ComPtr<IDataBlock> NewDataBlock();
ComPtr<IDataBlock> NewDataBlock(uint32_t signature);

inline bool IsCallSignature(uint32_t s) { return (s & kMarkerMask) == kCallSignature; }
inline bool IsResultSignature(uint32_t s) { return (s & kMarkerMask) == kResultSignature; }
inline uint32_t ActionOf(uint32_t s) { return s & kActionMask; }
