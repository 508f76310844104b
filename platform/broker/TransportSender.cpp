/*
 * Sends blocks through a transport and, when a result is wanted, keeps receiving with waiting,
 * handing each call from the peer to the interpreter set by SetInterpreter until a result block
 * arrives. The sender counts its own references and answers only IUnknown and ISendDataBlock.
 */
#include "platform/broker/TransportSender.h"

#include "platform/broker/BrokerError.h"

ComPtr<TTransportSender> TTransportSender::Create(ComPtr<ITransport> transport) {
  return ComPtr<TTransportSender>::Attach(new TTransportSender(std::move(transport)));
}

HRESULT TTransportSender::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == ISendDataBlock::iid) {
    *object = static_cast<ISendDataBlock*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TTransportSender::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TTransportSender::Release() {
  // acq_rel lets the thread that reaches zero see every write made through other references before
  // it deletes.
  ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

ComPtr<IDataBlock> TTransportSender::Send(IDataBlock* data, bool waitForResult) {
  try {
    transport_->Send(data);
    if (!waitForResult) return nullptr;
    for (;;) {
      ComPtr<IDataBlock> next = transport_->Receive(true, 0);
      if (!next) return nullptr;
      // Any block with the result marker's bits ends the wait; a call is
      // the peer's own request made while it works on our result.
      if ((next->Signature() & kResultSignature) == kResultSignature) return next;
      if (!interpreter_) throw EBrokerProtocol("a call from the peer with nobody to serve it");
      interpreter_->InterpretData(next.get());
    }
  } catch (const EBrokerConnection&) {
    // Only connection and protocol failures close the transport; other exceptions, such as the
    // interpreter's, pass through with it left open.
    transport_->SetConnected(false);
    throw;
  } catch (const EBrokerProtocol&) {
    transport_->SetConnected(false);
    throw;
  }
}
