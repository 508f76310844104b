/*
 * Keeps a per-thread error object. CreateErrorInfo makes an ErrorObject that starts with one
 * reference. The caller fills it through ICreateErrorInfo, queries IErrorInfo and passes that to
 * SetErrorInfo, which stores its own reference in a thread_local slot. GetErrorInfo moves that
 * reference out and empties the slot, so each error is read at most once. RuntimeError runs this
 * whole sequence with the runtime as source.
 */
#include "platform/com/ErrorInfo.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/com/ActivationMessages.h"
#include "platform/com/BStr.h"

namespace {

// One object serves both interfaces; an IUnknown request always answers with the IErrorInfo base,
// so every query for it yields the same pointer.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Give(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Give(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Give(helpFile_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    if (!context) return E_INVALIDARG;
    *context = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Take(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Take(description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Take(helpFile_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  ~ErrorObject() = default;

  // Each call allocates a new BSTR that the caller must free; E_OUTOFMEMORY when allocation fails.
  static HRESULT Give(const std::u16string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringView(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // A null text empties the field; otherwise it copies up to the terminator.
  static HRESULT Take(std::u16string& field, LPOLESTR text) {
    field = text ? std::u16string(text) : std::u16string();
    return S_OK;
  }

  // Starts at 1 because creation hands that reference straight to CreateErrorInfo's caller.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's current error object; the reference is owned by the slot.
struct ThreadSlot {
  IErrorInfo* info = nullptr;
  // Releases at thread exit the reference the slot still holds.
  ~ThreadSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadSlot tlsError;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  auto* object = new (std::nothrow) ErrorObject;
  *out = object ? static_cast<ICreateErrorInfo*>(object) : nullptr;
  return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // AddRef comes before releasing the old object, so setting the object already stored never lets
  // its count pass through zero.
  if (info) info->AddRef();
  IErrorInfo* old = tlsError.info;
  tlsError.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
  if (reserved != 0 || !out) return E_INVALIDARG;
  *out = tlsError.info;
  tlsError.info = nullptr;
  return *out ? S_OK : S_FALSE;
}

HRESULT RuntimeError(HRESULT hr, std::string_view description) {
  try {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return hr;
    std::u16string text = Utf8ToUtf16(description);
    std::u16string source = Utf8ToUtf16(activation_messages::Source);
    create->SetGUID(GUID_NULL);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    IErrorInfo* info = nullptr;
    // SetErrorInfo takes its own reference, so this one and the creation reference are both
    // released, leaving the slot as sole owner.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  } catch (const std::bad_alloc&) {
  }
  return hr;
}
