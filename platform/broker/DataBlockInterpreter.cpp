/*
 * Interprets the broker's data blocks for one connection, in both directions. InterpretData
 * performs the peer's requests against the objects this end holds and answers through the sender.
 * Call, CreateObject, ServerList, Hello and TBrokerProxy send this end's requests and wait for the
 * matching result. The interpreter and every proxy share one State through shared_ptr, so a proxy
 * that outlives the interpreter finds alive false and sends nothing. Objects cross the wire as
 * ids: local ones are held in a table, and the peer's ids become proxies. A malformed request
 * raises EBrokerProtocol, while a request that fails while it runs is answered with an error
 * block.
 */
#include "platform/broker/DataBlockInterpreter.h"

#include <cstdio>
#include <unordered_map>

#include "platform/broker/BrokerError.h"
#include "platform/broker/BrokerMessages.h"
#include "platform/broker/VariantWire.h"
#include "platform/com/Activation.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"
#include "platform/rdm/RemoteDataModule.h"

namespace {

constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
constexpr HRESULT RPC_E_CALL_REJECTED = MakeHResult(0x80010001);

// Replaces only the first %s, and a pattern without one comes back unchanged. For example,
// SObjectNotAvailable with "{X}" gives "Object not available: {X}".
std::string Format(const char* pattern, const std::string& arg) {
  std::string out = pattern;
  auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

// Replaces the first %u with the decimal number: SCallsNestedTooDeep with 64 gives "More than 64
// calls nested on this connection".
std::string FormatU(const char* pattern, uint32_t n) {
  std::string out = pattern;
  auto at = out.find("%u");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

// What an error block carries.
struct RemoteError {
  HRESULT hr = E_FAIL;  // what the call returned
  SCODE scode = 0;      // the callee's own code behind DISP_E_EXCEPTION
  std::string message, source;
  uint32_t argErr = 0;
  uint32_t helpContext = 0;
};

// Error block layout: hr, scode, message, source, argErr, helpContext. GetError reads the same
// order, so a field added here must be added there too.
void PutError(std::vector<uint8_t>& payload, const RemoteError& e) {
  WireWriter w(payload);
  w.U32(static_cast<uint32_t>(e.hr));
  w.U32(static_cast<uint32_t>(e.scode));
  w.Utf8(e.message);
  w.Utf8(e.source);
  w.U32(e.argErr);
  w.U32(e.helpContext);
}

// ExpectEnd rejects any bytes left after the six fields.
RemoteError GetError(const std::vector<uint8_t>& payload) {
  WireReader r(payload);
  RemoteError e;
  e.hr = static_cast<HRESULT>(r.U32("error"));
  e.scode = static_cast<SCODE>(r.U32("error"));
  e.message = r.Utf8("error");
  e.source = r.Utf8("error");
  e.argErr = r.U32("error");
  e.helpContext = r.U32("error");
  r.ExpectEnd("error");
  return e;
}

// When the call returned DISP_E_EXCEPTION, a nonzero scode becomes ErrorCode; otherwise hr is both
// codes. For example, hr DISP_E_EXCEPTION with scode E_ACCESSDENIED raises ErrorCode
// E_ACCESSDENIED and CallResult DISP_E_EXCEPTION.
[[noreturn]] void RaiseRemote(const RemoteError& e) {
  HRESULT code = e.hr == DISP_E_EXCEPTION && e.scode ? e.scode : e.hr;
  throw ERemoteCallError(e.message, code, e.hr, e.source, e.helpContext, e.argErr);
}

// The error block that answers a failed request.
RemoteError FromCurrentException() {
  RemoteError e;
  // Must run inside a catch handler, because the bare throw rethrows the exception being handled.
  // The most derived handler comes first, so an EOleException keeps its code and source. A plain
  // Exception keeps only its message and help context, and hr stays at E_FAIL.
  try {
    throw;
  } catch (const EOleException& x) {
    e.hr = x.ErrorCode();
    e.message = x.Message();
    e.source = x.Source();
    e.helpContext = x.HelpContext();
  } catch (const Exception& x) {
    e.message = x.Message();
    e.helpContext = x.HelpContext();
  } catch (const std::exception& x) {
    e.message = x.what();
  } catch (...) {
    e.message = "unknown exception";
  }
  return e;
}

// The message of a failed COM call: the thread's error information when
// the callee left some, else the code's text.
std::string FailureText(HRESULT hr) {
  ComPtr<IErrorInfo> info;
  // An empty or missing description falls back to SysErrorMessage.
  if (GetErrorInfo(0, info.Receive()) == S_OK && info) {
    BStr d;
    info->GetDescription(d.Receive());
    if (d.Length()) return d.Utf8();
  }
  return SysErrorMessage(hr);
}

// Recognises this runtime's proxies among the interfaces that go out.
constexpr IID IID_IBrokerProxy = {
    0x5E1B7A30, 0x2C44, 0x4F0A, {0x9D, 0x61, 0x3B, 0x8E, 0x47, 0x12, 0xC5, 0x0D}};

class TBrokerProxy;

}  // namespace

// The interpreter's state, shared with every proxy through shared_from_this. It is also the
// IObjectMarshal that the variant codec calls to turn interfaces into wire ids and back.
struct TDataBlockInterpreter::State final : IObjectMarshal,
                                            std::enable_shared_from_this<TDataBlockInterpreter::State> {
  ComPtr<ISendDataBlock> sender;
  // Registry value name a class must carry as "1" to be created or listed for this transport. When
  // empty, this end creates nothing and lists every application server.
  std::string checkValue;
  // Set false by the destructor; after that, Call throws EBrokerConnection and Post sends nothing.
  bool alive = true;
  struct Held {
    ComPtr<IUnknown> object;
    ComPtr<IDispatch> dispatch;  // asked for at the first call
  };
  std::unordered_map<uint32_t, Held> objects;  // what this end holds for the peer
  uint32_t nextId = 1;
  unsigned waits = 0;  // calls of this end waiting for their results, nested

  // Refuses a call that would nest past the limit: the waits share one
  // thread's stack. Raised as a refused call, so a proxy's caller gets the
  // code itself and the peer's call an error block with it.
  void CheckNesting() const {
    if (waits >= kMaxCallNesting) {
      throw ERemoteCallError(FormatU(SCallsNestedTooDeep, kMaxCallNesting), RPC_E_CALL_REJECTED,
                             RPC_E_CALL_REJECTED, {}, 0, 0);
    }
  }

  // Keeps the object in the table under a fresh id until a release block or the destructor drops
  // the entry.
  uint32_t Hold(IUnknown* object) {
    uint32_t id = nextId++;
    // Wrapping past the largest id skips 0, so 0 is never handed out.
    if (nextId == 0) nextId = 1;
    objects[id].object = ComPtr<IUnknown>(object);
    return id;
  }
  // An unknown id is raised as a plain Exception, so a request naming it gets an error block and
  // does not end the connection. The IDispatch is asked for once and then cached in the entry.
  IDispatch* DispatchOf(uint32_t id) {
    auto it = objects.find(id);
    if (it == objects.end()) throw Exception(FormatU(SObjectIdUnknown, id));
    if (!it->second.dispatch) {
      it->second.dispatch = it->second.object.As<IDispatch>();
      if (!it->second.dispatch) throw EOleException(SysErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    }
    return it->second.dispatch.get();
  }

  void ExportObject(IUnknown* object, uint8_t* kind, uint32_t* id) override;
  IUnknown* ImportObject(uint8_t kind, uint32_t id, VARTYPE vt) override;

  // Sends a request and returns the peer's answer of the expected action;
  // an error block is raised as EOleException.
  ComPtr<IDataBlock> Call(uint32_t action, std::vector<uint8_t> payload) {
    // A closed state fails before anything is built or sent.
    if (!alive || !sender) throw EBrokerConnection(SConnectionClosed);
    CheckNesting();
    auto block = NewDataBlock(kCallSignature | action);
    block->Payload() = std::move(payload);
    ComPtr<ISendDataBlock> keep = sender;  // a nested call may end the interpreter
    // Keeps the state alive while the wait serves the peer's nested calls, which may destroy the
    // interpreter.
    std::shared_ptr<State> self = shared_from_this();
    // Counts this wait for CheckNesting and takes it off again even when Send throws.
    struct Wait {
      unsigned& n;
      explicit Wait(unsigned& count) : n(count) { ++n; }
      ~Wait() { --n; }
    };
    ComPtr<IDataBlock> reply;
    {
      Wait wait(waits);
      // Send with true waits for the reply, and while it waits the peer's calls may re-enter
      // InterpretData on this stack.
      reply = keep->Send(block.get(), true);
    }
    // A null reply means the connection ended during the wait.
    if (!reply) throw EBrokerConnection(SConnectionClosed);
    // An error block is raised as the peer's failure before the action is checked.
    if (ActionOf(reply->Signature()) == kActionError) RaiseRemote(GetError(reply->Payload()));
    // Anything else must be the result marker with the same action. For example, a call of action
    // 2 needs the reply signature 0xDB02.
    if (reply->Signature() != (kResultSignature | action)) {
      throw EBrokerProtocol("unexpected reply " + Hex32(reply->Signature()) + " to action " +
                            std::to_string(action));
    }
    return reply;
  }
  // Fire-and-forget for actions that have no reply. On a closed state the block is dropped
  // silently, which lets a proxy release after the connection has ended.
  void Post(uint32_t action, std::vector<uint8_t> payload) {
    if (!alive || !sender) return;
    auto block = NewDataBlock(kCallSignature | action);
    block->Payload() = std::move(payload);
    sender->Send(block.get(), false);
  }
};

namespace {

// An object of the peer: its calls go over the connection.
class TBrokerProxy final : public IDispatch {
 public:
  // Holds the shared state, so the proxy may outlive the interpreter that made it.
  TBrokerProxy(std::shared_ptr<TDataBlockInterpreter::State> state, uint32_t id)
      : state_(std::move(state)), id_(id) {}

  uint32_t Id() const { return id_; }
  TDataBlockInterpreter::State* Owner() const { return state_.get(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // IID_IBrokerProxy is answered with this same IDispatch pointer, which lets ExportObject cast
    // back to TBrokerProxy.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBrokerProxy) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // At zero the proxy posts a release of its id and deletes itself. Any error from posting is
  // swallowed, because Release has no way to report it.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      // The peer drops its object; nobody waits for an answer. A closed
      // connection has dropped it already.
      try {
        std::vector<uint8_t> payload;
        WireWriter(payload).U32(id_);
        state_->Post(kActionReleaseObject, std::move(payload));
      } catch (...) {
      }
      delete this;
    }
    return n;
  }

  // No type information is offered, so callers go through GetIDsOfNames and Invoke.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override {
    if (!names || !dispids) return E_POINTER;
    // A single name is asked for again and again by clients that call by
    // name; its dispid does not change while the object lives.
    if (count == 1 && names[0]) {
      auto it = cache_.find(names[0]);
      if (it != cache_.end()) {
        dispids[0] = it->second;
        return S_OK;
      }
    }
    // Sends the id, the locale, the count and each name as UTF-16, with a null name sent as empty.
    // The reply must carry exactly count dispids and nothing after them.
    return Guard([&] {
      std::vector<uint8_t> payload;
      WireWriter w(payload);
      w.U32(id_);
      w.U32(lcid);
      w.U32(count);
      for (UINT i = 0; i < count; ++i) w.Utf16(names[i] ? std::u16string_view(names[i]) : u"");
      auto reply = state_->Call(kActionGetIDsOfNames, std::move(payload));
      WireReader r(reply->Payload());
      if (r.U32("dispids") != count) throw EBrokerProtocol("dispid count differs");
      for (UINT i = 0; i < count; ++i) dispids[i] = static_cast<DISPID>(r.U32("dispids"));
      r.ExpectEnd("dispids");
      // Only a successful lookup of a single name is cached, keyed by the name's text.
      if (count == 1 && names[0]) cache_[names[0]] = dispids[0];
    }, nullptr, nullptr);
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    // A null DISPPARAMS counts as no arguments. More arguments than kMaxArguments, or more named
    // arguments than arguments, are refused before anything is sent.
    if (params->cArgs > kMaxArguments || params->cNamedArgs > params->cArgs) return E_INVALIDARG;
    // Request layout: id, dispid, locale, 16-bit flags, argument count, named count, the named
    // dispids, then each argument in rgvarg order. The reply holds the result value, then a count
    // and (index, value) pairs for the by-reference arguments the peer wrote back.
    return Guard([&] {
      std::vector<uint8_t> payload;
      WireWriter w(payload);
      w.U32(id_);
      w.U32(static_cast<uint32_t>(dispid));
      w.U32(lcid);
      w.U16(flags);
      w.U32(params->cArgs);
      w.U32(params->cNamedArgs);
      for (UINT i = 0; i < params->cNamedArgs; ++i) w.U32(static_cast<uint32_t>(params->rgdispidNamedArgs[i]));
      for (UINT i = 0; i < params->cArgs; ++i) EncodeVariant(w, params->rgvarg[i], state_.get());
      auto reply = state_->Call(kActionInvoke, std::move(payload));
      WireReader r(reply->Payload());
      OleVariant value;
      DecodeVariant(r, value.ptr(), state_.get());
      uint32_t written = r.U32("results");
      if (written > params->cArgs) throw EBrokerProtocol("more arguments written back than sent");
      for (uint32_t k = 0; k < written; ++k) {
        uint32_t index = r.U32("results");
        // A written-back index must name a by-reference argument that was sent. This keeps the
        // peer from writing past the array or into a by-value slot.
        if (index >= params->cArgs || !(params->rgvarg[index].vt & VT_BYREF)) {
          throw EBrokerProtocol("a by-value argument written back");
        }
        OleVariant back;
        DecodeVariant(r, back.ptr(), state_.get());
        StoreThroughReference(params->rgvarg[index], back);
      }
      r.ExpectEnd("results");
      // The result is decoded even when the caller passed no VARIANT for it, so the reply is
      // checked and any object it names is released either way.
      if (result) {
        VariantClear(result);
        *result = value.Detach();
      }
    }, excepInfo, argErr);
  }

 private:
  // Private, so only Release deletes a proxy.
  ~TBrokerProxy() = default;

  // Writes a value that came back into what a by-reference argument points at.
  static void StoreThroughReference(VARIANT& ref, OleVariant& value) {
    // A VT_VARIANT target takes the whole value. Any other target first gets the value converted
    // to its type; for example, a VT_I4 that comes back for a VT_BSTR|VT_BYREF slot becomes a
    // BSTR.
    VARTYPE target = ref.vt & ~VT_BYREF;
    if (target == VT_VARIANT) {
      VariantClear(ref.pvarVal);
      *ref.pvarVal = value.Detach();
      return;
    }
    if (value.Type() != target) OleCheck(VariantChangeType(value.ptr(), value.ptr(), 0, target));
    VARIANT v = value.Detach();
    // A DECIMAL overlaps the whole VARIANT rather than llVal, so it is copied on its own.
    if (target == VT_DECIMAL) {
      *ref.pdecVal = v.decVal;
      return;
    }
    // Copies only the referred type's width: a SAFEARRAY pointer for an array, otherwise
    // ReferredSize. The old value is rebuilt in a scratch VARIANT and cleared, so its resources
    // are freed before the new bits overwrite it.
    size_t size = (target & VT_ARRAY) ? sizeof(SAFEARRAY*) : ReferredSize(target);
    VARIANT old;
    VariantInit(&old);
    std::memcpy(&old.llVal, ref.byref, size);
    old.vt = target;
    VariantClear(&old);  // the string, array or interface it held
    std::memcpy(ref.byref, &v.llVal, size);
  }
  // Width of the value a by-reference pointer addresses. Types not listed, such as VT_R8, VT_CY,
  // VT_DATE or VT_I8, take 8 bytes.
  static size_t ReferredSize(VARTYPE t) {
    switch (t) {
      case VT_I1: case VT_UI1: return 1;
      case VT_I2: case VT_UI2: case VT_BOOL: return 2;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
      case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
      default: return 8;
    }
  }

  // Runs a remote call and turns its failure into the HRESULT a COM
  // caller expects.
  template <class F>
  HRESULT Guard(F&& f, EXCEPINFO* excepInfo, UINT* argErr) {
    // Maps failures to COM results. A callee exception fills EXCEPINFO when one is given and
    // returns DISP_E_EXCEPTION. Another refused call sets the thread's error information and
    // argErr. A lost connection gives RPC_E_DISCONNECTED, placed inside EXCEPINFO when one is
    // given. Any other std::exception gives E_UNEXPECTED in the same way.
    try {
      f();
      return S_OK;
    } catch (const ERemoteCallError& e) {
      HRESULT code = e.ErrorCode();
      if (e.CallResult() == DISP_E_EXCEPTION) {
        if (!excepInfo) return DISP_E_EXCEPTION;
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = code;
        excepInfo->bstrDescription = BStr::FromUtf8(e.Message()).Detach();
        excepInfo->bstrSource = BStr::FromUtf8(e.Source()).Detach();
        excepInfo->dwHelpContext = e.HelpContext();
        return DISP_E_EXCEPTION;
      }
      SetError(e.Message(), e.Source());
      if (argErr) *argErr = e.ArgErr();
      // A success code from the peer is never returned as success: E_FAIL stands in for it.
      return FAILED(e.CallResult()) ? e.CallResult() : E_FAIL;
    } catch (const EBrokerConnection& e) {
      if (excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = RPC_E_DISCONNECTED;
        excepInfo->bstrDescription = BStr::FromUtf8(e.Message()).Detach();
        return DISP_E_EXCEPTION;
      }
      SetError(e.Message(), {});
      return RPC_E_DISCONNECTED;
    } catch (const std::exception& e) {
      if (excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = E_UNEXPECTED;
        excepInfo->bstrDescription = BStr::FromUtf8(e.what()).Detach();
        return DISP_E_EXCEPTION;
      }
      SetError(e.what(), {});
      return E_UNEXPECTED;
    }
  }
  // Leaves the message as the thread's error information for callers that read it with
  // GetErrorInfo. Nothing is set if no error object can be made.
  static void SetError(const std::string& message, const std::string& source) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Receive()))) return;
    BStr d = BStr::FromUtf8(message), s = BStr::FromUtf8(source);
    create->SetDescription(d.get());
    create->SetSource(s.get());
    SetErrorInfo(0, create.As<IErrorInfo>().get());
  }

  std::shared_ptr<TDataBlockInterpreter::State> state_;
  uint32_t id_;
  ULONG refs_ = 1;  // used on the connection's thread only
  // Dispids of single names, filled by GetIDsOfNames for the proxy's lifetime.
  std::unordered_map<std::u16string, DISPID> cache_;
};

}  // namespace

