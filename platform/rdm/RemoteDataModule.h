// The remote data module base: an automation object that answers
// IAppServer for the providers it holds. Modules of this system hold none,
// so every provider a client names is unknown.
#pragma once

#include <string>

#include "platform/com/AutoObject.h"
#include "platform/com/ComServer.h"
#include "platform/com/Exception.h"
#include "platform/rdm/AppServer.h"

// The category of application servers, which lists a machine's remote data
// modules for clients that browse for them.
inline constexpr GUID CATID_ApplicationServers = GuidLiteral("{13E85B3C-9508-11D2-AB63-00C04FA35CFA}");
inline constexpr const char16_t* ApplicationServersDescription = u"Borland DataSnap Application Servers";

// "Provider not exported: %s".
std::string ProviderNotExportedMessage(BSTR providerName);
// An empty VT_ARRAY | VT_VARIANT: the names of no providers.
VARIANT NoProviderNames();
// The registration every remote data module adds to its class's standard
// entries: the category and the AppID (and their removal).
void UpdateRemoteDataModuleRegistry(Registration registration, const std::string& classId);

template <class Default, class... Extra>
class TRemoteDataModule : public AutoObject<Default, Extra...> {
 public:
  HRESULT STDMETHODCALLTYPE AS_ApplyUpdates(BSTR ProviderName, VARIANT, LONG, LONG* ErrorCount,
                                            VARIANT*, VARIANT* Result) override {
    if (ErrorCount) *ErrorCount = 0;
    return Unknown(ProviderName, Result);
  }
  HRESULT STDMETHODCALLTYPE AS_GetRecords(BSTR ProviderName, LONG, LONG* RecsOut, LONG, BSTR,
                                          VARIANT*, VARIANT*, VARIANT* Result) override {
    if (RecsOut) *RecsOut = 0;
    return Unknown(ProviderName, Result);
  }
  HRESULT STDMETHODCALLTYPE AS_DataRequest(BSTR ProviderName, VARIANT, VARIANT* Result) override {
    return Unknown(ProviderName, Result);
  }
  HRESULT STDMETHODCALLTYPE AS_GetProviderNames(VARIANT* Result) override {
    if (Result) VariantInit(Result);
    return ComMethod(static_cast<const AutoObjectCore*>(this), [&] {
      if (!Result) throw EOleException("Invalid pointer", E_POINTER);
      *Result = NoProviderNames();
    });
  }
  HRESULT STDMETHODCALLTYPE AS_GetParams(BSTR ProviderName, VARIANT*, VARIANT* Result) override {
    return Unknown(ProviderName, Result);
  }
  HRESULT STDMETHODCALLTYPE AS_RowRequest(BSTR ProviderName, VARIANT, LONG, VARIANT*,
                                          VARIANT* Result) override {
    return Unknown(ProviderName, Result);
  }
  HRESULT STDMETHODCALLTYPE AS_Execute(BSTR ProviderName, BSTR, VARIANT*, VARIANT*) override {
    return Unknown(ProviderName, nullptr);
  }

  static void UpdateRegistry(Registration registration, const std::string& classId, const std::string&) {
    UpdateRemoteDataModuleRegistry(registration, classId);
  }

 protected:
  using AutoObject<Default, Extra...>::AutoObject;

 private:
  HRESULT Unknown(BSTR providerName, VARIANT* result) {
    if (result) VariantInit(result);
    return ComMethod(static_cast<const AutoObjectCore*>(this), [&] { throw Exception(ProviderNotExportedMessage(providerName)); });
  }
};
