// Inside the runtime: the ITypeInfo objects that TypeLib.cpp hands out for
// its descriptions, and the name matching both files share.
#pragma once

#include <string_view>

#include "platform/com/TypeLib.h"

// Names of members and types match with ASCII letter case ignored, as
// automation names do.
bool AutomationNamesEqual(std::u16string_view a, std::u16string_view b);

// The description of entry `index` of `libDesc`, contained in `lib` (which it
// keeps alive).
HRESULT CreateLibraryTypeInfo(ITypeLib* lib, const TypeLibDesc* libDesc, UINT index,
                              ITypeInfo** out);

// The method with `dispid` in `desc` or its ancestors, nearest first.
const MethodDesc* FindMethodByDispid(const InterfaceDesc* desc, DISPID dispid);
