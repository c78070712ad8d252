// ZANBOK.so loaded through the loader, every function reached only through
// its directory entry, with the QPW stand-in answering MEDIAN and CENTER.
#include "kernel/kernel_standin.h"
#include "loader/loader.h"
#include "qpw/qpw_standin.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

const std::string module_path = ZANBOK_MODULE_PATH;

// The directory as name -> entry, read up to the terminator.
std::map<std::string, FarProc> read_directory(const zanbok::Module &m)
{
    std::map<std::string, FarProc> entries;
    for (const SelfDefStructure *e = m.directory(0); e->ProcPrototype != nullptr; e++) {
        std::string p = e->ProcPrototype;
        // A prototype reads "PURE type NAME(args)". Searching from index 5 skips the space after
        // PURE and finds the one after the type: in "PURE asciiz AUTHOR()" that is 11, so the name
        // starts at 12 and, with the bracket at 18, is 6 characters long.
        auto start = p.find(' ', 5) + 1;
        // A repeated name would overwrite its earlier entry, and the count of 18 checked below
        // would then fail.
        entries[p.substr(start, p.find('(') - start)] = e->ProcLocation;
    }
    return entries;
}

// The cast checks nothing, so F must match the prototype's types. A missing name records a failure
// and yields null.
template <typename F> F entry(const std::map<std::string, FarProc> &dir, const std::string &name)
{
    auto it = dir.find(name);
    EXPECT_NE(it, dir.end()) << name;
    return it == dir.end() ? nullptr : reinterpret_cast<F>(it->second);
}

class Loaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both calls must precede the load, since loading already runs the module's load entry and
        // the tests count the kernel calls it makes.
        KernelStandInRefuseHeap(0);
        KernelStandInReset();
        module = std::make_unique<zanbok::Module>(module_path);
        dir = read_directory(*module);
    }
    std::unique_ptr<zanbok::Module> module;
    // Holds bare addresses into the module, so an entry can be called only while the module is
    // loaded.
    std::map<std::string, FarProc> dir;
};

TEST_F(Loaded, HeaderFactsAndLoadEntry)
{
    const zanbok::ModuleHeader &h = module->header();
    EXPECT_TRUE(h.declared);
    EXPECT_EQ(h.name, "ZANBOK");
    EXPECT_EQ(h.description, "ZANBOK.DLL");
    EXPECT_EQ(h.heap_size, 4096);
    EXPECT_EQ(h.expected_version, "3.10");
    EXPECT_TRUE(module->has_load_entry());

    KernelRecord r = KernelStandInRecord();
    EXPECT_EQ(r.local_init_calls, 1u);
    EXPECT_EQ(r.local_init_end, 4096) << "the declared heap size is passed on";
    EXPECT_EQ(r.unlock_segment_calls, 1u);
    EXPECT_EQ(r.unlock_segment_arg, 0xFFFF);
    EXPECT_EQ(module->unload(), 1);
    EXPECT_EQ(module->unload(), 1);
}

TEST_F(Loaded, DirectoryListsEighteenFunctions)
{
    EXPECT_EQ(dir.size(), 18u);
    // Both -1 and 32767 must give the very same table as 0.
    EXPECT_EQ(module->directory(-1), module->directory(0));
    EXPECT_EQ(module->directory(32767), module->directory(0));
    EXPECT_STREQ(module->directory(0)[2].ProcPrototype, "PURE double TRUNCATE(double,int)");
}

