// The description of a type library as compiled into a module: the library,
// its interfaces with their methods and parameters, its coclasses. Every
// part is a constant; ITypeLib and ITypeInfo (TypeLib.h, TypeInfo.h) serve
// it, and dispatch calls go through the thunks each method names.
//
// Interfaces are not written by hand into these tables: QUARV_INTERFACE
// (InterfaceDecl.h) makes the C++ interface and its InterfaceDesc from one
// declaration, so vtable, dispatch and description cannot disagree.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

// Kinds of type description.
enum TYPEKIND : int {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

// The platform a library is built for; it names the registry key of the
// library's file. Linux is no kind COM knows: SYS_LINUX64 is this runtime's own.
enum SYSKIND : int {
  SYS_WIN16 = 0,
  SYS_WIN32 = 1,
  SYS_MAC = 2,
  SYS_WIN64 = 3,
  SYS_LINUX64 = 0x100,
};

// Type flags (TYPEATTR::wTypeFlags).
constexpr USHORT TYPEFLAG_FAPPOBJECT = 0x1;
constexpr USHORT TYPEFLAG_FCANCREATE = 0x2;
constexpr USHORT TYPEFLAG_FLICENSED = 0x4;
constexpr USHORT TYPEFLAG_FPREDECLID = 0x8;
constexpr USHORT TYPEFLAG_FHIDDEN = 0x10;
constexpr USHORT TYPEFLAG_FCONTROL = 0x20;
constexpr USHORT TYPEFLAG_FDUAL = 0x40;
constexpr USHORT TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr USHORT TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr USHORT TYPEFLAG_FRESTRICTED = 0x200;
constexpr USHORT TYPEFLAG_FAGGREGATABLE = 0x400;
constexpr USHORT TYPEFLAG_FREPLACEABLE = 0x800;
constexpr USHORT TYPEFLAG_FDISPATCHABLE = 0x1000;

// Parameter flags (PARAMDESC::wParamFlags).
constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;

// Library flags (TLIBATTR::wLibFlags).
constexpr USHORT LIBFLAG_FRESTRICTED = 0x1;
constexpr USHORT LIBFLAG_FCONTROL = 0x2;
constexpr USHORT LIBFLAG_FHIDDEN = 0x4;

// How a parameter passes: its flags. Everything but In passes a pointer.
enum class ParamKind : USHORT {
  In = PARAMFLAG_FIN,
  Out = PARAMFLAG_FOUT,
  InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT,
  OutRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL,
};

struct ParamDesc {
  const char16_t* name;
  VARTYPE vt;  // the base type; out parameters are pointers to it
  USHORT flags;  // PARAMFLAG_*

  constexpr bool IsRetval() const { return (flags & PARAMFLAG_FRETVAL) != 0; }
};

// Runs one method on `iface` (a pointer to the interface that declares the
// method, or to one derived from it) with the arguments of a dispatch call.
// Returns S_OK when the method was called, with its result in
// *methodResult; otherwise the dispatch error that stopped the call before it
// (DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH with *argErr set, ...).
using DispatchInvoker = HRESULT (*)(IDispatch* iface, DISPPARAMS* params, VARIANT* result,
                                    UINT* argErr, HRESULT* methodResult);

struct MethodDesc {
  const char16_t* name;
  DISPID dispid;
  const ParamDesc* params;  // in declaration order, a retval last
  UINT paramCount;
  DispatchInvoker invoke;
};

struct InterfaceDesc {
  const char16_t* name;
  IID iid;
  const InterfaceDesc* parent;  // null only for IUnknown
  USHORT flags;  // TYPEFLAG_*
  const char16_t* helpString;  // null: none
  const MethodDesc* methods;  // own methods in slot order
  UINT methodCount;
  UINT slotCount;  // including the ancestors' (IUnknown 3, IDispatch 7)

