// Out of memory on one of the threads that compile a sheet's formulas or
// format its output: the caller gets std::bad_alloc, which the command reports,
// instead of the process ending in std::terminate. Allocation is made to fail
// on every thread but the main one, so it runs as a program of its own.
#include "eval_helper.h"
#include "csv_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<bool> fail_off_main{false};

bool refused() { return fail_off_main.load(std::memory_order_relaxed) && gettid() != getpid(); }

} // namespace

void *operator new(std::size_t size)
{
    void *p = refused() ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Both replaced, so that new and delete match for the sanitizers too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace zanbok;

// Formulas for several compile parts and rows for several output blocks.
Sheet large_sheet()
{
    constexpr int n = 70000;
    Rows rows(n);
    for (int r = 0; r < n; r++)
        rows[r] = {"=" + std::to_string(r) + "+A" + std::to_string(r + 2)};
    return Sheet(std::move(rows));
}

TEST(ThreadFailure, OutOfMemoryWhileCompilingReachesTheCaller)
{
    zanbok_addin();
    Sheet sheet = large_sheet();
    fail_off_main = true;
    EXPECT_THROW(sheet.compute(zanbok_addin()), std::bad_alloc);
    fail_off_main = false;
}

TEST(ThreadFailure, OutOfMemoryWhileWritingReachesTheCaller)
{
    Sheet sheet = large_sheet();
    sheet.compute(zanbok_addin());
    fail_off_main = true;
    EXPECT_THROW(sheet_csv(sheet), std::bad_alloc);
    fail_off_main = false;
}

} // namespace
