// A module that carries the test library, for LoadTypeLib.
#include "platform/com/tests/ObjectTestLibrary.h"

QUARV_EXPORT_TYPELIB(TestLib)