// Decides how an outgoing interface is named on the wire. A proxy of this same state goes back as
// the receiver's own id, so the peer gets its original object. Anything else, including a proxy of
// another connection, is held here under a new id.
void TDataBlockInterpreter::State::ExportObject(IUnknown* object, uint8_t* kind, uint32_t* id) {
  ComPtr<IUnknown> proxy;
  if (SUCCEEDED(object->QueryInterface(IID_IBrokerProxy, proxy.ReceiveVoid())) && proxy) {
    auto* p = static_cast<TBrokerProxy*>(static_cast<IDispatch*>(proxy.get()));
    if (p->Owner() == this) {
      // The peer's own object going home.
      *kind = kObjectOfReceiver;
      *id = p->Id();
      return;
    }
  }
  *kind = kObjectOfSender;
  *id = Hold(object);
}

// Reverses ExportObject. A receiver-kind id must be in the table and is returned with an added
// reference. A sender-kind id becomes a new proxy, and the caller owns its single reference.
IUnknown* TDataBlockInterpreter::State::ImportObject(uint8_t kind, uint32_t id, VARTYPE) {
  if (kind == kObjectOfReceiver) {
    auto it = objects.find(id);
    if (it == objects.end()) throw EBrokerProtocol(FormatU(SObjectIdUnknown, id));
    IUnknown* u = it->second.object.get();
    u->AddRef();
    return u;
  }
  return static_cast<IDispatch*>(new TBrokerProxy(shared_from_this(), id));
}

