// The huge-page hint for the command's large buffers (see huge_pages.h).
#include "huge_pages.h"

#include "parallel.h"

#include <sys/mman.h>

#include <algorithm>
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

void touch_pages(void *data, std::size_t bytes)
{
    // Below this, the threads would cost more than they save.
    constexpr std::size_t least = std::size_t{8} << 20, page = 4096;
    if (data == nullptr || bytes < least)
        return;
    auto *bytes_at = static_cast<volatile char *>(data);
    fill_in_parts((bytes + page - 1) / page, bytes,
                  [bytes_at](std::size_t first, std::size_t last) {
                      for (std::size_t p = first; p < last; p++)
                          bytes_at[p * page] = 0;
                  });
}

void fill_in_parts(std::size_t count, std::size_t bytes,
                   const std::function<void(std::size_t first, std::size_t last)> &fill)
{
    constexpr std::size_t part = std::size_t{1} << 20;
    run_ranges(count, bytes < 2 * part ? 1 : threads_for(bytes / part, 1),
               [&](std::size_t, std::size_t first, std::size_t last) { fill(first, last); });
}

} // namespace zanbok
