// IProvideClassInfo: an object names its coclass's type description.
#pragma once

#include "platform/com/TypeInfo.h"

// An object answers GetClassInfo with the type description of its coclass, as one reference the
// caller releases.
struct IProvideClassInfo : IUnknown {
  static constexpr IID iid = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;

 protected:
  // Protected so that objects are freed through Release, not delete.
  ~IProvideClassInfo() = default;
};

inline constexpr IID IID_IProvideClassInfo = IProvideClassInfo::iid;
