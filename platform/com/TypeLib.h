// ITypeLib, reduced like ITypeInfo, and loading type libraries: from a
// module that exports its description (DllGetTypeLibDesc, see TypeDesc.h),
// from the registry, or from a description in the caller's own module.
#pragma once

#include "platform/com/TypeInfo.h"

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib : IUnknown {
  static constexpr IID iid = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(void** comp) = 0;  // E_NOTIMPL
  // index -1: the library itself.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                                     DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos,
                                             MEMBERID* ids, USHORT* found) = 0;  // E_NOTIMPL
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeLib = ITypeLib::iid;

// The library described by `desc`, which must outlive it (a description
// compiled into the caller's own module does).
HRESULT CreateTypeLibFromDesc(const TypeLibDesc* desc, ITypeLib** out);

// Loads the shared object at `file` and takes its DllGetTypeLibDesc; the
// object stays loaded while the ITypeLib or any of its ITypeInfos lives.
// TYPE_E_CANTLOADLIBRARY when the file cannot be loaded or exports no description.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out);

// Finds TypeLib\{libid}\<major>.<minor>\<lcid>\<this system's kind> in
// the registry and loads that file. TYPE_E_LIBNOTREGISTERED when absent.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out);
