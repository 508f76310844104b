/*
 * Implements the helpers behind the remote data module template: the error text for an unknown
 * provider, the empty provider list, and the registry entries that place a module's class in the
 * application-server category and give it an AppID. UpdateRegistry calls the last one for both
 * registration and removal.
 */
#include "platform/rdm/RemoteDataModule.h"

#include "platform/com/BStr.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"

std::string ProviderNotExportedMessage(BSTR providerName) {
  return "Provider not exported: " + Utf16ToUtf8(BStrView(providerName));
}

// v starts as VT_EMPTY and takes the array only once it exists, so a failed create throws with
// nothing to free.
VARIANT NoProviderNames() {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  if (!psa) throw EVariantError("Error creating variant or safe array");
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = psa;
  return v;
}

void UpdateRemoteDataModuleRegistry(Registration registration, const std::string& classId) {
  auto clsid = GuidFromString(classId);
  // The identifier is parsed before anything is touched, so a malformed one changes no registry
  // entry.
  if (!clsid) throw Exception("Not a class identifier: " + classId);
  // The runtime's own category manager can always be made.
  ComPtr<ICatRegister> categories;
  OleCheck(CategoryManagerClassObject()->CreateInstance(nullptr, ICatRegister::iid,
                                                        categories.ReceiveVoid()));
  CATID catid = CATID_ApplicationServers;
  Registry registry;
  const std::string classKey = "CLSID\\" + classId;
  const std::string appIdKey = "AppID\\" + classId;
  if (registration == Registration::Register) {
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = 0x409;
    std::u16string_view d = ApplicationServersDescription;
    // At most size minus one characters are copied into a zeroed info, so the description always
    // ends in a terminator.
    d.copy(info.szDescription, std::size(info.szDescription) - 1);
    OleCheck(categories->RegisterCategories(1, &info));
    OleCheck(categories->RegisterClassImplCategories(*clsid, 1, &catid));
    registry.SetValue(appIdKey, "", registry.GetValue(classKey, "").value_or(""));
    registry.SetValue(classKey, "AppID", classId);
  } else {
    OleCheck(categories->UnRegisterClassImplCategories(*clsid, 1, &catid));
    registry.DeleteKey(classKey + "\\Implemented Categories");
    registry.DeleteKey(appIdKey);
  }
}
