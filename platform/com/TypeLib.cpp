/*
 * Serves ITypeLib over one TypeLibDesc. LoadTypeLib opens a module and asks its DllGetTypeLibDesc
 * export for the description. It wraps both in a TypeLibObject, which keeps the module open
 * through a ModuleHandle. CreateTypeLibFromDesc wraps a description already in the process, with
 * no module. Type descriptions come from CreateLibraryTypeInfo, which is handed this library each
 * time.
 */
#include "platform/com/TypeLib.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <new>

#include "platform/com/BStr.h"
#include "platform/com/SingleInterfaceObject.h"
#include "platform/com/TypeInfoObject.h"

namespace {

// A module loaded for its type library; unloaded with the last reference.
class ModuleHandle {
 public:
  // A null handle is allowed and closes nothing, so the result of dlopen can be wrapped before it
  // is checked.
  explicit ModuleHandle(void* handle) : handle_(handle) {}
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;
  ~ModuleHandle() {
    if (handle_) dlclose(handle_);
  }
  void* get() const { return handle_; }

 private:
  void* handle_;
};

HRESULT GiveText(const char16_t* text, BSTR* out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Gives null when the entry lacks the pointer its kind names. Any kind other than TKIND_INTERFACE
// is read as a coclass.
const char16_t* EntryName(const TypeEntryDesc& e) {
  if (e.kind == TKIND_INTERFACE) return e.iface ? e.iface->name : nullptr;
  return e.coclass ? e.coclass->name : nullptr;
}
const char16_t* EntryHelp(const TypeEntryDesc& e) {
  if (e.kind == TKIND_INTERFACE) return e.iface ? e.iface->helpString : nullptr;
  return e.coclass ? e.coclass->helpString : nullptr;
}

class TypeLibObject final : public SingleInterfaceObject<ITypeLib> {
 public:
  TypeLibObject(const TypeLibDesc* desc, std::unique_ptr<ModuleHandle> module)
      : desc_(desc), module_(std::move(module)) {}

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return desc_->typeCount; }
  // Builds a new object on each call, with index following the library's order.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    return CreateLibraryTypeInfo(this, desc_, index, info);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= desc_->typeCount) return TYPE_E_ELEMENTNOTFOUND;
    *kind = desc_->types[index].kind;
    return S_OK;
  }
  // A linear search in library order, so if two entries share a GUID the earlier one is returned.
  // Interfaces match by IID and coclasses by CLSID.
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (UINT i = 0; i < desc_->typeCount; ++i) {
      const TypeEntryDesc& e = desc_->types[i];
      bool match = e.kind == TKIND_INTERFACE ? (e.iface && e.iface->iid == guid)
                                             : (e.coclass && e.coclass->clsid == guid);
      if (match) return CreateLibraryTypeInfo(this, desc_, i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = new (std::nothrow) TLIBATTR{};
    if (!attr) return E_OUTOFMEMORY;
    attr->guid = desc_->libid;
    attr->lcid = desc_->lcid;
    attr->syskind = desc_->syskind;
    attr->wMajorVerNum = desc_->majorVersion;
    attr->wMinorVerNum = desc_->minorVersion;
    attr->wLibFlags = desc_->libFlags;
    *out = attr;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  // index -1 names the library itself, and any other negative or too-large index is not found. The
  // help context is always 0.
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                             DWORD* helpContext, BSTR* helpFile) override {
    const char16_t* nameText;
    const char16_t* docText;
    if (index == -1) {
      nameText = desc_->name;
      docText = desc_->helpString;
    } else if (index >= 0 && static_cast<UINT>(index) < desc_->typeCount) {
      nameText = EntryName(desc_->types[index]);
      docText = EntryHelp(desc_->types[index]);
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (helpContext) *helpContext = 0;
    HRESULT hr = GiveText(nameText, name);
    if (SUCCEEDED(hr)) hr = GiveText(docText, docString);
    if (SUCCEEDED(hr)) hr = GiveText(desc_->helpFile, helpFile);
    return hr;
  }

  // A type or member name of the library, letter case ignored.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    std::u16string_view wanted(name);
    *found = 0;
    // Stops at the first match. Every entry's type name is checked, and for interfaces also their
    // own methods and parameters, not an ancestor's. A miss still returns S_OK with *found 0.
    for (UINT i = 0; i < desc_->typeCount && !*found; ++i) {
      const TypeEntryDesc& e = desc_->types[i];
      const char16_t* typeName = EntryName(e);
      if (typeName && AutomationNamesEqual(typeName, wanted)) *found = 1;
      if (e.kind != TKIND_INTERFACE || !e.iface) continue;
      for (UINT m = 0; m < e.iface->methodCount && !*found; ++m) {
        const MethodDesc& md = e.iface->methods[m];
        if (AutomationNamesEqual(md.name, wanted)) *found = 1;
        for (UINT p = 0; p < md.paramCount && !*found; ++p)
          if (AutomationNamesEqual(md.params[p].name, wanted)) *found = 1;
      }
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override {
    return E_NOTIMPL;
  }

 private:
  ~TypeLibObject() override = default;

  const TypeLibDesc* desc_;
  // Declared last: the description lives in the module, so the module goes
  // only after everything else.
  std::unique_ptr<ModuleHandle> module_;
};

}  // namespace

// No module is held here, so desc must outlive every object handed out from it.
HRESULT CreateTypeLibFromDesc(const TypeLibDesc* desc, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!desc) return E_INVALIDARG;
  *out = new (std::nothrow) TypeLibObject(desc, nullptr);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!file) return E_INVALIDARG;
  // A std::bad_alloc thrown anywhere below, including by the throwing new, is reported as
  // E_OUTOFMEMORY.
  try {
    std::string path = Utf16ToUtf8(file);
    // RTLD_LOCAL keeps each module's DllGetTypeLibDesc apart, and dlsym on this handle finds this
    // module's own export.
    auto module = std::make_unique<ModuleHandle>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module->get()) return TYPE_E_CANTLOADLIBRARY;
    auto getDesc = reinterpret_cast<TypeLibExportFunction>(dlsym(module->get(), TypeLibExportName));
    const TypeLibDesc* desc = getDesc ? getDesc() : nullptr;
    // A module without the export, or whose export gives null, is closed here when module goes out
    // of scope.
    if (!desc) return TYPE_E_CANTLOADLIBRARY;
    *out = new TypeLibObject(desc, std::move(module));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
