/* The start function and the module header of ZANBOK.wasm: what the system's
 * loader did for a library module, on a runtime that only knows a module's
 * start function.
 *
 *   instantiation  ->  LibEntry(1, 1, 4096, "");  0 traps, which fails the
 *                      instantiation, as 0 fails LoadLibrary
 *
 * The start function is the module's start section, entered once by the
 * runtime as it instantiates the module, never exported (web/set_start.py
 * turns the export the linker makes of it into the start section). WEP is
 * the host's to call when it lets the module go. The header facts stand in a
 * custom section, "zanbok.header", as the NUL-terminated "KEY=value" texts
 * of the ELF note: WebAssembly.Module.customSections shows them. */
#include "library.h"

#define ZANBOK_HEAP_SIZE 4096
#define TEXT_OF(x) #x
#define DECIMAL(x) TEXT_OF(x)

/* clang puts a section named .custom_section.NAME into the file as the
 * custom section NAME. */
__asm__(".section .custom_section.zanbok.header,\"\",@\n"
        ".asciz \"NAME=ZANBOK\"\n"
        ".asciz \"DESCRIPTION=ZANBOK.DLL\"\n"
        ".asciz \"HEAPSIZE=" DECIMAL(ZANBOK_HEAP_SIZE) "\"\n"
        ".asciz \"EXPVER=3.10\"\n"
        ".asciz \"DATA=SINGLE\"\n"
        ".asciz \"STACK=NONE\"\n"
        ".text\n");

namespace {

/* The library uses neither handle; 1 stands for its one instance and data
 * block, as the ELF loader and the DLL entry pass. */
const uint16_t INSTANCE = 1;
const uint16_t DATA_BLOCK = 1;

} // namespace

extern "C" __attribute__((export_name("zanbok_start"))) void zanbok_start(void)
{
    char command_line[] = "";
    if (LibEntry(INSTANCE, DATA_BLOCK, ZANBOK_HEAP_SIZE, command_line) == 0)
        __builtin_trap();
}
