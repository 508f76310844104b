/*
 * Serves ITypeInfo over the constant descriptions of TypeDesc.h. A TypeInfoObject wraps either one
 * InterfaceDesc or one CoClassDesc. For a type of a library it also holds the ITypeLib and
 * TypeLibDesc it came from and its index there. CreateLibraryTypeInfo builds these for
 * TypeLib.cpp, and CreateInterfaceTypeInfo builds standalone ones with no library. Member lookups
 * walk the parent chain with names matched through AutomationNamesEqual. Invoke hands a dispatch
 * call to the method's own thunk and turns a failing method result into DISP_E_EXCEPTION, with
 * EXCEPINFO filled from the error information.
 */
#include "platform/com/TypeInfo.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exception.h"
#include "platform/com/SingleInterfaceObject.h"
#include "platform/com/TypeInfoObject.h"
#include "platform/com/TypeLib.h"
#include "platform/com/Variant.h"

// Only ASCII a to z fold to upper case, so "getValue" equals "GETVALUE" but any other character
// must match exactly. Lengths are compared first because folding never changes them.
bool AutomationNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Walks from desc through each parent, so a dispid declared again in a derived interface hides the
// ancestor's. IUnknownDesc and IDispatchDesc list no methods, so their dispids are never found.
const MethodDesc* FindMethodByDispid(const InterfaceDesc* desc, DISPID dispid) {
  for (const InterfaceDesc* d = desc; d; d = d->parent)
    for (UINT i = 0; i < d->methodCount; ++i)
      if (d->methods[i].dispid == dispid) return &d->methods[i];
  return nullptr;
}

