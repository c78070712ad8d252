/* The module's load and unload entries: LibEntry, LIBMAIN, WEP, __WEP.
 *
 *   LibEntry(hInst, ds, 4096, "")  ->  1 when loaded, 0 when the heap is refused
 *   WEP(0)                         ->  1
 *
 * LibEntry is the module's start address (linked with -e LibEntry) and is not
 * exported; the loader finds it in the ELF header. The module header facts that
 * the loader reads sit in an ELF note below. */
#include "library.h"
#include "zanbok/kernel.h"
#include "zanbok/module.h"

namespace {

/* Set once LibEntry has prepared everything; WEP undoes nothing before that. */
bool startup_complete = false;

/* The module header: an ELF note whose descriptor lists "KEY=value" texts. */
#define HEADER_TEXT                                                                                \
    "NAME=ZANBOK\0DESCRIPTION=ZANBOK.DLL\0HEAPSIZE=4096\0EXPVER=3.10\0"                            \
    "DATA=SINGLE\0STACK=NONE"

struct ModuleHeaderNote {
    uint32_t namesz;
    uint32_t descsz;
    uint32_t type;
    char name[(sizeof ZANBOK_NOTE_NAME + 3) & ~3u];
    char desc[(sizeof HEADER_TEXT + 3) & ~3u];
};

/* A note section holds notes back to back: no sanitizer redzone may follow. */
#if defined(__clang__)
#define NOTE_ATTRIBUTES section(".note.zanbok"), used, aligned(4), no_sanitize("address")
#else
#define NOTE_ATTRIBUTES section(".note.zanbok"), used, aligned(4)
#endif

__attribute__((NOTE_ATTRIBUTES)) const ModuleHeaderNote module_header = {
    sizeof ZANBOK_NOTE_NAME, sizeof HEADER_TEXT, ZANBOK_NOTE_TYPE, ZANBOK_NOTE_NAME, HEADER_TEXT,
};

} // namespace

zint LibEntry(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize, LPSTR lpszCmdLine)
{
    if (cbHeapSize != 0 && LocalInit(wDataSeg, 0, cbHeapSize) == 0)
        return 0;
    /* Floating-point support and the allocator are the C runtime's own on this
     * platform and need no preparation here. */
    startup_complete = true;
    return LIBMAIN(hInstance, wDataSeg, cbHeapSize, lpszCmdLine);
}

zint LIBMAIN(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize, LPSTR lpszCmdLine)
{
    (void)hInstance;
    (void)wDataSeg;
    (void)lpszCmdLine;
    if (cbHeapSize != 0)
        UnlockSegment(0xFFFF); /* -1: the library's own data block */
    return 1;
}

zint WEP(zint nParameter)
{
    if (!startup_complete)
        return 1;
    zint result = __WEP(nParameter);
    /* The library registers no exit functions and the floating-point state is
     * the process's: undoing the start-up only forgets that it happened. */
    startup_complete = false;
    return result;
}

zint __WEP(zint nParameter)
{
    (void)nParameter;
    return 1;
}
