// COM apartments. A thread enters one with CoInitialize or CoInitializeEx
// and leaves it with as many CoUninitialize calls. Activation needs an
// apartment on the calling thread.
//
// This runtime does no marshalling: an object lives in the apartment of the
// thread that created it, and the callers keep to COM's rule of calling
// apartment-threaded objects only on that thread.
#pragma once

#include "platform/com/HResult.h"
#include "platform/com/Types.h"

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// The thread is already in an apartment of the other kind.
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

// A single-threaded apartment; `reserved` must be null.
HRESULT CoInitialize(PVOID reserved);
// S_OK on the first call of a thread, S_FALSE on nested calls of the same
// kind, RPC_E_CHANGED_MODE when the kind differs (not counted then).
HRESULT CoInitializeEx(PVOID reserved, DWORD coInit);
// Undoes one successful CoInitialize(Ex); extra calls do nothing.
void CoUninitialize();

enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
// The calling thread's apartment.
ApartmentKind CurrentApartment();
