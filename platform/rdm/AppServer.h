// IAppServer, the interface through which a client reaches the providers of
// a remote data module, with the identifier and dispids that clients of the
// data-broker type library know.
#pragma once

#include "platform/com/InterfaceDecl.h"

// The data-broker type library that IAppServer belongs to.
inline constexpr ImportedTypeLibDesc DataBrokerImport = {
    GuidLiteral("{83F57D68-CA9A-11D2-9088-00C04FA35CFA}"), 1, 0, u"midas.dll"};

// Each entry gives a method, its dispatch id and its parameters in call order as (direction,
// VARIANT type, name). The ids run consecutively from 20000000 and, with the parameter order,
// decide what a caller through IDispatch reaches, so changing either changes existing calls.
// AS_GetRecords places the Out parameter RecsOut between In parameters, so parameters are not
// grouped by direction. AS_Execute has no OutRetval, so it returns only its HRESULT.
#define IAPPSERVER_METHODS(METHOD)                                                        \
  METHOD(AS_ApplyUpdates, 20000000, (In, VT_BSTR, ProviderName), (In, VT_VARIANT, Delta),  \
         (In, VT_I4, MaxErrors), (Out, VT_I4, ErrorCount), (InOut, VT_VARIANT, OwnerData), \
         (OutRetval, VT_VARIANT, Result))                                                  \
  METHOD(AS_GetRecords, 20000001, (In, VT_BSTR, ProviderName), (In, VT_I4, Count),         \
         (Out, VT_I4, RecsOut), (In, VT_I4, Options), (In, VT_BSTR, CommandText),          \
         (InOut, VT_VARIANT, Params), (InOut, VT_VARIANT, OwnerData),                      \
         (OutRetval, VT_VARIANT, Result))                                                  \
  METHOD(AS_DataRequest, 20000002, (In, VT_BSTR, ProviderName), (In, VT_VARIANT, Data),    \
         (OutRetval, VT_VARIANT, Result))                                                  \
  METHOD(AS_GetProviderNames, 20000003, (OutRetval, VT_VARIANT, Result))                   \
  METHOD(AS_GetParams, 20000004, (In, VT_BSTR, ProviderName),                              \
         (InOut, VT_VARIANT, OwnerData), (OutRetval, VT_VARIANT, Result))                  \
  METHOD(AS_RowRequest, 20000005, (In, VT_BSTR, ProviderName), (In, VT_VARIANT, Row),      \
         (In, VT_I4, RequestType), (InOut, VT_VARIANT, OwnerData),                         \
         (OutRetval, VT_VARIANT, Result))                                                  \
  METHOD(AS_Execute, 20000006, (In, VT_BSTR, ProviderName), (In, VT_BSTR, CommandText),    \
         (InOut, VT_VARIANT, Params), (InOut, VT_VARIANT, OwnerData))

// Declares IAppServer as a dual interface derived from IDispatch, with its fixed interface
// identifier and the method list above expanded through IAPPSERVER_METHODS.
QUARV_INTERFACE(IAppServer, IDispatch, "{1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}",
                DualInterfaceFlags, nullptr, IAPPSERVER_METHODS)
