/*
 * Turns HRESULTs into message text and exceptions. SysErrorMessage maps a fixed set of codes to
 * text and formats any other code with HResultToString. OleCheck returns on success; on failure it
 * throws EOleException. It prefers the description, source, help file and context from the
 * thread's error object and falls back to the system text.
 */
#include "platform/com/Exception.h"

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"

std::string SysErrorMessage(HRESULT hr) {
  switch (hr) {
    case S_OK: return "The operation completed successfully";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_ACCESSDENIED: return "Access is denied";
    case E_OUTOFMEMORY: return "Not enough storage is available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case REGDB_E_READREGDB: return "Could not read key from registry";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case CO_E_NOTINITIALIZED: return "CoInitialize has not been called";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    case DISP_E_UNKNOWNINTERFACE: return "Unknown interface";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_NONAMEDARGS: return "No named arguments";
    case DISP_E_BADVARTYPE: return "Bad variable type";
    case DISP_E_EXCEPTION: return "Exception occurred";
    case DISP_E_OVERFLOW: return "Out of present range";
    case DISP_E_BADINDEX: return "Invalid index";
    case DISP_E_ARRAYISLOCKED: return "Memory is locked";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional";
    case TYPE_E_LIBNOTREGISTERED: return "Library not registered";
    case TYPE_E_ELEMENTNOTFOUND: return "Element not found";
    case TYPE_E_CANTLOADLIBRARY: return "Error loading type library/DLL";
    // A code not listed gets "Error " followed by HResultToString's text.
    default: return "Error " + HResultToString(hr);
  }
}

void OleCheck(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo empties the thread's slot, so whatever error object was last set on this thread
  // is used here and is gone for later checks.
  if (GetErrorInfo(0, info.Receive()) == S_OK && info) {
    BStr description, source, helpFile;
    DWORD context = 0;
    info->GetDescription(description.Receive());
    info->GetSource(source.Receive());
    info->GetHelpFile(helpFile.Receive());
    info->GetHelpContext(&context);
    std::string message = description.Utf8();
    // An empty description, or one the getter could not supply, falls back to the text for hr.
    if (message.empty()) message = SysErrorMessage(hr);
    throw EOleException(message, hr, source.Utf8(), helpFile.Utf8(), context);
  }
  throw EOleException(SysErrorMessage(hr), hr);
}
