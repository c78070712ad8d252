// The system's side of unloading, which Win32 keeps to itself: ZANBOK.DLL's
// DLL entry reports here what WEP was told and what it returned, so that a
// test host can see that FreeLibrary ran WEP.
#include "unload_record.h"

namespace {
UnloadRecord record;
}

extern "C" {

void KernelStandInLibraryFreed(int16_t nParameter, int16_t result)
{
    record.wep_calls++;
    record.wep_parameter = nParameter;
    record.wep_result = result;
}

UnloadRecord KernelStandInUnloadRecord(void) { return record; }
}
