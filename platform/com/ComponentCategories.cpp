/*
 * Implements the category manager, which writes category registrations into the registry, and the
 * look-up of the classes that implement a category. Each ICatRegister method first checks its
 * array pointer, then runs its registry work inside Guarded. Guarded turns a thrown exception into
 * an HRESULT and, except on bad_alloc, leaves a description in the thread's error object through
 * Fail. Per-class registrations share AddClassCategories and RemoveClassCategories, which differ
 * only by the subkey name passed in. CategoryManagerClassObject hands out one static factory,
 * which creates a new manager for each CreateInstance call.
 */
#include "platform/com/ComponentCategories.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"

namespace {

constexpr const char* CategoriesKey = "Component Categories";
constexpr const char* ImplementedKey = "Implemented Categories";
constexpr const char* RequiredKey = "Required Categories";

// Builds the value name under a category key: the lcid in lowercase hex with no leading zeros, so
// 0x409 becomes "409"; 16 chars hold any 32-bit value and its terminator.
std::string LocaleValueName(LCID lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
  return text;
}

// Stops at the first 0 or at the array's end, so a description that fills all 128 units with no
// terminator is still read, as all 128 units.
std::string Description(const CATEGORYINFO& info) {
  std::size_t n = 0;
  while (n < std::size(info.szDescription) && info.szDescription[n] != 0) ++n;
  return Utf16ToUtf8(std::u16string_view(info.szDescription, n));
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

// Creates an error object tagged with ICatRegister's iid, stores the description in it and makes
// it the thread's error object, then returns hr unchanged; if CreateErrorInfo fails, the caller
// gets only hr.
HRESULT Fail(HRESULT hr, const std::string& description) {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Receive()))) {
    std::u16string text = Utf8ToUtf16(description);
    create->SetGUID(ICatRegister::iid);
    create->SetDescription(text.data());
    if (auto info = create.As<IErrorInfo>()) SetErrorInfo(0, info.get());
  }
  return hr;
}

// Runs a registry change; its failures become the method's result.
template <class F>
HRESULT Guarded(F&& body) {
  try {
    body();
    return S_OK;
  } catch (const RegistryError& e) {
    return Fail(REGDB_E_WRITEREGDB, e.Message());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return Fail(E_UNEXPECTED, e.what());
  }
}

// Each CATID becomes an empty value under CLSID\{clsid}\<kind>\{CATID}; ClassesOfCategory tests
// only whether that key exists.
void AddClassCategories(REFCLSID clsid, const char* kind, ULONG count, const CATID* catids) {
  Registry registry;
  for (ULONG i = 0; i < count; ++i)
    registry.SetValue(ClassKey(clsid) + "\\" + kind + "\\" + GuidToString(catids[i]), "", "");
}

// Once the listed CATIDs are deleted, the kind key itself goes only if no subkeys remain, so
// categories registered by other calls keep it alive.
void RemoveClassCategories(REFCLSID clsid, const char* kind, ULONG count, const CATID* catids) {
  Registry registry;
  const std::string parent = ClassKey(clsid) + "\\" + kind;
  for (ULONG i = 0; i < count; ++i) registry.DeleteKey(parent + "\\" + GuidToString(catids[i]));
  if (registry.KeyExists(parent) && registry.SubKeys(parent).empty()) registry.DeleteKey(parent);
}

// refs_ starts at 0; CreateInstance's AddRef, QueryInterface and Release sequence leaves the
// caller holding exactly one reference.
class CategoryManager final : public ICatRegister {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICatRegister) {
      *object = static_cast<ICatRegister*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The destructor is private, so only this Release, on reaching zero, destroys the object.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO infos[]) override {
    // A null array is accepted only when count is 0, and then nothing is written.
    if (count && !infos) return E_POINTER;
    // The lambda captures by reference, which is sound because Guarded calls it before returning.
    return Guarded([&] {
      Registry registry;
      for (ULONG i = 0; i < count; ++i)
        registry.SetValue(std::string(CategoriesKey) + "\\" + GuidToString(infos[i].catid),
                          LocaleValueName(infos[i].lcid), Description(infos[i]));
    });
  }
  HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return Guarded([&] {
      Registry registry;
      for (ULONG i = 0; i < count; ++i)
        registry.DeleteKey(std::string(CategoriesKey) + "\\" + GuidToString(catids[i]));
    });
  }
  HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                        CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return Guarded([&] { AddClassCategories(clsid, ImplementedKey, count, catids); });
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                          CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return Guarded([&] { RemoveClassCategories(clsid, ImplementedKey, count, catids); });
  }
  HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                       CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return Guarded([&] { AddClassCategories(clsid, RequiredKey, count, catids); });
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                         CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return Guarded([&] { RemoveClassCategories(clsid, RequiredKey, count, catids); });
  }

 private:
  ~CategoryManager() = default;
  std::atomic<ULONG> refs_{0};
};

// Class object whose references are not counted: it is a function-local static, so AddRef and
// Release return fixed numbers and QueryInterface adds no reference.
class CategoryManagerFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // With the manager at count 1, a failed QueryInterface makes the following Release reach 0 and
    // delete it; a successful one leaves 2, then 1 for the caller.
    CategoryManager* manager = new (std::nothrow) CategoryManager;
    if (!manager) return E_OUTOFMEMORY;
    manager->AddRef();
    HRESULT hr = manager->QueryInterface(riid, object);
    manager->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// Walks every subkey of CLSID in the order SubKeys returns them, skips names that do not parse as
// a GUID, and keeps a class only if its Implemented Categories key has a subkey for this category.
std::vector<CLSID> ClassesOfCategory(REFCATID catid) {
  Registry registry;
  const std::string category = GuidToString(catid);
  std::vector<CLSID> classes;
  for (const std::string& name : registry.SubKeys("CLSID")) {
    std::optional<GUID> clsid = GuidFromString(name);
    if (!clsid) continue;
    if (registry.KeyExists("CLSID\\" + name + "\\" + ImplementedKey + "\\" + category))
      classes.push_back(*clsid);
  }
  return classes;
}

IClassFactory* CategoryManagerClassObject() {
  static CategoryManagerFactory factory;
  return &factory;
}