namespace {

// Same walk as FindMethodByDispid, matching by name with case ignored; the first match nearest
// desc wins.
const MethodDesc* FindMethodByName(const InterfaceDesc* desc, std::u16string_view name) {
  for (const InterfaceDesc* d = desc; d; d = d->parent)
    for (UINT i = 0; i < d->methodCount; ++i)
      if (AutomationNamesEqual(d->methods[i].name, name)) return &d->methods[i];
  return nullptr;
}

// Names arrive as plain wide strings, not BSTRs.
std::u16string_view OleText(LPCOLESTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Each out pointer may be null: the caller does not want that part.
HRESULT GiveText(const char16_t* text, BSTR* out) {
  if (!out) return S_OK;
  *out = nullptr;
  // A missing text gives a null BSTR with S_OK, not an error.
  if (!text) return S_OK;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Fills EXCEPINFO from the error information the failed method left.
void FillExcepInfo(EXCEPINFO* info, HRESULT methodResult) {
  // Zeroes every field first, so any part the error object does not set stays null and the help
  // context stays 0.
  std::memset(info, 0, sizeof *info);
  info->scode = methodResult;
  ComPtr<IErrorInfo> error;
  // Only S_OK with an object counts; any other answer falls back to a description built from the
  // system text for methodResult.
  if (GetErrorInfo(0, error.Receive()) == S_OK && error) {
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->GetHelpFile(&info->bstrHelpFile);
    error->GetHelpContext(&info->dwHelpContext);
  } else {
    // Running out of memory here leaves the description null instead of failing; the caller still
    // reports DISP_E_EXCEPTION.
    try {
      info->bstrDescription = SysAllocStringView(Utf8ToUtf16(SysErrorMessage(methodResult)));
    } catch (const std::bad_alloc&) {
    }
  }
}

// One interface or coclass description. Holds its library, when it has
// one, so that the library (and the module it came from) outlives it.
class TypeInfoObject final : public SingleInterfaceObject<ITypeInfo> {
 public:
  TypeInfoObject(const InterfaceDesc* iface, const CoClassDesc* coclass, ITypeLib* lib,
                 const TypeLibDesc* libDesc, UINT index)
      : iface_(iface), coclass_(coclass), lib_(lib), libDesc_(libDesc), index_(index) {}

  // Builds a fresh TYPEATTR on each call, owned by the caller until ReleaseTypeAttr deletes it. A
  // type outside a library reports lcid and version 0.
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (!attr) return E_OUTOFMEMORY;
    attr->lcid = libDesc_ ? libDesc_->lcid : 0;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbAlignment = alignof(void*);
    attr->wMajorVerNum = libDesc_ ? libDesc_->majorVersion : 0;
    attr->wMinorVerNum = libDesc_ ? libDesc_->minorVersion : 0;
    if (iface_) {
      attr->guid = iface_->iid;
      attr->typekind = TKIND_INTERFACE;
      attr->cFuncs = static_cast<WORD>(iface_->methodCount);
      // An interface implements only its parent, so IUnknownDesc, which has no parent, reports 0.
      // A coclass always reports its one default interface and no functions.
      attr->cImplTypes = iface_->parent ? 1 : 0;
      // Bytes of the whole vtable: an IDispatch-derived interface with two own methods has
      // slotCount 9, which is 72 bytes with 8-byte pointers.
      attr->cbSizeVft = static_cast<WORD>(iface_->slotCount * sizeof(void*));
      attr->wTypeFlags = iface_->flags;
    } else {
      attr->guid = coclass_->clsid;
      attr->typekind = TKIND_COCLASS;
      attr->cImplTypes = 1;
      attr->wTypeFlags = coclass_->flags;
    }
    *out = attr;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  // index counts own methods only, as cFuncs does; an ancestor's methods are reached through
  // GetRefTypeInfo.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!iface_ || index >= iface_->methodCount) return TYPE_E_ELEMENTNOTFOUND;
    const MethodDesc& m = iface_->methods[index];
    auto* fd = new (std::nothrow) FUNCDESC{};
    if (!fd) return E_OUTOFMEMORY;
    fd->memid = m.dispid;
    fd->funckind = FUNC_PUREVIRTUAL;
    fd->invkind = INVOKE_FUNC;
    fd->callconv = CC_STDCALL;
    fd->cParams = static_cast<SHORT>(m.paramCount);
    // With slotCount 9 and methodCount 2, own method 1 sits in slot 9 - 2 + 1 = 8, so oVft is 64
    // with 8-byte pointers.
    fd->oVft = static_cast<SHORT>(iface_->SlotOf(index) * sizeof(void*));
    fd->elemdescFunc.tdesc.vt = VT_HRESULT;
    if (m.paramCount) {
      // Value-initialised, so entries not yet filled have vt 0. ReleaseFuncDesc on a half-built
      // FUNCDESC therefore deletes only the TYPEDESCs already allocated.
      fd->lprgelemdescParam = new (std::nothrow) ELEMDESC[m.paramCount]{};
      if (!fd->lprgelemdescParam) {
        delete fd;
        return E_OUTOFMEMORY;
      }
      for (UINT i = 0; i < m.paramCount; ++i) {
        const ParamDesc& p = m.params[i];
        ELEMDESC& e = fd->lprgelemdescParam[i];
        e.paramdesc.wParamFlags = p.flags;
        if (p.flags & PARAMFLAG_FOUT) {
          // An out parameter is a pointer to its type, as MIDL writes it.
          e.tdesc.vt = VT_PTR;
          e.tdesc.lptdesc = new (std::nothrow) TYPEDESC{};
          if (!e.tdesc.lptdesc) {
            // Frees the earlier parameters' TYPEDESCs; this entry is already VT_PTR with a null
            // lptdesc, and deleting null does nothing.
            ReleaseFuncDesc(fd);
            return E_OUTOFMEMORY;
          }
          e.tdesc.lptdesc->vt = p.vt;
        } else {
          e.tdesc.vt = p.vt;
        }
      }
    }
    *out = fd;
    return S_OK;
  }
  // Undoes GetFuncDesc in reverse: each VT_PTR parameter's TYPEDESC, then the parameter array,
  // then the FUNCDESC. A null parameter array skips the loop.
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* fd) override {
    if (!fd) return;
    for (SHORT i = 0; i < fd->cParams && fd->lprgelemdescParam; ++i) {
      TYPEDESC& t = fd->lprgelemdescParam[i].tdesc;
      if (t.vt == VT_PTR) delete t.lptdesc;
    }
    delete[] fd->lprgelemdescParam;
    delete fd;
  }

  // names[0] gets the method's name and the next entries its parameters in declaration order, up
  // to maxNames. For example, a method with two parameters and maxNames 2 yields the method and
  // its first parameter, with count 2.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames,
                                     UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const MethodDesc* m = iface_ ? FindMethodByDispid(iface_, memid) : nullptr;
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    UINT n = 0;
    for (UINT i = 0; i <= m->paramCount && n < maxNames; ++i) {
      names[n] = SysAllocString(i == 0 ? m->name : m->params[i - 1].name);
      // On allocation failure the strings already given are freed and count stays 0, so the caller
      // is left owning nothing.
      if (!names[n]) {
        while (n) SysFreeString(names[--n]);
        return E_OUTOFMEMORY;
      }
      ++n;
    }
    *count = n;
    return S_OK;
  }

