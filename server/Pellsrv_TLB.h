// The type library of Pellsrv: every interface, dispid and class identifier
// the outside world sees. The interfaces are declared once here; their
// vtables, dispatch and type descriptions all come from these declarations.
#pragma once

#include "platform/com/InterfaceDecl.h"
#include "platform/rdm/AppServer.h"

// The library's identifier; with the version below it names the library in PellsrvTypeLib, and it
// must stay as clients know it.
inline constexpr GUID LIBID_Pellsrv = GuidLiteral("{153351F8-88F4-4180-9AF0-66DD05C85908}");
// Major and minor version, 1.0, are passed to PellsrvTypeLib beside the identifier.
inline constexpr WORD PellsrvMajorVersion = 1;
inline constexpr WORD PellsrvMinorVersion = 0;

// Each class identifier is paired with exactly one interface in the CoClassDesc entries below.
// CLASS_Server and CLASS_DSObj are also the identifiers the server unit's factories are created
// under.
inline constexpr CLSID CLASS_PellServer = GuidLiteral("{75342005-DAE6-4A19-8993-12E90E481FCD}");
inline constexpr CLSID CLASS_Base = GuidLiteral("{8F3CC443-9043-4E92-B260-628835970D29}");
inline constexpr CLSID CLASS_DSObj = GuidLiteral("{05D3A27D-B52B-4448-807E-5E2C62F4B463}");
inline constexpr CLSID CLASS_Server = GuidLiteral("{C4AD9483-0772-44A6-8475-A9B53D61DD9C}");

// Each METHOD entry lists a member's name, its dispid and its parameters as direction, variant
// type and name, with OutRetval as the call's result. Callers by dispatch go by these dispids: the
// server code calls ExecDS as 0x12e and Update as 0x131, so renumbering them breaks those calls.
#define IPELLSERVER_METHODS(METHOD)                                                  \
  METHOD(Login, 0x12d, (In, VT_BSTR, UserCode), (In, VT_BSTR, Password),             \
         (InOut, VT_BSTR, Ver), (OutRetval, VT_VARIANT, Value))

// IPellServer builds on IAppServer rather than IDispatch, while IDSObj and IServer build on IBase,
// so each interface's members follow those of the one it extends.
QUARV_INTERFACE(IPellServer, IAppServer, "{34E676AA-7C8F-4508-88AF-336DEE961DE0}",
                DualInterfaceFlags, u"Dispatch interface for PellServer Object", IPELLSERVER_METHODS)

#define IBASE_METHODS(METHOD) METHOD(SetDBConnection, 0xc9, (In, VT_I4, Value))

QUARV_INTERFACE(IBase, IDispatch, "{7D7D9F6D-9F4A-4F17-96CE-EE2050237900}", DualInterfaceFlags,
                nullptr, IBASE_METHODS)

#define IDSOBJ_METHODS(METHOD)                                                              \
  METHOD(QryDS, 0x12d)                                                                      \
  METHOD(ExecDS, 0x12e, (In, VT_VARIANT, SQL), (In, VT_VARIANT, Params),                    \
         (In, VT_VARIANT, KeyFields), (In, VT_VARIANT, NoUpdateFields),                     \
         (OutRetval, VT_VARIANT, Value))                                                    \
  METHOD(Exec, 0x12f, (In, VT_VARIANT, SQL), (In, VT_VARIANT, Params), (OutRetval, VT_I4, Value)) \
  METHOD(Update, 0x131, (In, VT_VARIANT, Delta), (OutRetval, VT_I4, Value))                 \
  METHOD(TranStart, 0x132)                                                                  \
  METHOD(TranRollBack, 0x133)                                                               \
  METHOD(TranCommit, 0x134)                                                                 \
  METHOD(Decode, 0x135, (In, VT_VARIANT, Data), (OutRetval, VT_VARIANT, Value))             \
  METHOD(RefCount, 0x136, (In, VT_BSTR, TableName), (In, VT_BSTR, FieldValue),              \
         (In, VT_BSTR, ExceptTables), (OutRetval, VT_I4, Value))

QUARV_INTERFACE(IDSObj, IBase, "{D03B555E-6E37-4085-9747-13FC0590609E}", DualInterfaceFlags,
                nullptr, IDSOBJ_METHODS)

#define ISERVER_METHODS(METHOD)                                                       \
  METHOD(DSObj, 0x12d, (OutRetval, VT_VARIANT, Value))                                \
  METHOD(ChangePwd, 0x12f, (In, VT_BSTR, UserID), (In, VT_BSTR, OldPwd),              \
         (In, VT_BSTR, NewPwd), (OutRetval, VT_BOOL, Value))                          \
  METHOD(OnlineQty, 0x130, (OutRetval, VT_VARIANT, Value))

QUARV_INTERFACE(IServer, IBase, "{871BFD9F-044B-4A44-92D6-1A0C206C7880}", DualInterfaceFlags,
                nullptr, ISERVER_METHODS)

inline constexpr CoClassDesc PellServerClass = {u"PellServer", CLASS_PellServer, TYPEFLAG_FCANCREATE,
                                                &IPellServer::Desc(), u"PellServer Object"};
// All four classes are marked creatable; only PellServer carries a description, and the others
// pass nullptr.
inline constexpr CoClassDesc BaseClass = {u"Base", CLASS_Base, TYPEFLAG_FCANCREATE, &IBase::Desc(), nullptr};
inline constexpr CoClassDesc DSObjClass = {u"DSObj", CLASS_DSObj, TYPEFLAG_FCANCREATE, &IDSObj::Desc(), nullptr};
inline constexpr CoClassDesc ServerClass = {u"Server", CLASS_Server, TYPEFLAG_FCANCREATE, &IServer::Desc(), nullptr};

// The type libraries the declarations above refer to. PellsrvTypeLib passes their count, 2, beside
// this array, so the two must change together.
inline constexpr ImportedTypeLibDesc PellsrvImports[] = {StdOle2Import, DataBrokerImport};

// Each interface is followed by the class that exposes it. The 8 passed to PellsrvTypeLib is this
// array's length and has to follow any entry added or removed.
inline constexpr TypeEntryDesc PellsrvTypes[] = {
    InterfaceEntry(IPellServer::Desc()), CoClassEntry(PellServerClass),
    InterfaceEntry(IBase::Desc()),       CoClassEntry(BaseClass),
    InterfaceEntry(IDSObj::Desc()),      CoClassEntry(DSObjClass),
    InterfaceEntry(IServer::Desc()),     CoClassEntry(ServerClass),
};

// The library states the kind its clients know it by, 32-bit Windows, as
// any tool that reads its attributes or its TypeLib key expects; the
// runtime finds a library registered under any kind.
inline constexpr TypeLibDesc PellsrvTypeLib = {
    u"Pellsrv", LIBID_Pellsrv, PellsrvMajorVersion, PellsrvMinorVersion, 0, SYS_WIN32, 0,
    u"Pellsrv Library", nullptr, PellsrvImports, 2, PellsrvTypes, 8};