  // The vtable slot of own method `index`.
  constexpr UINT SlotOf(UINT index) const { return slotCount - methodCount + index; }
};

// The two interfaces every automation interface derives from. Their own
// methods are not dispatchable and are not listed.
inline constexpr InterfaceDesc IUnknownDesc = {
    u"IUnknown", IID_IUnknown, nullptr, 0, nullptr, nullptr, 0, 3};
inline constexpr InterfaceDesc IDispatchDesc = {
    u"IDispatch", IID_IDispatch, &IUnknownDesc, 0, nullptr, nullptr, 0, 7};

// The description of interface T: T::Desc() for interfaces declared with
// QUARV_INTERFACE.
template <class T>
constexpr const InterfaceDesc& InterfaceDescOf() {
  if constexpr (std::is_same_v<T, IUnknown>) {
    return IUnknownDesc;
  } else if constexpr (std::is_same_v<T, IDispatch>) {
    return IDispatchDesc;
  } else {
    return T::Desc();
  }
}

struct CoClassDesc {
  const char16_t* name;
  CLSID clsid;
  USHORT flags;  // TYPEFLAG_FCANCREATE
  const InterfaceDesc* defaultInterface;  // the one interface it lists
  const char16_t* helpString;  // null: none
};

struct ImportedTypeLibDesc {
  GUID libid;
  WORD majorVersion;
  WORD minorVersion;
  const char16_t* fileName;  // "stdole2.tlb"
};

// One type description of the library, in the library's order.
struct TypeEntryDesc {
  TYPEKIND kind;  // TKIND_INTERFACE or TKIND_COCLASS
  const InterfaceDesc* iface;
  const CoClassDesc* coclass;
};
constexpr TypeEntryDesc InterfaceEntry(const InterfaceDesc& d) { return {TKIND_INTERFACE, &d, nullptr}; }
constexpr TypeEntryDesc CoClassEntry(const CoClassDesc& d) { return {TKIND_COCLASS, nullptr, &d}; }

struct TypeLibDesc {
  const char16_t* name;
  GUID libid;
  WORD majorVersion;
  WORD minorVersion;
  LCID lcid;
  SYSKIND syskind;
  USHORT libFlags;  // LIBFLAG_*
  const char16_t* helpString;  // null: none
  const char16_t* helpFile;  // null: none
  const ImportedTypeLibDesc* imports;
  UINT importCount;
  const TypeEntryDesc* types;
  UINT typeCount;
};

// stdole2, the library every automation library imports for IDispatch.
inline constexpr ImportedTypeLibDesc StdOle2Import = {
    {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, 2, 0, u"stdole2.tlb"};

// The C function a module exports so that LoadTypeLib finds its library.
// QUARV_EXPORT_TYPELIB(desc) defines it.
inline constexpr const char* TypeLibExportName = "DllGetTypeLibDesc";
using TypeLibExportFunction = const TypeLibDesc* (*)();

#define QUARV_EXPORT_TYPELIB(desc) \
  extern "C" __attribute__((visibility("default"))) const TypeLibDesc* DllGetTypeLibDesc() { return &(desc); }

// A GUID from its braced text, at compile time: GuidLiteral("{7D7D9F6D-9F4A-4F17-96CE-EE2050237900}").
namespace com_detail {
consteval std::uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  throw "GuidLiteral: not a hexadecimal digit";
}
consteval std::uint32_t HexField(const char* text, int at, int digits) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + HexDigit(text[at + i]);
  return v;
}
}  // namespace com_detail

template <std::size_t N>
consteval GUID GuidLiteral(const char (&text)[N]) {
  static_assert(N == 39, "GuidLiteral takes \"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\"");
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    throw "GuidLiteral: malformed";
  GUID g{};
  g.Data1 = com_detail::HexField(text, 1, 8);
  g.Data2 = static_cast<std::uint16_t>(com_detail::HexField(text, 10, 4));
  g.Data3 = static_cast<std::uint16_t>(com_detail::HexField(text, 15, 4));
  g.Data4[0] = static_cast<std::uint8_t>(com_detail::HexField(text, 20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(com_detail::HexField(text, 22, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(com_detail::HexField(text, 25 + 2 * i, 2));
  return g;
}
