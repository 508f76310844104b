// The way blocks travel: one connection, used by the thread that serves it.
#pragma once

#include "platform/broker/DataBlock.h"

struct ITransport : IUnknown {
  static constexpr IID iid = {
      0xCA6564C1, 0x4683, 0x11D1, {0x88, 0xD4, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};
  // A descriptor to poll for POLLIN: readable when data arrives or the
  // connection closes. -1 when not connected.
  virtual int WaitEvent() = 0;
  virtual bool Connected() = 0;
  // false closes a connected socket; true is refused (a transport is
  // connected by whoever made its socket).
  virtual void SetConnected(bool connected) = 0;
  // One whole block, or null when waitForInput is false and no whole block
  // can be read now (a partial block is kept for the next call). With
  // waitForInput true, waits without a time limit. Throws EBrokerConnection
  // on a read error and a connection closed by the peer, EBrokerProtocol on
  // a signature that is neither a call nor a result and on a length beyond
  // kMaxPayload. Never reads past the end of the current block, so a poll
  // on WaitEvent() stays truthful for the next one. `context` is unused.
  virtual ComPtr<IDataBlock> Receive(bool waitForInput, int context) = 0;
  // Writes the block's header and payload; throws EBrokerConnection.
  virtual void Send(IDataBlock* block) = 0;

 protected:
  ~ITransport() = default;
};
