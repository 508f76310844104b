/*
 * Keeps type library registrations in the registry. RegisterTypeLib reads the library's attributes
 * and documentation and writes a version key under TypeLib plus an Interface key for each
 * automation interface. UnRegisterTypeLib removes one file entry and, once the version has no file
 * entries left, the interfaces and keys that version owned, then prunes keys left empty.
 * LoadRegTypeLib resolves version, locale and system kind to a file path and hands it to
 * LoadTypeLib. Each entry point turns exceptions into HRESULTs, and a RegistryError also goes
 * through RegistryUnreadable.
 */
#include "platform/com/TypeLibRegistration.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/BStr.h"
#include "platform/com/ActivationMessages.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"

namespace {

// A registry that cannot be read or written: the caller learns why from the
// thread's error information.
HRESULT RegistryUnreadable(const RegistryError& e) {
  // The message template's "%s" is replaced by the registry's own message, and RuntimeError
  // records that text with TYPE_E_REGISTRYACCESS.
  std::string text = activation_messages::RegistryUnreadable;
  text.replace(text.find("%s"), 2, e.Message());
  return RuntimeError(TYPE_E_REGISTRYACCESS, text);
}

// The proxy/stub class of automation interfaces, which RegisterTypeLib names
// for each interface it enters.
constexpr const char* kAutomationProxyStub = "{00020424-0000-0000-C000-000000000046}";
// LoadRegTypeLib looks for this kind first, under each locale key.
constexpr SYSKIND kNativeSysKind = SYS_LINUX64;

// Lowercase hex with no prefix: 0x409 gives "409" and 10 gives "a". Locale keys and both halves of
// a version key are written this way.
std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

// "1.0": the version key's name and the interfaces' Version value.
std::string VersionText(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

// Null for a SYSKIND outside the five listed, and both callers answer that with E_INVALIDARG.
const char* SysKindName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    case SYS_LINUX64: return "linux64";
  }
  return nullptr;
}

std::string LibKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }
std::string VersionKey(REFGUID libid, WORD major, WORD minor) {
  return LibKey(libid) + "\\" + VersionText(major, minor);
}

// One interface to enter: its IID, which becomes the key name, and its name, which becomes the
// key's default value.
struct RegisteredInterface {
  IID iid;
  std::string name;
};

// The interfaces RegisterTypeLib enters: those a proxy can marshal.
std::vector<RegisteredInterface> AutomationInterfaces(ITypeLib* lib) {
  std::vector<RegisteredInterface> out;
  for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
    ComPtr<ITypeInfo> info;
    // A type that cannot be read is skipped rather than failing the whole registration.
    if (FAILED(lib->GetTypeInfo(i, info.Receive()))) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) continue;
    bool wanted = (attr->typekind == TKIND_INTERFACE &&
                   (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION))) ||
                  attr->typekind == TKIND_DISPATCH;
    // The IID is copied out before ReleaseTypeAttr, because attr may not be used after it is
    // released.
    IID iid = attr->guid;
    info->ReleaseTypeAttr(attr);
    if (!wanted) continue;
    BStr name;
    info->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr);
    out.push_back({iid, name.Utf8()});
  }
  return out;
}

