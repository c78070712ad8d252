/* The module header of ZANBOK.so: an ELF note that `readelf -n` shows and the
 * loader reads, whose descriptor lists "KEY=value" texts.
 *
 *   NAME=ZANBOK  DESCRIPTION=ZANBOK.DLL  HEAPSIZE=4096  EXPVER=3.10
 *
 * Only the ELF build has this file; the DLL carries the same facts in its
 * VERSIONINFO resource. */
#include "zanbok/module.h"

#include <stdint.h>

namespace {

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