TDataBlockInterpreter::TDataBlockInterpreter(ISendDataBlock* sender, std::string checkValue)
    : state_(std::make_shared<State>()) {
  state_->sender = ComPtr<ISendDataBlock>(sender);
  state_->checkValue = std::move(checkValue);
}

TDataBlockInterpreter::~TDataBlockInterpreter() {
  state_->alive = false;
  // Releasing may run the objects' own code, which may release proxies of
  // the peer's objects: with alive false they send nothing.
  auto objects = std::move(state_->objects);
  state_->objects.clear();
  objects.clear();
  // With the sender dropped as well, later calls through the state fail with EBrokerConnection.
  state_->sender.Reset();
}

size_t TDataBlockInterpreter::ObjectCount() const { return state_->objects.size(); }

namespace {

// Answers a request whose performing failed.
void SendError(ISendDataBlock* sender, const RemoteError& e) {
  // An error answer carries the result marker with the error action and expects no reply.
  auto block = NewDataBlock(kResultSignature | kActionError);
  PutError(block->Payload(), e);
  sender->Send(block.get(), false);
}

// Registry key of a class, such as CLSID\{...}, under which the checkValue flag, the ProgID and
// the description are read.
std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

}  // namespace

// Performs one block from the peer. An error block with either marker is raised, and any other
// block must be a call. No-operation and release return without a reply. Every other action fills
// reply and sends it at the end, unless its work fails, in which case an error block goes in its
// place.
void TDataBlockInterpreter::InterpretData(IDataBlock* data) {
  const uint32_t signature = data->Signature();
  const uint32_t action = ActionOf(signature);
  const std::vector<uint8_t>& payload = data->Payload();
  if (action == kActionError) {
    if (!IsCallSignature(signature) && !IsResultSignature(signature)) {
      throw EBrokerProtocol("bad block signature " + Hex32(signature));
    }
    RaiseRemote(GetError(payload));
  }
  if (!IsCallSignature(signature)) {
    throw EBrokerProtocol("unexpected block " + Hex32(signature));
  }
  // Taken once, so every answer below goes through the same sender.
  ComPtr<ISendDataBlock> sender = state_->sender;
  if (!sender) throw EBrokerConnection(SConnectionClosed);
  auto reply = NewDataBlock(kResultSignature | action);
  // Arguments and the result of a call live until the reply has gone: a
  // proxy among them sends its release when it goes, which must follow the
  // reply that names its object.
  std::vector<OleVariant> holders;
  OleVariant result;
  WireReader r(payload);
  WireWriter w(reply->Payload());
  switch (action) {
    case kActionNoOperation:
      r.ExpectEnd("no operation");
      return;
    case kActionReleaseObject: {
      // An unknown id is ignored, so a repeated release does no harm.
      uint32_t id = r.U32("release");
      r.ExpectEnd("release");
      // Moved out first: the release may come back here.
      auto it = state_->objects.find(id);
      if (it != state_->objects.end()) {
        // The entry's objects are released when held leaves scope, after the erase.
        State::Held held = std::move(it->second);
        state_->objects.erase(it);
      }
      return;
    }
    case kActionHello: {
      // The reply carries this end's magic and version whatever version the peer sent; only a
      // wrong magic breaks the protocol.
      uint32_t magic = r.U32("hello");
      r.U32("hello");  // the peer's version; a later version would be told apart here
      r.ExpectEnd("hello");
      if (magic != kHelloMagic) throw EBrokerProtocol("bad hello");
      w.U32(kHelloMagic);
      w.U32(kProtocolVersion);
      break;
    }
    case kActionCreateObject: {
      // The name is parsed outside the try, so a malformed payload ends the connection. An
      // unparsable class name, an unregistered class or a failed CoCreateInstance is answered with
      // an error block instead.
      std::u16string name = r.Utf16("create");
      r.ExpectEnd("create");
      try {
        state_->CheckNesting();
        if (state_->checkValue.empty()) throw Exception(SNoCreateOnClient);
        std::optional<CLSID> clsid = ClassIdFromName(Utf16ToUtf8(name));
        if (!clsid) throw EOleException(SysErrorMessage(CO_E_CLASSSTRING), CO_E_CLASSSTRING);
        auto flag = Registry().GetValue(ClassKey(*clsid), state_->checkValue);
        // The class's value named checkValue must be exactly "1"; a missing or different value
        // refuses the class.
        if (!flag || *flag != "1") {
          throw EOleException(Format(SObjectNotAvailable, GuidToString(*clsid)), E_FAIL);
        }
        ComPtr<IDispatch> object;
        OleCheck(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  object.ReceiveVoid()));
        // The reply is the new object's id, and the table's entry keeps the object after the local
        // ComPtr goes.
        w.U32(state_->Hold(object.get()));
      } catch (...) {
        SendError(sender.get(), FromCurrentException());
        return;
      }
      break;
    }
    case kActionServerList: {
      r.ExpectEnd("server list");
      try {
        Registry reg;
        std::vector<std::pair<CLSID, std::pair<std::string, std::string>>> found;
        // When checkValue is set, only classes flagged "1" for it are listed. ProgID and
        // description come out empty when they are missing.
        for (const CLSID& c : ClassesOfCategory(CATID_ApplicationServers)) {
          if (!state_->checkValue.empty()) {
            auto flag = reg.GetValue(ClassKey(c), state_->checkValue);
            if (!flag || *flag != "1") continue;
          }
          found.push_back({c,
                           {reg.GetValue(ClassKey(c) + "\\ProgID", "").value_or(""),
                            reg.GetValue(ClassKey(c), "").value_or("")}});
        }
        w.U32(static_cast<uint32_t>(found.size()));
        for (auto& [c, names] : found) {
          // Each entry starts with 16 GUID bytes: Data1, Data2 and Data3 little-endian, then Data4
          // as it is. ServerList reads this same layout.
          uint8_t* g = w.Grow(16);
          PutLE32(g, c.Data1);
          PutLE16(g + 4, c.Data2);
          PutLE16(g + 6, c.Data3);
          std::memcpy(g + 8, c.Data4, 8);
          w.Utf8(names.first);
          w.Utf8(names.second);
        }
      } catch (...) {
        SendError(sender.get(), FromCurrentException());
        return;
      }
      break;
    }
    case kActionGetIDsOfNames: {
      uint32_t id = r.U32("names");
      LCID lcid = r.U32("names");
      uint32_t count = r.U32("names");
      // The bound is Left()/4, checked before the vector is sized: 40 bytes left admit at most 10
      // names. A count past kMaxNames is refused as well.
      if (count > kMaxNames || count > r.Left() / 4) throw EBrokerProtocol("truncated block: names");
      std::vector<std::u16string> names(count);
      for (auto& n : names) n = r.Utf16("names");
      r.ExpectEnd("names");
      try {
        state_->CheckNesting();
        IDispatch* target = state_->DispatchOf(id);
        std::vector<LPOLESTR> pointers;
        // Each u16string's data() is NUL-terminated and stays valid while names lives, which
        // outlasts the call.
        for (auto& n : names) pointers.push_back(n.data());
        std::vector<DISPID> dispids(count, DISPID_UNKNOWN);
        HRESULT hr = target->GetIDsOfNames(IID_NULL, pointers.data(), count, lcid, dispids.data());
        if (FAILED(hr)) throw EOleException(FailureText(hr), hr);
        w.U32(count);
        for (DISPID d : dispids) w.U32(static_cast<uint32_t>(d));
      } catch (...) {
        SendError(sender.get(), FromCurrentException());
        return;
      }
      break;
    }
    case kActionInvoke: {
      uint32_t id = r.U32("invoke");
      DISPID dispid = static_cast<DISPID>(r.U32("invoke"));
      LCID lcid = r.U32("invoke");
      WORD flags = r.U16("invoke");
      uint32_t argc = r.U32("invoke");
      uint32_t named = r.U32("invoke");
      // The argument count is bounded by Left()/2 before anything is sized: 10 bytes left admit at
      // most 5 arguments.
      if (argc > kMaxArguments || named > argc || argc > r.Left() / 2) {
        throw EBrokerProtocol("truncated block: invoke arguments");
      }
      std::vector<DISPID> namedIds(named);
      for (auto& d : namedIds) d = static_cast<DISPID>(r.U32("invoke"));
      // By-reference arguments point at values of their own, which are
      // written back after the call.
      holders.resize(argc);
      std::vector<VARTYPE> refTypes(argc, VT_EMPTY);
      // refTypes[i] stays VT_EMPTY for an argument sent by value and otherwise holds the
      // by-reference type. The decoded value itself sits in holders[i].
      for (uint32_t i = 0; i < argc; ++i) DecodeVariant(r, holders[i].ptr(), state_.get(), &refTypes[i]);
      r.ExpectEnd("invoke");
      std::vector<VARIANT> args(argc);
      for (uint32_t i = 0; i < argc; ++i) {
        VARIANT& a = args[i];
        VariantInit(&a);
        if (refTypes[i] == VT_EMPTY) {
          a = holders[i].get();  // a shallow view: the holder keeps ownership
          continue;
        }
        // A by-reference argument points into its holder: the whole VARIANT for VT_VARIANT, decVal
        // for VT_DECIMAL, otherwise the value field. The decoded value must already have the
        // referred type.
        VARTYPE target = refTypes[i] & ~VT_BYREF;
        VARIANT* h = holders[i].ptr();
        if (target != VT_VARIANT && h->vt != target) throw EBrokerProtocol("by-reference value of another type");
        a.vt = refTypes[i];
        if (target == VT_VARIANT) {
          a.pvarVal = h;
        } else if (target == VT_DECIMAL) {
          a.pdecVal = &h->decVal;
        } else {
          a.byref = &h->llVal;
        }
      }
      try {
        // A peer's call that came while the limit's number of our calls
        // wait would run its callee on top of them: it is answered instead.
        state_->CheckNesting();
        IDispatch* target = state_->DispatchOf(id);
        ComPtr<IDispatch> keep(target);  // a nested release must not free it mid-call
        DISPPARAMS params{args.data(), namedIds.data(), argc, named};
        EXCEPINFO excep{};
        UINT argErr = 0;
        // The arguments point into the holders, so anything the callee writes through a reference
        // lands there and is sent back below.
        HRESULT hr = target->Invoke(dispid, IID_NULL, lcid, flags, &params, result.ptr(), &excep, &argErr);
        if (FAILED(hr)) {
          RemoteError e;
          e.hr = hr;
          e.argErr = argErr;
          if (hr == DISP_E_EXCEPTION) {
            if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
            // The callee's code is scode, else one derived from wCode, else E_FAIL when both are
            // zero.
            e.scode = excep.scode ? excep.scode : (excep.wCode ? MakeHResult(0x80040200u + excep.wCode) : E_FAIL);
            e.message = Utf16ToUtf8(BStrView(excep.bstrDescription));
            e.source = Utf16ToUtf8(BStrView(excep.bstrSource));
            e.helpContext = excep.dwHelpContext;
          } else {
            e.message = FailureText(hr);
          }
          // The EXCEPINFO strings are not passed on, so they are freed here; SysFreeString accepts
          // null.
          SysFreeString(excep.bstrDescription);
          SysFreeString(excep.bstrSource);
          SysFreeString(excep.bstrHelpFile);
          SendError(sender.get(), e);
          return;
        }
        // Result first, then the count of by-reference arguments and each one's index and final
        // value, in the order TBrokerProxy::Invoke reads. For example, arguments by value, by
        // reference and by value end the block with count 1, index 1 and that argument's value.
        EncodeVariant(w, result.get(), state_.get());
        uint32_t written = 0;
        for (VARTYPE t : refTypes) written += t != VT_EMPTY;
        w.U32(written);
        for (uint32_t i = 0; i < argc; ++i) {
          if (refTypes[i] == VT_EMPTY) continue;
          w.U32(i);
          EncodeVariant(w, holders[i].get(), state_.get());
        }
      } catch (...) {
        SendError(sender.get(), FromCurrentException());
        return;
      }
      break;
    }
    default:
      throw EBrokerProtocol("unknown action " + std::to_string(action));
  }
  // Only break reaches this point: every early return either needs no reply or has already sent an
  // error block.
  sender->Send(reply.get(), false);
}

