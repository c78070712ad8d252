// The directory, the load and unload entries, and the informational functions,
// called directly.
#include "function_cases.h"
#include "kernel/kernel_standin.h"
#include "library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The auto parameter accepts a function pointer of any signature, so functions with different
// types can share one table of FarProc. The pointers are only compared here, not called through.
FarProc fn(auto f) { return reinterpret_cast<FarProc>(f); }

// The functions in directory order, beside cases::prototypes.
const FarProc expected_functions[] = {
    fn(AUTHOR), fn(LIST), fn(TRUNCATE), fn(C2F),    fn(F2C),   fn(C2I),
    fn(I2C),    fn(M2K),  fn(K2M),      fn(F2M),    fn(M2F),   fn(K2P),
    fn(P2K),    fn(L2G),  fn(G2L),      fn(MEDIAN), fn(RADIX), fn(CENTER),
};
// Both tables are read with the same index, so an entry added to one alone must stop the build.
static_assert(std::size(expected_functions) == std::size(cases::prototypes));

std::string name_of(const char *prototype)
{
    std::string p = prototype;
    // The search starts at index 5, so a space among the first five characters is passed over; the
    // name runs from after the next space up to the parenthesis. With no such space, npos + 1
    // wraps to 0 and the name starts at the beginning.
    auto start = p.find(' ', 5) + 1;
    return p.substr(start, p.find('(') - start);
}

TEST(Directory, SameAddressForEveryVersion)
{
    LPSelfDefStructure first = DLLFUNCTIONDIRECTORY(0);
    EXPECT_EQ(first, &_SDF[0]);
    // The versions include both ends of the signed 16-bit range; the argument must have no effect
    // on the address returned.
    for (zint version : {0, 1, -1, 32767, -32768})
        EXPECT_EQ(DLLFUNCTIONDIRECTORY(version), first) << version;
}

TEST(Directory, EighteenEntriesByteForByteThenTerminator)
{
    const SelfDefStructure *dir = DLLFUNCTIONDIRECTORY(0);
    for (size_t i = 0; i < std::size(cases::prototypes); i++) {
        SCOPED_TRACE(cases::prototypes[i]);
        // ASSERT rather than EXPECT: a null prototype here would be an early terminator, and the
        // entries after it should not be read.
        ASSERT_NE(dir[i].ProcPrototype, nullptr);
        EXPECT_STREQ(dir[i].ProcPrototype, cases::prototypes[i]);
        EXPECT_EQ(dir[i].ProcLocation, expected_functions[i]);
    }
    // Index 18 follows the eighteen functions; both of its fields are null to mark the end.
    EXPECT_EQ(dir[18].ProcPrototype, nullptr);
    EXPECT_EQ(dir[18].ProcLocation, nullptr);
}

TEST(Directory, PrototypesStoredOneAfterAnotherInOrder)
{
    // Compares addresses, not text: each prototype must begin right after the NUL of the one
    // before, hence the + 1. The loop stops at the pair 16 and 17, so the terminator's null
    // pointer is not used.
    for (int i = 0; i + 1 < 18; i++)
        EXPECT_EQ(_SDF[i + 1].ProcPrototype,
                  _SDF[i].ProcPrototype + strlen(_SDF[i].ProcPrototype) + 1)
            << i;
}

TEST(Directory, NamesAreUniqueUpperCaseIdentifiers)
{
    std::set<std::string> names;
    for (int i = 0; i < 18; i++) {
        std::string name = name_of(_SDF[i].ProcPrototype);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
        for (char c : name)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << name;
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
    }
}

TEST(Info, AuthorFillsItsTwelveBytes)
{
    const char *text = AUTHOR();
    // Ten characters and two NULs make the twelve bytes. memcmp is needed because strlen stops at
    // the first NUL and cannot see the second.
    EXPECT_EQ(std::memcmp(text, "K. Dorvane\0\0", 12), 0);
    EXPECT_EQ(std::strlen(text), 10u);
}

