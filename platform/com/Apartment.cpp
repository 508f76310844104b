/*
 * Keeps each thread's apartment in a thread-local kind and nesting depth: the first CoInitializeEx
 * sets the kind, matching calls only deepen it, and CoUninitialize counts down until the kind
 * returns to None.
 */
#include "platform/com/Apartment.h"

namespace {

struct ThreadApartment {
  ApartmentKind kind = ApartmentKind::None;
  unsigned depth = 0;
};

thread_local ThreadApartment current;

}  // namespace

HRESULT CoInitialize(PVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(PVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  ApartmentKind wanted = (coInit & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded
                                                             : ApartmentKind::MultiThreaded;
  if (current.depth == 0) {
    current.kind = wanted;
    current.depth = 1;
    return S_OK;
  }
  // A mismatched kind returns before the increment, so that call must not be paired with a
  // CoUninitialize.
  if (current.kind != wanted) return RPC_E_CHANGED_MODE;
  ++current.depth;
  return S_FALSE;
}

void CoUninitialize() {
  if (current.depth == 0) return;
  if (--current.depth == 0) current.kind = ApartmentKind::None;
}

ApartmentKind CurrentApartment() { return current.kind; }
