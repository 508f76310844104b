// Calls that nest across the connection: each end bounds how many of its
// calls wait at once, so a ping-pong of callbacks ends in a refusal at the
// limit instead of the stack's end, and the connection goes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/broker/BlockFormat.h"
#include "platform/broker/tests/BrokerFixture.h"
#include "platform/broker/tests/EchoObject.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/ErrorInfo.h"

namespace {

constexpr HRESULT RPC_E_CALL_REJECTED = MakeHResult(0x80010001);

// An object of the client whose Echo(v) asks the server to CallBack(this, v)
// again: each round nests one wait deeper on both ends. The innermost
// level, refused, answers "bottom"; every level above passes it up.
class TBouncer final : public IDispatch {
 public:
  explicit TBouncer(IDispatch* server) : server_(server) {}

  unsigned deepest = 0;
  HRESULT refusal = S_OK;
  std::string refusalText;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (dispid != 1 || p->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    ++depth_;
    deepest = std::max(deepest, depth_);
    VARIANT args[2];  // CallBack(obj, v): the last argument first
    args[0] = p->rgvarg[0];
    VariantInit(&args[1]);
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = this;
    DISPPARAMS params{args, nullptr, 2, 0};
    OleVariant answer;
    EXCEPINFO excep{};
    HRESULT hr = server_->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &params, answer.Receive(), &excep, nullptr);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr) && refusal == S_OK) {
      refusal = hr;
      ComPtr<IErrorInfo> info;
      if (GetErrorInfo(0, info.Receive()) == S_OK && info) {
        BStr d;
        info->GetDescription(d.Receive());
        refusalText = d.Utf8();
      }
      answer = OleVariant(u"bottom");
    }
    --depth_;
    if (result) *result = answer.Detach();
    return S_OK;
  }

 private:
  ~TBouncer() = default;
  IDispatch* server_;
  unsigned depth_ = 0;
  ULONG refs_ = 1;
};

TEST_F(BrokerTest, CallbacksNestUpToTheLimitAndTheConnectionGoesOn) {
  auto c = Connect();
  ComPtr<IDispatch> echo = c->CreateObject("BrokerTest.Echo");
  {
    auto* bouncer = new TBouncer(echo.get());
    ComPtr<IDispatch> held = ComPtr<IDispatch>::Attach(bouncer);
    OleVariant v = DispatchCall(echo.get(), 6, {OleVariant(held.get()), OleVariant(u"top")});
    EXPECT_EQ(v.AsUtf8(), "bottom") << "the innermost answer did not come up through every level";
    // The bouncer's call at level 63 is the client's 64th wait; the
    // server's callback that comes during it finds the limit reached and
    // is answered with the refusal, which the server's CallBack passes on.
    EXPECT_EQ(bouncer->deepest, kMaxCallNesting - 1);
    EXPECT_EQ(bouncer->refusal, RPC_E_CALL_REJECTED);
    EXPECT_EQ(bouncer->refusalText, "More than " + std::to_string(kMaxCallNesting) + " calls nested on this connection");
  }
  // Both ends are back at the top: calls and callbacks work as before.
  EXPECT_EQ(DispatchCall(echo.get(), 1, {OleVariant(u"again")}).AsUtf8(), "again");
  ComPtr<IDispatch> mine = TEchoObject::Create();
  EXPECT_EQ(DispatchCall(echo.get(), 6, {OleVariant(mine.get()), OleVariant(u"round")}).AsUtf8(), "round");
}

}  // namespace
