#include "platform/com/AutoObject.h"

#include "platform/com/BStr.h"
#include "platform/com/Exception.h"

AutoObjectCore::AutoObjectCore(std::shared_ptr<const AutoClass> autoClass)
    : class_(std::move(autoClass)), live_(class_ ? class_->counts : nullptr) {
  if (!class_ || !class_->defaultInfo || !class_->classInfo)
    throw Exception("Automation object without a class description");
}

AutoObjectCore::~AutoObjectCore() = default;

void AutoObjectCore::CheckDefaultInterface(REFIID implemented) const {
  if (implemented != class_->defaultIid)
    throw Exception("Automation object does not implement the default interface " +
                    GuidToString(class_->defaultIid) + " of " + Utf16ToUtf8(class_->progId));
}

ULONG AutoObjectCore::AddRefCore() noexcept {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG AutoObjectCore::ReleaseCore() noexcept {
  ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n != 0) return n;
  // The hook may hand out and drop references to the object; holding one
  // here keeps those from reaching 0 a second time.
  refs_.store(1, std::memory_order_relaxed);
  try {
    BeforeDestroy();
  } catch (...) {
  }
  // The object's own count ends inside its destructors, which are the
  // module's code: another thread may unload the module the moment the
  // count reaches 0, while those destructors still have to return into it.
  // This hold ends only once they have.
  LiveObjectCount moduleHold(live_.Counts());
  delete this;
  return 0;
}

HRESULT AutoObjectCore::GetTypeInfoCountCore(UINT* count) noexcept {
  if (!count) return E_INVALIDARG;
  *count = 1;
  return S_OK;
}

HRESULT AutoObjectCore::GetTypeInfoCore(UINT index, ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  *info = class_->defaultInfo.get();
  (*info)->AddRef();
  return S_OK;
}

HRESULT AutoObjectCore::GetIDsOfNamesCore(REFIID riid, LPOLESTR* names, UINT count,
                                          DISPID* ids) noexcept {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return class_->defaultInfo->GetIDsOfNames(names, count, ids);
}

HRESULT AutoObjectCore::InvokeCore(IDispatch* self, DISPID dispid, REFIID riid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) noexcept {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return class_->defaultInfo->Invoke(self, dispid, flags, params, result, excepInfo, argErr);
}

HRESULT AutoObjectCore::GetClassInfoCore(ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = class_->classInfo.get();
  (*info)->AddRef();
  return S_OK;
}

HRESULT AutoObjectCore::SupportsErrorInfo(REFIID riid) noexcept {
  // The automation object's own interfaces carry error information; the
  // component's report theirs through the automation object.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISupportErrorInfo ||
      riid == IID_IProvideClassInfo)
    return S_OK;
  return S_FALSE;
}
