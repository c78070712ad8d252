// CENTER when the heap fails: malloc and free are wrapped at link time
// (-Wl,--wrap), so this test can refuse one allocation and count the buffers
// that CENTER still holds when it returns.
#include "library.h"
#include "qpw_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *p);

namespace {

struct Watch {
    bool active = false;
    int allocations = 0; // seen while active
    int refuse = 0;      // the allocation to refuse, counting from 1; 0: none
    std::set<void *> held;
} watch;

} // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    if (!watch.active)
        return __real_malloc(size);
    watch.active = false; // std::set allocates too
    void *p = nullptr;
    if (++watch.allocations != watch.refuse) {
        p = __real_malloc(size);
        watch.held.insert(p);
    }
    watch.active = true;
    return p;
}

extern "C" void __wrap_free(void *p)
{
    if (watch.active) {
        watch.active = false;
        watch.held.erase(p);
        watch.active = true;
    }
    __real_free(p);
}

namespace {

using qpw::OptArg;

struct Outcome {
    std::string text;
    int allocations;
    size_t held;
    bool fetched;
};

Outcome center_refusing(int refuse, std::vector<OptArg> args)
{
    qpw::Call call;
    OAHandle h = call.args(std::move(args));
    watch = Watch{true, 0, refuse, {}};
    std::string text = CENTER(h);
    watch.active = false;
    bool fetched = false;
    for (const std::string &op : host_calls())
        fetched = fetched || op.rfind("GETOPTSTRING", 0) == 0;
    return {text, watch.allocations, watch.held.size(), fetched};
}

qpw::Range one_column() { return qpw::grid(1, 1, {qpw::CellValue::empty()}); }

TEST(CenterAllocation, EveryPathReleasesItsBuffers)
{
    qpw::record_journal(true);
    struct Case {
        const char *what;
        int refuse;
        std::vector<OptArg> args;
        std::string text;
        int allocations;
        bool fetched;
    };
    // clang-format off
    const Case cases[] = {
        {"padded", 0, {OptArg::of("Hello"), OptArg::of(one_column())}, "     Hello", 2, true},
        {"too long", 0, {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(3)}, "Hello", 1,
         true},
        {"first refused", 1, {OptArg::of("Hello"), OptArg::of(one_column())},
         "Memory Allocation Error", 1, false},
        {"first refused, width given", 1,
         {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(20)},
         "Memory Allocation Error", 1, false},
        {"second refused", 2, {OptArg::of("Hello"), OptArg::of(one_column())},
         "Memory Allocation Error", 2, true},
        {"second refused, width given", 2,
         {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(20)},
         "Memory Allocation Error", 2, true},
        {"wrong types take nothing", 1, {OptArg::of(1), OptArg::of(one_column())},
         "Wrong Args/Arg Order", 0, false},
        {"wrong count takes nothing", 1, {OptArg::of("x")}, "Too Many/Few Args", 0, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = center_refusing(c.refuse, c.args);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(o.allocations, c.allocations);
        EXPECT_EQ(o.held, 0u) << "buffers still held after CENTER returned";
        EXPECT_EQ(o.fetched, c.fetched);
    }
}

} // namespace