// Asks the peer to create a class named by ProgID or {CLSID}. The returned id is the peer's
// object, imported as a proxy whose one reference Attach hands to the ComPtr.
ComPtr<IDispatch> TDataBlockInterpreter::CreateObject(const std::string& name) {
  std::vector<uint8_t> payload;
  WireWriter(payload).Utf16(Utf8ToUtf16(name));
  auto reply = state_->Call(kActionCreateObject, std::move(payload));
  WireReader r(reply->Payload());
  uint32_t id = r.U32("create");
  r.ExpectEnd("create");
  return ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(state_->ImportObject(kObjectOfSender, id, VT_DISPATCH)));
}

std::vector<TServerInfo> TDataBlockInterpreter::ServerList() {
  auto reply = state_->Call(kActionServerList, {});
  WireReader r(reply->Payload());
  uint32_t count = r.U32("server list");
  // At least 24 bytes are counted per entry, so a count the remaining bytes cannot hold is refused
  // before allocating: 100 bytes left admit at most 4 entries.
  if (count > r.Left() / 24) throw EBrokerProtocol("truncated block: server list");
  std::vector<TServerInfo> out(count);
  for (auto& s : out) {
    const uint8_t* g = r.Take(16, "server list");
    s.ClassId.Data1 = GetLE32(g);
    s.ClassId.Data2 = GetLE16(g + 4);
    s.ClassId.Data3 = GetLE16(g + 6);
    std::memcpy(s.ClassId.Data4, g + 8, 8);
    s.ProgId = r.Utf8("server list");
    s.Description = r.Utf8("server list");
  }
  r.ExpectEnd("server list");
  return out;
}

// Returns the peer's version without judging it; the caller decides whether that version is
// supported.
uint32_t TDataBlockInterpreter::Hello() {
  std::vector<uint8_t> payload;
  WireWriter w(payload);
  w.U32(kHelloMagic);
  w.U32(kProtocolVersion);
  auto reply = state_->Call(kActionHello, std::move(payload));
  WireReader r(reply->Payload());
  if (r.U32("hello") != kHelloMagic) throw EBrokerProtocol("bad hello");
  uint32_t version = r.U32("hello");
  r.ExpectEnd("hello");
  return version;
}
