// ISendDataBlock over a transport, for the ends that are not the service's
// connection thread (the client connection, test servers): sends a block
// and, when asked to wait, interprets the peer's calls until its result
// arrives.
#pragma once

#include <atomic>

#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/Transport.h"

class TTransportSender final : public ISendDataBlock {
 public:
  // Starts with one reference, which the caller owns.
  static ComPtr<TTransportSender> Create(ComPtr<ITransport> transport);

  // The interpreter that serves the peer's calls while a Send waits (not
  // owned; cleared before the interpreter goes).
  void SetInterpreter(TDataBlockInterpreter* interpreter) { interpreter_ = interpreter; }
  ITransport* Transport() { return transport_.get(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // A transport failure closes the transport and is raised.
  ComPtr<IDataBlock> Send(IDataBlock* data, bool waitForResult) override;

 private:
  explicit TTransportSender(ComPtr<ITransport> transport) : transport_(std::move(transport)) {}
  ~TTransportSender() = default;
  std::atomic<ULONG> refs_{1};
  ComPtr<ITransport> transport_;
  TDataBlockInterpreter* interpreter_ = nullptr;
};
