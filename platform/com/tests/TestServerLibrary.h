// The type library of the test COM server (TestServer.cpp), shared with the
// tests that act as its clients: IGreeter, the registered class Greeter,
// and IHelper with the internal class Helper that only Greeter hands out.
#pragma once

#include <iterator>

#include "platform/com/InterfaceDecl.h"
#include "platform/com/TypeDesc.h"

#define IHELPER_METHODS(METHOD) METHOD(Ping, 0xc9, (OutRetval, VT_I4, Value))
QUARV_INTERFACE(IHelper, IDispatch, "{FAAF2B42-FD1A-4588-8923-A33D27B58CFD}", DualInterfaceFlags,
                nullptr, IHELPER_METHODS)

#define IGREETER_METHODS(METHOD)                                                        \
  METHOD(Greet, 0x12d, (In, VT_BSTR, Name), (OutRetval, VT_BSTR, Value))               \
  METHOD(Accumulate, 0x12e, (InOut, VT_I4, Total), (In, VT_I4, Amount),                \
         (OutRetval, VT_I4, Value))                                                     \
  METHOD(Fail, 0x12f, (In, VT_BSTR, Message))                                          \
  METHOD(Helper, 0x130, (OutRetval, VT_VARIANT, Value))
QUARV_INTERFACE(IGreeter, IDispatch, "{D6D31D34-D895-43FA-A14F-C71DF43BAC07}", DualInterfaceFlags,
                u"Dispatch interface for Greeter Object", IGREETER_METHODS)

inline constexpr CoClassDesc GreeterClass = {
    u"Greeter", GuidLiteral("{6C10EF66-BD67-4EF8-9781-DAB95CB5137A}"), TYPEFLAG_FCANCREATE,
    &IGreeter::Desc(), u"Greeter Object"};
inline constexpr CoClassDesc HelperClass = {
    u"Helper", GuidLiteral("{7D7E61E4-0357-479A-8881-A263AB6DDAFF}"), TYPEFLAG_FCANCREATE,
    &IHelper::Desc(), nullptr};

inline constexpr TypeEntryDesc TestServerTypes[] = {
    InterfaceEntry(IGreeter::Desc()), CoClassEntry(GreeterClass),
    InterfaceEntry(IHelper::Desc()), CoClassEntry(HelperClass)};
inline constexpr ImportedTypeLibDesc TestServerImports[] = {StdOle2Import};
inline constexpr TypeLibDesc TestServerLib = {
    u"QuarvTestServer", GuidLiteral("{49F46E91-F9B9-4916-8EAE-D308638F8450}"),
    1, 0, 0, SYS_LINUX64, 0, u"QuarvTestServer Library", nullptr,
    TestServerImports, static_cast<UINT>(std::size(TestServerImports)),
    TestServerTypes, static_cast<UINT>(std::size(TestServerTypes))};

// The category Greeter registers itself in, with its description.
inline constexpr GUID TestServerCategory = GuidLiteral("{0765DCC0-C5C4-42E0-A575-1D828FC7D220}");
inline constexpr const char16_t* TestServerCategoryName = u"Quarv Test Servers";
