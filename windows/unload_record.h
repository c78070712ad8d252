/* What the kernel stand-in of the Windows build records of unloads. */
#ifndef ZANBOK_UNLOAD_RECORD_H
#define ZANBOK_UNLOAD_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UnloadRecord {
    unsigned wep_calls;
    int16_t wep_parameter;
    int16_t wep_result;
} UnloadRecord;

/* Looked up by name at unload, so that the library's import table holds only
 * the two kernel services. */
#define ZANBOK_UNLOAD_HOOK "KernelStandInLibraryFreed"
typedef void (*LibraryFreedProc)(int16_t nParameter, int16_t result);

void KernelStandInLibraryFreed(int16_t nParameter, int16_t result);
UnloadRecord KernelStandInUnloadRecord(void);

#ifdef __cplusplus
}
#endif

#endif
