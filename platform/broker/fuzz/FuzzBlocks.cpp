// Feeds arbitrary bytes to the broker's decoders: through a socket into
// the transport, which cuts them into blocks, and each block to the
// interpreter (a client end, which creates nothing) and to the variant
// decoder. Every fault must be an exception of the broker, never a crash.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/broker/BrokerError.h"
#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/SocketTransport.h"
#include "platform/broker/VariantWire.h"

namespace {

// Swallows the interpreter's replies.
class NullSender final : public ISendDataBlock {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  ComPtr<IDataBlock> Send(IDataBlock*, bool) override { return nullptr; }
};

// Objects that arrive become null interfaces.
struct NullMarshal final : IObjectMarshal {
  void ExportObject(IUnknown*, uint8_t* kind, uint32_t* id) override {
    *kind = kObjectOfSender;
    *id = 1;
  }
  IUnknown* ImportObject(uint8_t, uint32_t, VARTYPE) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    setenv("QUARV_REGISTRY", "/nonexistent/quarv-fuzz.reg", 1);
    return true;
  }();
  (void)once;
  if (size > 60000) return 0;  // stays within one socket buffer
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  auto peer = std::make_shared<StreamSocket>(fds[1]);
  peer->WriteAll(data, size);
  peer->Shutdown();
  ComPtr<ITransport> transport = MakeSocketTransport(std::make_shared<StreamSocket>(fds[0]));
  NullSender sender;
  TDataBlockInterpreter interpreter(&sender, std::string());
  NullMarshal marshal;
  try {
    while (ComPtr<IDataBlock> block = transport->Receive(false, 0)) {
      try {
        OleVariant v;
        WireReader r(block->Payload());
        DecodeVariant(r, v.ptr(), &marshal);
        std::vector<uint8_t> again;
        WireWriter w(again);
        EncodeVariant(w, v.get(), &marshal);
      } catch (const EBrokerProtocol&) {
      }
      try {
        interpreter.InterpretData(block.get());
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
