// The interpreter's way out: sends its blocks and, for a call into the
// peer, waits for the peer's result while serving the peer's own calls.
#pragma once

#include "platform/broker/DataBlock.h"

struct ISendDataBlock : IUnknown {
  static constexpr IID iid = {
      0x87AD1043, 0x470E, 0x11D1, {0x88, 0xD5, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};
  // Sends; with waitForResult, returns the peer's result block (or null).
  virtual ComPtr<IDataBlock> Send(IDataBlock* data, bool waitForResult) = 0;

 protected:
  ~ISendDataBlock() = default;
};
