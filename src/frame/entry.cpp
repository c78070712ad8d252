/* The module's load and unload entries: LibEntry, LIBMAIN, WEP, __WEP.
 *
 *   LibEntry(hInst, ds, 4096, "")  ->  1 when loaded, 0 when the heap is refused
 *   WEP(0)                         ->  1
 *
 * LibEntry is not exported. In ZANBOK.so it is the start address (linked with
 * -e LibEntry), which the loader finds in the ELF header; in ZANBOK.DLL the DLL
 * entry calls it on process attach. The module header facts live in a file of
 * each platform's own (elf_header.cpp, the DLL's VERSIONINFO). */
#include "library.h"
#include "zanbok/kernel.h"

namespace {

/* Set once LibEntry has prepared everything; WEP undoes nothing before that. */
bool startup_complete = false;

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
