/* What a function-directory module exports, and its load entry. */
#ifndef ZANBOK_MODULE_H
#define ZANBOK_MODULE_H

#include "zanbok/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef LPSelfDefStructure (*DirectoryProc)(zint version);
typedef zint (*WepProc)(zint nParameter);
/* The module's start address: entered once at load, 0 means the load failed. */
typedef zint (*LoadEntryProc)(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize,
                              LPSTR lpszCmdLine);

/* The worksheet functions' signatures, as a host calls them through a
 * directory entry's ProcLocation. */
typedef const char *(*TextFn)(void);
typedef double (*NumberFn)(double);
typedef double (*TruncateFn)(double, zint);
typedef double (*MedianFn)(RefHandle, zint);
typedef const char *(*RadixFn)(zint, zint);
typedef const char *(*CenterFn)(OAHandle);

#define ZANBOK_DIRECTORY_SYMBOL "DLLFUNCTIONDIRECTORY"
#define ZANBOK_WEP_SYMBOL "WEP"

/* A module declares its header facts in an ELF note of this name and type.
 * The descriptor is a list of NUL-terminated "KEY=value" texts, among them
 * NAME, DESCRIPTION, HEAPSIZE and EXPVER. */
#define ZANBOK_NOTE_NAME "ADDIN"
#define ZANBOK_NOTE_TYPE 1

#ifdef __cplusplus
}
#endif

#endif
