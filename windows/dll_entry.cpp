/* The DLL entry of ZANBOK.DLL: the steps that the system's loader took for a
 * library module, on a loader that only knows DllMain.
 *
 *   process attach  ->  LibEntry(1, 1, 4096, "");  0 fails LoadLibrary
 *   process detach  ->  WEP(0) on FreeLibrary, WEP(1) when the process ends
 *
 * What WEP returned goes to the kernel stand-in, as the system's loader would
 * have known it.
 *
 * Thread attach and detach do nothing, so the load entry runs once per
 * process. This is the only source of the module that includes windows.h. */
#include "library.h"
#include "module_header.h"
#include "unload_record.h"

#include <windows.h>

namespace {

/* The library uses neither handle; 1 stands for its one instance and data
 * block, as the ELF loader passes. */
const uint16_t INSTANCE = 1;
const uint16_t DATA_BLOCK = 1;

/* What WEP was told: the library is freed, or the whole system is going. */
const zint WEP_FREE_DLL = 0;
const zint WEP_SYSTEM_EXIT = 1;

void report_unload(zint nParameter)
{
    zint result = WEP(nParameter);
    HMODULE kernel = GetModuleHandleA("KERNEL.DLL");
    FARPROC hook = kernel ? GetProcAddress(kernel, ZANBOK_UNLOAD_HOOK) : nullptr;
    if (hook != nullptr)
        reinterpret_cast<LibraryFreedProc>(reinterpret_cast<void (*)(void)>(hook))(nParameter,
                                                                                   result);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved)
{
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH: {
        DisableThreadLibraryCalls(hinstDLL);
        char command_line[] = "";
        return LibEntry(INSTANCE, DATA_BLOCK, ZANBOK_HEAP_SIZE, command_line) != 0;
    }
    case DLL_PROCESS_DETACH:
        /* lpvReserved is non-null when the process is ending rather than
         * freeing the library. */
        report_unload(lpvReserved == nullptr ? WEP_FREE_DLL : WEP_SYSTEM_EXIT);
        return TRUE;
    default:
        return TRUE;
    }
}