  // Every type here refers to at most one other type, so the only href is 0, and GetRefTypeInfo
  // maps 0 back through ImplType.
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index != 0 || !ImplType()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index != 0 || !ImplType()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = coclass_ ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const InterfaceDesc* target = ImplType();
    if (ref != 0 || !target) return TYPE_E_ELEMENTNOTFOUND;
    // A type of this library comes from it; an imported one stands alone.
    if (lib_ && SUCCEEDED(lib_->GetTypeInfoOfGuid(target->iid, out))) return S_OK;
    // Reached for a parent that is not in the library, such as IDispatchDesc, or when there is no
    // library at all. The result then has no containing library.
    return CreateInterfaceTypeInfo(target, out);
  }

  // Every id is set to DISPID_UNKNOWN first, so a name that does not match stays marked even when
  // others match.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const MethodDesc* m = iface_ ? FindMethodByName(iface_, OleText(names[0])) : nullptr;
    // When the member name is unknown, no parameter names are tried.
    if (!m) return DISP_E_UNKNOWNNAME;
    ids[0] = m->dispid;
    HRESULT hr = S_OK;
    // Parameter names get their positions as dispids.
    for (UINT i = 1; i < count; ++i) {
      for (UINT p = 0; p < m->paramCount; ++p)
        if (AutomationNamesEqual(m->params[p].name, OleText(names[i]))) ids[i] = static_cast<DISPID>(p);
      // One unmatched parameter name makes the whole call answer DISP_E_UNKNOWNNAME, while the ids
      // that did match stay filled.
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  // instance is cast to IDispatch for the thunk, which calls through it, so it must point at an
  // object of the interface that declares the method or of one derived from it.
  HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!instance || !params) return E_INVALIDARG;
    const MethodDesc* m = iface_ ? FindMethodByDispid(iface_, memid) : nullptr;
    // Only method calls and property gets run. A put, or a method without a thunk, answers
    // DISP_E_MEMBERNOTFOUND.
    if (!m || !m->invoke || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
      return DISP_E_MEMBERNOTFOUND;
    // Arguments are matched by position only, so any named argument refuses the call.
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Cleared before the call so that the thunk writes into an empty VARIANT.
    if (result) VariantInit(result);
    HRESULT methodResult = S_OK;
    HRESULT hr = m->invoke(static_cast<IDispatch*>(instance), params, result, argErr, &methodResult);
    // A dispatch error means the method never ran, and it is returned as it is. Only a failing
    // method result becomes DISP_E_EXCEPTION.
    if (FAILED(hr)) return hr;
    if (FAILED(methodResult)) {
      if (excepInfo) FillExcepInfo(excepInfo, methodResult);
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString,
                                             DWORD* helpContext, BSTR* helpFile) override {
    const char16_t* nameText = nullptr;
    const char16_t* docText = nullptr;
    // MEMBERID_NIL documents the type itself. A member gets only its name, so docString comes back
    // null.
    if (memid == MEMBERID_NIL) {
      nameText = iface_ ? iface_->name : coclass_->name;
      docText = iface_ ? iface_->helpString : coclass_->helpString;
    } else {
      const MethodDesc* m = iface_ ? FindMethodByDispid(iface_, memid) : nullptr;
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      nameText = m->name;
    }
    if (helpContext) *helpContext = 0;
    HRESULT hr = GiveText(nameText, name);
    if (SUCCEEDED(hr)) hr = GiveText(docText, docString);
    // The parts stop at the first allocation failure; any part already given stays with the
    // caller.
    if (SUCCEEDED(hr)) hr = GiveText(libDesc_ ? libDesc_->helpFile : nullptr, helpFile);
    return hr;
  }

  // Types from CreateInterfaceTypeInfo have no library. The library is handed out with a new
  // reference the caller must release, and either out pointer may be null.
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (!lib_) return TYPE_E_ELEMENTNOTFOUND;
    if (lib) {
      *lib = lib_.get();
      lib_->AddRef();
    }
    if (index) *index = index_;
    return S_OK;
  }

  // These members are not served. ReleaseVarDesc has nothing to free because GetVarDesc hands
  // nothing out.
  HRESULT STDMETHODCALLTYPE GetTypeComp(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseVarDesc(void*) override {}

 private:
  ~TypeInfoObject() override = default;

  // The one type this one refers to: an interface's parent, a coclass's default interface.
  const InterfaceDesc* ImplType() const { return iface_ ? iface_->parent : coclass_->defaultInterface; }

  // The methods branch on iface_ and read coclass_ only when iface_ is null.
  const InterfaceDesc* iface_;
  const CoClassDesc* coclass_;
  ComPtr<ITypeLib> lib_;
  const TypeLibDesc* libDesc_;
  // The position among the library's types, given back by GetContainingTypeLib.
  UINT index_;
};

}  // namespace

// A standalone description: no library, lcid 0, version 0 and index 0.
HRESULT CreateInterfaceTypeInfo(const InterfaceDesc* desc, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!desc) return E_INVALIDARG;
  *out = new (std::nothrow) TypeInfoObject(desc, nullptr, nullptr, nullptr, 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateLibraryTypeInfo(ITypeLib* lib, const TypeLibDesc* libDesc, UINT index,
                              ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // index counts all entries of the library, interfaces and coclasses together.
  if (!libDesc || index >= libDesc->typeCount) return TYPE_E_ELEMENTNOTFOUND;
  const TypeEntryDesc& e = libDesc->types[index];
  // The entry must carry the pointer its kind names; otherwise it counts as not found.
  if (e.kind == TKIND_INTERFACE ? !e.iface : !e.coclass) return TYPE_E_ELEMENTNOTFOUND;
  *out = new (std::nothrow) TypeInfoObject(e.kind == TKIND_INTERFACE ? e.iface : nullptr,
                                           e.kind == TKIND_COCLASS ? e.coclass : nullptr, lib,
                                           libDesc, index);
  return *out ? S_OK : E_OUTOFMEMORY;
}