// Compares registry key names ignoring ASCII case: only a-z are folded, so "HelpDir" equals
// "HELPDIR" but non-ASCII letters must match exactly.
bool AutomationNamesEqualAscii(const std::string& a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = bv[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// A key is removed only when it has no subkeys and no values. This lets callers prune parents
// without losing another registration's entries.
void DeleteIfEmpty(Registry& reg, const std::string& key) {
  if (reg.SubKeys(key).empty() && reg.Values(key).empty()) reg.DeleteKey(key);
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (!lib || !fullPath) return E_INVALIDARG;
  try {
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // The attributes are copied so the library's buffer can be released at once.
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    const char* kind = SysKindName(a.syskind);
    if (!kind) return E_INVALIDARG;

    BStr name, help;
    hr = lib->GetDocumentation(-1, name.Receive(), help.Receive(), nullptr, nullptr);
    if (FAILED(hr)) return hr;

    Registry reg;
    const std::string versionKey = VersionKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
    // The version key's default value is the help string when it is non-empty, else the library
    // name.
    reg.SetValue(versionKey, "", help.Length() ? help.Utf8() : name.Utf8());
    reg.SetValue(versionKey + "\\FLAGS", "", Hex(a.wLibFlags));
    reg.SetValue(versionKey + "\\HELPDIR", "", helpDir ? Utf16ToUtf8(helpDir) : std::string());
    // The file path sits under <version>\<lcid hex>\<kind>, for example ...\1.0\409\linux64.
    reg.SetValue(versionKey + "\\" + Hex(a.lcid) + "\\" + kind, "", Utf16ToUtf8(fullPath));

    const std::string libid = GuidToString(a.guid);
    const std::string version = VersionText(a.wMajorVerNum, a.wMinorVerNum);
    for (const RegisteredInterface& i : AutomationInterfaces(lib)) {
      const std::string key = "Interface\\" + GuidToString(i.iid);
      reg.SetValue(key, "", i.name);
      reg.SetValue(key + "\\ProxyStubClsid", "", kAutomationProxyStub);
      reg.SetValue(key + "\\ProxyStubClsid32", "", kAutomationProxyStub);
      reg.SetValue(key + "\\TypeLib", "", libid);
      reg.SetValue(key + "\\TypeLib", "Version", version);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const RegistryError& e) {
    return RegistryUnreadable(e);
  } catch (const std::exception&) {
    return TYPE_E_REGISTRYACCESS;
  }
}

// An unknown kind is rejected before the registry is opened.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const char* kind = SysKindName(syskind);
  if (!kind) return E_INVALIDARG;
  try {
    Registry reg;
    const std::string libKey = LibKey(libid);
    const std::string versionKey = VersionKey(libid, major, minor);
    const std::string lcidKey = versionKey + "\\" + Hex(lcid);
    const std::string kindKey = lcidKey + "\\" + kind;
    // When the exact file entry is absent nothing is deleted.
    if (!reg.KeyExists(kindKey)) return TYPE_E_REGISTRYACCESS;
    reg.DeleteKey(kindKey);
    DeleteIfEmpty(reg, lcidKey);

    // The version's other keys, and the interfaces it entered, go with its
    // last file registration.
    bool otherFiles = false;
    // Any subkey other than FLAGS and HELPDIR is a locale key still holding a file registration
    // for this version.
    for (const std::string& sub : reg.SubKeys(versionKey))
      if (!AutomationNamesEqualAscii(sub, "FLAGS") && !AutomationNamesEqualAscii(sub, "HELPDIR"))
        otherFiles = true;
    if (!otherFiles) {
      const std::string libidText = GuidToString(libid);
      const std::string version = VersionText(major, minor);
      // An interface is removed only when its TypeLib key names this libid and this exact version
      // text. The libid is compared as a parsed GUID, so differences in case or format of the
      // stored text do not matter.
      for (const std::string& sub : reg.SubKeys("Interface")) {
        const std::string key = "Interface\\" + sub;
        std::optional<std::string> owner = reg.GetValue(key + "\\TypeLib", "");
        std::optional<std::string> ownerVersion = reg.GetValue(key + "\\TypeLib", "Version");
        if (!owner || !ownerVersion || *ownerVersion != version) continue;
        std::optional<GUID> ownerId = GuidFromString(*owner);
        if (!ownerId || *ownerId != libid) continue;
        // Children are deleted before the interface key itself.
        reg.DeleteKey(key + "\\ProxyStubClsid");
        reg.DeleteKey(key + "\\ProxyStubClsid32");
        reg.DeleteKey(key + "\\TypeLib");
        reg.DeleteKey(key);
      }
      reg.DeleteKey(versionKey + "\\FLAGS");
      reg.DeleteKey(versionKey + "\\HELPDIR");
      reg.DeleteKey(versionKey);
      DeleteIfEmpty(reg, libKey);
    }
    // The top-level keys go too once nothing is left under them.
    DeleteIfEmpty(reg, "Interface");
    DeleteIfEmpty(reg, "TypeLib");
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const RegistryError& e) {
    return RegistryUnreadable(e);
  } catch (const std::exception&) {
    return TYPE_E_REGISTRYACCESS;
  }
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) {
  // *out is nulled first, so every failure path leaves it null.
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    Registry reg;
    // The exact version, else the highest minor version above it, as COM does.
    std::string versionKey = VersionKey(libid, major, minor);
    // Example: 1.0 is asked for but absent, and the library has "1.2", "1.5" and "2.0". Only major
    // 1 with minor at least 0 qualifies, so "1.5" is used.
    if (!reg.KeyExists(versionKey)) {
      int best = -1;
      for (const std::string& sub : reg.SubKeys(LibKey(libid))) {
        unsigned maj = 0, min = 0;
        char tail = 0;
        // A count of exactly 2 means the name was hex "maj.min" with nothing after it. A trailing
        // character fills `tail`, the count becomes 3, and the key is ignored.
        if (std::sscanf(sub.c_str(), "%x.%x%c", &maj, &min, &tail) != 2) continue;
        if (maj == major && min >= minor && static_cast<int>(min) > best) best = static_cast<int>(min);
      }
      if (best < 0) return TYPE_E_LIBNOTREGISTERED;
      versionKey = VersionKey(libid, major, static_cast<WORD>(best));
    }
    // This locale, else the neutral one; this system's kind, else any.
    for (LCID l : {lcid, LCID{0}}) {
      const std::string lcidKey = versionKey + "\\" + Hex(l);
      // The native kind comes first; otherwise the first kind subkey that has a default value is
      // used.
      std::optional<std::string> path = reg.GetValue(lcidKey + "\\" + SysKindName(kNativeSysKind), "");
      if (!path) {
        for (const std::string& sub : reg.SubKeys(lcidKey)) {
          path = reg.GetValue(lcidKey + "\\" + sub, "");
          if (path) break;
        }
      }
      // LoadTypeLib's result is returned as it is, so a registered path that fails to load does
      // not fall back to the neutral locale.
      if (path) return LoadTypeLib(Utf8ToUtf16(*path).c_str(), out);
    }
    return TYPE_E_LIBNOTREGISTERED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const RegistryError& e) {
    return RegistryUnreadable(e);
  } catch (const std::exception&) {
    return TYPE_E_REGISTRYACCESS;
  }
}