TEST(Info, ListNamesTheDirectoryInItsOwnOrder)
{
    const char *text = LIST();
    ASSERT_EQ(std::strlen(text), 88u);
    // Index 88 is the NUL that strlen found; index 89 must be a second one.
    EXPECT_EQ(text[89], '\0');

    std::vector<std::string> listed;
    std::stringstream in(text);
    for (std::string name; std::getline(in, name, ',');)
        listed.push_back(name);
    // The count must hold before listed[2] and end() - 4 are used, as a shorter list would make
    // them read outside the vector.
    ASSERT_EQ(listed.size(), 18u);
    EXPECT_EQ(listed[2], "C2F");
    EXPECT_EQ(std::vector<std::string>(listed.end() - 4, listed.end()),
              (std::vector<std::string>{"CENTER", "TRUNCATE", "MEDIAN", "RADIX"}));

    std::set<std::string> in_directory, in_list(listed.begin(), listed.end());
    std::vector<std::string> directory_order;
    for (int i = 0; i < 18; i++) {
        in_directory.insert(name_of(_SDF[i].ProcPrototype));
        directory_order.push_back(name_of(_SDF[i].ProcPrototype));
    }
    // As sets the two hold the same names; as sequences they must differ, so LIST cannot simply be
    // built by walking the directory.
    EXPECT_EQ(in_list, in_directory);
    EXPECT_NE(listed, directory_order);
}

TEST(Info, ResultTextsSurviveLaterCalls)
{
    const char *author = AUTHOR();
    const char *list = LIST();
    std::string list_copy = list;
    RADIX(255, 16);
    TRUNCATE(1.5, 1);
    // On const char pointers EXPECT_EQ compares addresses, so each function must hand back the
    // same storage every time. The contents are checked separately, against list_copy for the
    // list.
    EXPECT_EQ(AUTHOR(), author);
    EXPECT_EQ(LIST(), list);
    EXPECT_STREQ(author, "K. Dorvane");
    EXPECT_EQ(list_copy, list);
}

// Each test starts with cleared kernel records and a heap that is granted. The refusal is lifted
// again in TearDown so that it cannot leak into other tests.
class Entry : public ::testing::Test {
protected:
    void SetUp() override
    {
        KernelStandInReset();
        KernelStandInRefuseHeap(0);
    }
    void TearDown() override
    {
        KernelStandInRefuseHeap(0);
        WEP(0); // leave the module unloaded for the next test
    }
};

TEST_F(Entry, LibmainUnlocksItsSegmentOnlyWithAHeap)
{
    char line[] = "";
    EXPECT_EQ(LIBMAIN(1, 2, 0, line), 1);
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 0u);
    EXPECT_EQ(KernelStandInRecord().local_init_calls, 0u);

    // The counters run on from SetUp, so the first call, with heap size 0, leaves them at 0 and
    // this one brings the unlock count to 1.
    EXPECT_EQ(LIBMAIN(1, 2, 4096, line), 1);
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 1u);
    EXPECT_EQ(KernelStandInRecord().unlock_segment_arg, 0xFFFF);
}

TEST_F(Entry, LoadSetsUpTheHeapThenRunsLibmain)
{
    char line[] = "";
    EXPECT_EQ(LibEntry(1, 7, 4096, line), 1);
    KernelRecord r = KernelStandInRecord();
    EXPECT_EQ(r.local_init_calls, 1u);
    EXPECT_EQ(r.local_init_segment, 7);
    EXPECT_EQ(r.local_init_end, 4096);
    // LIBMAIN unlocks when given a heap, so this count shows that it ran after the heap was set
    // up.
    EXPECT_EQ(r.unlock_segment_calls, 1u);
    EXPECT_EQ(WEP(0), 1);
    // A second load after WEP must succeed just as the first did.
    EXPECT_EQ(LibEntry(1, 7, 4096, line), 1);
    EXPECT_EQ(WEP(1), 1);
}

TEST_F(Entry, RefusedHeapFailsTheLoadBeforeLibmain)
{
    KernelStandInRefuseHeap(1);
    char line[] = "";
    EXPECT_EQ(LibEntry(1, 7, 4096, line), 0);
    // The heap was asked for once and refused; unloading after the failed load must still return
    // 1.
    EXPECT_EQ(KernelStandInRecord().local_init_calls, 1u);
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 0u) << "LIBMAIN must not run";
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(WEP(1), 1);
}

TEST_F(Entry, NoHeapDeclaredNeedsNoKernel)
{
    char line[] = "";
    // With heap size 0 LIBMAIN makes no kernel call either, so the return value is the only sign
    // that the load succeeded.
    EXPECT_EQ(LibEntry(1, 7, 0, line), 1);
    EXPECT_EQ(KernelStandInRecord().local_init_calls, 0u);
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 0u);
    EXPECT_EQ(__WEP(0), 1);
    EXPECT_EQ(__WEP(1), 1);
}

} // namespace