TEST_F(Loaded, EveryFunctionThroughItsEntry)
{
    EXPECT_STREQ(entry<TextFn>(dir, "AUTHOR")(), "K. Dorvane");
    EXPECT_STREQ(entry<TextFn>(dir, "LIST")(),
                 "AUTHOR,LIST,C2F,F2C,C2I,I2C,M2K,K2M,F2M,M2F,K2P,P2K,"
                 "L2G,G2L,CENTER,TRUNCATE,MEDIAN,RADIX");

    double cut = entry<TruncateFn>(dir, "TRUNCATE")(1.15, 2);
    EXPECT_EQ(std::bit_cast<uint64_t>(cut), std::bit_cast<uint64_t>(std::nextafter(1.14, 2.0)));
    // -0.0 equals 0.0 under ==, so the sign bit is read instead.
    EXPECT_TRUE(std::signbit(entry<TruncateFn>(dir, "TRUNCATE")(-0.5, 0)));

    const std::pair<const char *, std::pair<double, double>> conversions[] = {
        {"C2F", {37, 98.6}},    {"F2C", {212, 100}},   {"C2I", {2.54, 1}},
        {"I2C", {12, 30.48}},   {"M2K", {0.62137, 1}}, {"K2M", {100, 62.137}},
        {"F2M", {-10, -3.048}}, {"M2F", {0.3048, 1}},  {"K2P", {100, 220.5}},
        {"P2K", {1, 0.454}},    {"L2G", {100, 26.4}},  {"G2L", {100, 378.5}},
    };
    for (const auto &[name, io] : conversions)
        EXPECT_EQ(entry<NumberFn>(dir, name)(io.first), io.second) << name;

    EXPECT_STREQ(entry<RadixFn>(dir, "RADIX")(-1, 16), "ffff");
    EXPECT_STREQ(entry<RadixFn>(dir, "RADIX")(1, 37), "Error!");

    {
        qpw::Call call;
        EXPECT_EQ(entry<MedianFn>(dir, "MEDIAN")(call.range(qpw::column({1, 2, 3, 4})), 0), 2.5);
    }
    {
        qpw::Call call;
        EXPECT_TRUE(qpw::is_error_value(
            entry<MedianFn>(dir, "MEDIAN")(call.range(qpw::column({1, 2, 3})), 7)));
    }
    {
        qpw::Call call;
        qpw::Range two = qpw::grid(1, 2, {qpw::CellValue::empty(), qpw::CellValue::empty()});
        OAHandle args = call.args({qpw::OptArg::of("Hello"), qpw::OptArg::of(two)});
        EXPECT_EQ(std::string(entry<CenterFn>(dir, "CENTER")(args)),
                  std::string(12, ' ') + "Hello");
    }
}

// The pointers are kept, not copied, while LIST and TRUNCATE run; a text buffer shared with LIST
// would be overwritten by then.
TEST_F(Loaded, ResultTextsKeptUntilTheSameFunctionRunsAgain)
{
    auto radix = entry<RadixFn>(dir, "RADIX");
    auto author = entry<TextFn>(dir, "AUTHOR");
    const char *ff = radix(255, 16);
    const char *name = author();
    entry<TextFn>(dir, "LIST")();
    entry<TruncateFn>(dir, "TRUNCATE")(2.5, 1);
    EXPECT_STREQ(ff, "ff");
    EXPECT_STREQ(name, "K. Dorvane");
}

TEST_F(Loaded, SecondOpenSharesTheFirstLoad)
{
    zanbok::Module again(module_path);
    // The record was reset before the fixture's load, so a second run of the load entry would show
    // as 2.
    EXPECT_EQ(KernelStandInRecord().local_init_calls, 1u) << "entered once";
    EXPECT_EQ(again.directory(0), module->directory(0));
}

TEST(Load, RefusedHeapFailsTheLoad)
{
    KernelStandInReset();
    KernelStandInRefuseHeap(1);
    try {
        zanbok::Module m(module_path);
        ADD_FAILURE() << "load should fail";
    } catch (const zanbok::ModuleError &e) {
        EXPECT_NE(std::string(e.what()).find("load entry failed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(module_path), std::string::npos) << e.what();
    }
    KernelStandInRefuseHeap(0);
    // Zero shows that the load entry gave up before its unlock call. With no reset in between, the
    // 1 below belongs to the second load alone.
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 0u);
    zanbok::Module m(module_path); // loads once the heap is there
    EXPECT_EQ(KernelStandInRecord().unlock_segment_calls, 1u);
}

std::string load_error(const std::string &path)
{
    try {
        zanbok::Module m(path);
    } catch (const zanbok::ModuleError &e) {
        return e.what();
    }
    return "";
}

TEST(Load, BadModulesGiveClearErrors)
{
    Scratch scratch;
    std::string text_file = scratch.write("not-a-module.so", {'t', 'e', 'x', 't', '\n'});
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {"/nonexistent/ZANBOK.so", "cannot open"},
        {"", "no module path"},
        {scratch.dir().string(), "not a regular file"},
        {text_file, "not a loadable shared object"},
        {KERNEL_MODULE_PATH, "offers no DLLFUNCTIONDIRECTORY"},
    };
    for (const Case &c : cases) {
        std::string message = load_error(c.path);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
    }
}

TEST(Exports, ExactlyTwoNames)
{
    std::string command = "nm -D --defined-only '" + module_path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string s = line;
        // fgets keeps the newline, which would otherwise stay in the name; the name is what
        // follows the last space.
        s.erase(s.find_last_not_of("\n") + 1);
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    // A failing nm could leave a partial set, so its exit status is checked first.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"WEP", "DLLFUNCTIONDIRECTORY"}));
}

} // namespace
