// CENTER when the heap fails: malloc and free are wrapped at link time
// (-Wl,--wrap), so this test can refuse one allocation, count the buffers that
// CENTER still holds when it returns, and see a write past the end of one.
#include "function_cases.h"
#include "library.h"
#include "qpw_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *p);

namespace {

// Bytes after each watched block that keep a pattern until it is freed.
constexpr size_t guard_size = 16;
constexpr unsigned char guard_byte = 0xA5;

struct Watch {
    bool active = false;
    int allocations = 0;           // seen while active
    int refuse = 0;                // the allocation to refuse, counting from 1; 0: none
    std::map<void *, size_t> held; // block -> size asked for
    int overruns = 0;              // blocks freed with their guard bytes changed
} watch;

bool guard_intact(const void *p, size_t size)
{
    const unsigned char *guard = static_cast<const unsigned char *>(p) + size;
    for (size_t i = 0; i < guard_size; i++)
        if (guard[i] != guard_byte)
            return false;
    return true;
}

} // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    if (!watch.active)
        return __real_malloc(size);
    watch.active = false; // std::set allocates too
    void *p = nullptr;
    if (++watch.allocations != watch.refuse) {
        p = __real_malloc(size + guard_size);
        if (p != nullptr) {
            std::memset(static_cast<unsigned char *>(p) + size, guard_byte, guard_size);
            watch.held[p] = size;
        }
    }
    watch.active = true;
    return p;
}

extern "C" void __wrap_free(void *p)
{
    if (watch.active) {
        watch.active = false;
        auto it = watch.held.find(p);
        if (it != watch.held.end()) {
            watch.overruns += guard_intact(p, it->second) ? 0 : 1;
            watch.held.erase(it);
        }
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
    int overruns;
};

Outcome center_refusing(int refuse, std::vector<OptArg> args)
{
    qpw::Call call;
    OAHandle h = call.args(std::move(args));
    watch = Watch{true, 0, refuse, {}, 0};
    std::string text = CENTER(h);
    watch.active = false;
    bool fetched = false;
    for (const std::string &op : host_calls())
        fetched = fetched || op.rfind("GETOPTSTRING", 0) == 0;
    return {text, watch.allocations, watch.held.size(), fetched, watch.overruns};
}

using cases::one_column;

TEST(CenterAllocation, EveryPathReleasesItsBuffers)
{
    qpw::record_journal(true);
    for (const cases::CenterAllocation &c : cases::center_allocations()) {
        SCOPED_TRACE(c.what);
        Outcome o = center_refusing(c.refuse, c.args);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(o.allocations, c.allocations);
        EXPECT_EQ(o.held, 0u) << "buffers still held after CENTER returned";
        EXPECT_EQ(o.fetched, c.fetched);
    }
}

TEST(CenterAllocation, TheHostWritesOnlyInsideTheTextBuffer)
{
    // Texts around the 255-byte buffer's size, some with a character of
    // several bytes across its end, with and without a width.
    const std::string euro = "\xE2\x82\xAC";
    std::vector<std::string> texts;
    for (size_t n : {253u, 254u, 255u, 256u, 300u})
        texts.push_back(std::string(n, 'x'));
    for (size_t pad : {251u, 252u, 253u, 254u})
        texts.push_back(std::string(pad, 'x') + euro);
    for (const std::string &text : texts) {
        for (bool width : {false, true}) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes" + (width ? ", width 32767" : ""));
            std::vector<OptArg> args = {OptArg::of(text), OptArg::of(one_column())};
            if (width)
                args.push_back(OptArg::of(32767));
            Outcome o = center_refusing(0, args);
            EXPECT_EQ(o.overruns, 0) << "a byte past a buffer was written";
            EXPECT_EQ(o.held, 0u);
            EXPECT_LE(o.text.size() - o.text.find_first_not_of(' '), 254u);
        }
    }
}

} // namespace
