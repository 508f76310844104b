// The test server library: one class, the echo object, and the exports a
// client's runtime looks for. Its objects count in EchoObjectCount, and
// DllCanUnloadNow says S_OK once none lives.
#include "platform/broker/tests/EchoObject.h"
#include "platform/broker/tests/EchoServer.h"
#include "platform/com/ClassFactory.h"

namespace {

// A single static instance serves both class ids, so AddRef and Release only return fixed counts
// and never free anything; lifetime is that of the library.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Aggregation is refused; otherwise each call makes a new echo object and the caller's riid is
  // answered by that object's own QueryInterface.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IDispatch> echo = TEchoObject::Create();
    return echo->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                             void** object) {
  // Both class ids reach the same factory and so the same echo object; any other id nulls the
  // output and gets CLASS_E_CLASSNOTAVAILABLE.
  if (clsid != CLSID_EchoObject && clsid != CLSID_EchoNotForSockets) {
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // Unloading depends only on live echo objects; LockServer does nothing, so it can't keep the
  // library loaded.
  return EchoLiveObjects() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) int EchoObjectCount() { return EchoLiveObjects(); }
