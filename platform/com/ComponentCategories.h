// Component categories: the standard category manager, built into the
// runtime (CoCreateInstance of CLSID_StdComponentCategoriesMgr needs no
// library), and the look-up of the classes that implement a category.
//
// Registry shape, as Windows keeps it:
//   Component Categories\{CATID}                       "<lcid in hex>" = description
//   CLSID\{C}\Implemented Categories\{CATID}           (key)
//   CLSID\{C}\Required Categories\{CATID}              (key)
#pragma once

#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/Guid.h"

using CATID = GUID;
using REFCATID = const GUID&;

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];  // 0-terminated within the array
};

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct ICatRegister : IUnknown {
  static constexpr IID iid = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO infos[]) = 0;
  // Removes the categories' keys with all their descriptions.
  virtual HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID catids[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                CATID catids[]) = 0;
  // Also removes the class's Implemented Categories key once it is empty.
  virtual HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                  CATID catids[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                               CATID catids[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                                 CATID catids[]) = 0;

 protected:
  ~ICatRegister() = default;
};

inline constexpr IID IID_ICatRegister = ICatRegister::iid;

// The classes registered as implementing `catid`, in registry order.
// Raises RegistryError when the registry cannot be read.
std::vector<CLSID> ClassesOfCategory(REFCATID catid);

// The category manager's class object, for activation; it lives as long as
// the process and its references are not counted.
IClassFactory* CategoryManagerClassObject();
