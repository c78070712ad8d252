// Room for large buffers: on a huge page's boundary, as large as asked, and
// whole through a vector's growth and a fill in parts.
#include "huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace zanbok;

TEST(HugePages, LargeRoomStartsOnAHugePageAndHoldsAllItWasAskedFor)
{
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (std::size_t bytes : {least_aligned_to_huge, 3 * mib + 1, round_up_below - 1, round_up_below,
                              round_up_below + 4097, 33 * mib + 5}) {
        SCOPED_TRACE(bytes);
        void *p = allocate_aligned_to_huge(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * mib), 0u);
        std::memset(p, 0x5A, bytes); // faults past the room if it is short
        EXPECT_EQ(static_cast<unsigned char *>(p)[bytes - 1], 0x5A);
        free_aligned_to_huge(p, bytes);
    }
}

TEST(HugePages, AVectorKeepsItsElementsAsItGrowsAndIsFilledInParts)
{
    HugeVector<uint64_t> v;
    for (uint64_t k = 0; k < 600000; k++) // through small room to large, and large to larger
        v.push_back(k * 3);
    for (uint64_t k = 0; k < v.size(); k++)
        ASSERT_EQ(v[k], k * 3) << k;
    fill_huge(v, 3000000, uint64_t{7});
    ASSERT_EQ(v.size(), 3000000u);
    for (uint64_t x : v)
        ASSERT_EQ(x, 7u);
}

} // namespace
