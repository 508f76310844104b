#include "platform/com/ComObjectFactory.h"

#include <cstdio>

#include "platform/com/BStr.h"
#include "platform/com/Registry.h"

const char* ThreadingModelName(ThreadingModel model) {
  switch (model) {
    case ThreadingModel::Single: return "";
    case ThreadingModel::Apartment: return "Apartment";
    case ThreadingModel::Free: return "Free";
    case ThreadingModel::Both: return "Both";
    case ThreadingModel::Neutral: return "Neutral";
  }
  return "";
}

ComObjectFactory::ComObjectFactory(ComServer& server, REFCLSID clsid, Instancing instancing,
                                   ThreadingModel threadingModel)
    : server_(server),
      instancing_(instancing),
      threadingModel_(threadingModel),
      autoClass_(MakeAutoClass(server.TypeLib().get(), clsid, &server.Counts())) {
  BSTR name = nullptr;
  if (SUCCEEDED(autoClass_->classInfo->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr,
                                                        nullptr))) {
    className_ = Utf16ToUtf8(BStrView(name));
    SysFreeString(name);
  }
  progId_ = Utf16ToUtf8(autoClass_->progId);
  description_ = Utf16ToUtf8(autoClass_->description);
}

ComObjectFactory::~ComObjectFactory() = default;

void ComObjectFactory::UpdateRegistry(Registration, const std::string&, const std::string&) {}

void ComObjectFactory::UpdateClassRegistry(Registration registration) {
  if (instancing_ == Instancing::Internal) return;
  Registry registry;
  const std::string classId = GuidToString(ClassId());
  const std::string classKey = "CLSID\\" + classId;
  const std::string inprocKey = classKey + "\\InprocServer32";
  const TypeLibDesc& lib = server_.TypeLibDescription();

  if (registration == Registration::Register) {
    registry.SetValue(classKey, "", description_);
    registry.SetValue(inprocKey, "", server_.ModulePath());
    if (threadingModel_ != ThreadingModel::Single)
      registry.SetValue(inprocKey, "ThreadingModel", ThreadingModelName(threadingModel_));
    if (!progId_.empty()) {
      registry.SetValue(progId_, "", description_);
      registry.SetValue(progId_ + "\\Clsid", "", classId);
      registry.SetValue(classKey + "\\ProgID", "", progId_);
    }
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d", lib.majorVersion, lib.minorVersion);
    registry.SetValue(classKey + "\\Version", "", version);
    registry.SetValue(classKey + "\\TypeLib", "", GuidToString(lib.libid));
    UpdateRegistry(registration, classId, progId_);
    return;
  }

  UpdateRegistry(registration, classId, progId_);
  // A key that is missing or still has subkeys stays as it is: removing
  // the rest is still worth doing.
  registry.DeleteKey(classKey + "\\TypeLib");
  registry.DeleteKey(classKey + "\\Version");
  if (!progId_.empty()) {
    registry.DeleteKey(classKey + "\\ProgID");
    registry.DeleteKey(progId_ + "\\Clsid");
    registry.DeleteKey(progId_);
  }
  registry.DeleteKey(inprocKey);
  registry.DeleteKey(classKey);
}

HRESULT ComObjectFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ComObjectFactory::AddRef() {
  server_.Counts().FactoryReferenced();
  return ++refs_;
}

ULONG ComObjectFactory::Release() {
  // The factory outlives its references: the class manager owns it.
  ULONG left = --refs_;
  server_.Counts().FactoryReleased();
  return left;
}

HRESULT ComObjectFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregated object hands out its own IUnknown only to its outer object;
  // and the automation objects here cannot be aggregated at all.
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IUnknown> created;
  try {
    created = CreateComObject();
  } catch (...) {
    // The caller learns why from the error information.
    HandleMethodException({autoClass_->defaultIid, autoClass_->progId});
    return E_UNEXPECTED;
  }
  if (!created) return E_UNEXPECTED;
  // The new object goes with `created` when it lacks riid.
  return created->QueryInterface(riid, object);
}

HRESULT ComObjectFactory::LockServer(BOOL lock) {
  if (lock) {
    ++locks_;
    server_.Counts().Locked();
    return S_OK;
  }
  // An unlock without a lock would let a later lock count for nothing.
  LONG held = locks_.load();
  while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
  }
  if (held > 0) server_.Counts().Unlocked();
  return S_OK;
}
