// The huge-page hint for the command's large buffers (see huge_pages.h).
#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zanbok {

void advise_huge_pages(const void *data, std::size_t bytes)
{
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (data != nullptr && end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // a hint only
}

} // namespace zanbok
