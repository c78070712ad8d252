// Work on threads: texts handed on in order whatever the threads do, and a
// failure anywhere ending the work with that failure.
#include "parallel.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zanbok;

// Texts that take longer the lower their number, so that later ones are
// made first.
void slow_make(std::size_t k, std::string &text)
{
    std::this_thread::sleep_for(std::chrono::microseconds((k % 7) * 200));
    text = std::to_string(k) + ";";
}

TEST(MakeInOrder, TakesEveryTextInOrder)
{
    for (std::size_t threads : {1, 2, 5, 16}) {
        for (std::size_t count : {0, 1, 3, 40, 101}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " texts");
            std::string all, expected;
            for (std::size_t k = 0; k < count; k++)
                expected += std::to_string(k) + ";";
            make_in_order(count, threads, slow_make, [&](const std::string &t) { all += t; });
            EXPECT_EQ(all, expected);
        }
    }
}

TEST(MakeInOrder, NeverHoldsMoreThanTwoTextsAThread)
{
    std::atomic<long> held = 0, most = 0;
    make_in_order(
        200, 4,
        [&](std::size_t k, std::string &text) {
            long now = ++held;
            for (long m = most; now > m && !most.compare_exchange_weak(m, now);)
                ;
            slow_make(k, text);
        },
        [&](const std::string &) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            --held;
        });
    EXPECT_LE(most.load(), 8);
    EXPECT_GE(most.load(), 2);
}

TEST(MakeInOrder, AFailureEndsTheWorkAndIsThrownHere)
{
    struct Case {
        const char *where;
        std::size_t bad_make, bad_take;
    } cases[] = {{"make", 17, SIZE_MAX}, {"take", SIZE_MAX, 5}, {"first make", 0, SIZE_MAX}};
    for (const Case &c : cases) {
        for (std::size_t threads : {1, 6}) {
            SCOPED_TRACE(testing::Message() << c.where << ", " << threads << " threads");
            std::atomic<std::size_t> made = 0;
            std::size_t taken = 0;
            try {
                make_in_order(
                    1000, threads,
                    [&](std::size_t k, std::string &text) {
                        if (k == c.bad_make)
                            throw std::runtime_error("make failed");
                        made++;
                        slow_make(k, text);
                    },
                    [&](const std::string &) {
                        if (taken == c.bad_take)
                            throw std::runtime_error("take failed");
                        taken++;
                    });
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), c.where[0] == 't' ? "take failed" : "make failed");
            }
            // The work stopped soon after, not at the end.
            EXPECT_LT(made.load(), 100u);
            EXPECT_LE(taken, std::min(c.bad_make, c.bad_take));
        }
    }
}

TEST(RunParts, EveryPartRunsAndTheLowestFailureIsThrown)
{
    // Parts that fail late in time but low in number must win over parts
    // that fail at once, so the message does not depend on the threads.
    struct Case {
        std::vector<std::size_t> failing;
        const char *thrown;
    } cases[] = {{{}, ""}, {{5}, "part 5"}, {{2, 6}, "part 2"}, {{0, 7}, "part 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thrown);
        std::vector<std::atomic<int>> ran(8);
        std::string thrown;
        try {
            run_parts(ran.size(), [&](std::size_t k) {
                ran[k]++;
                if (std::find(c.failing.begin(), c.failing.end(), k) == c.failing.end())
                    return;
                // The lower the part, the later it fails.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * (8 - k)));
                throw std::runtime_error("part " + std::to_string(k));
            });
        } catch (const std::runtime_error &e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        for (const auto &count : ran)
            EXPECT_EQ(count.load(), 1);
    }
}

// Texts written each at its place by the thread that made it land as they
// would one after the other, whatever order the threads finish in; a failure
// in making or writing one ends the work and is thrown here.
TEST(MakeAndWriteAt, EachTextLandsAfterThoseBeforeIt)
{
    auto make = [](std::size_t k, std::string &text) {
        std::this_thread::sleep_for(std::chrono::microseconds((k * 7919) % 300));
        text.assign(k % 5 == 0 ? 0 : k * 3 % 11 + 1, static_cast<char>('a' + k % 26));
    };
    std::string expected, text;
    for (std::size_t k = 0; k < 200; k++) {
        make(k, text);
        expected += text;
    }
    std::string file(expected.size(), '?');
    std::mutex writing;
    std::size_t bytes = make_and_write_at(200, 8, make, [&](std::size_t at, std::string_view t) {
        std::lock_guard lock(writing);
        ASSERT_LE(at + t.size(), file.size());
        file.replace(at, t.size(), t);
    });
    EXPECT_EQ(bytes, expected.size());
    EXPECT_EQ(file, expected);

    for (const char *failing : {"make", "write"}) {
        SCOPED_TRACE(failing);
        std::string thrown;
        try {
            make_and_write_at(
                200, 8,
                [&](std::size_t k, std::string &t) {
                    if (failing == std::string("make") && k == 150)
                        throw std::runtime_error("no text 150");
                    make(k, t);
                },
                [&](std::size_t at, std::string_view) {
                    if (failing == std::string("write") && at > 100)
                        throw std::runtime_error("no room past 100");
                });
        } catch (const std::runtime_error &e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, failing == std::string("make") ? "no text 150" : "no room past 100");
    }
}

// Parts that run parts of their own, more at once than the kept threads
// can hold, all run once.
TEST(RunParts, PartsInsidePartsRunEveryPart)
{
    std::vector<std::atomic<int>> ran(40 * 40);
    run_parts(40, [&](std::size_t outer) {
        run_parts(40, [&](std::size_t inner) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ran[outer * 40 + inner]++;
        });
    });
    for (const auto &count : ran)
        EXPECT_EQ(count.load(), 1);
}

// A child of fork, which has none of its parent's threads, runs parts too.
TEST(RunParts, AForkedChildRunsEveryPart)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a process with threads";
#else
    run_parts(16, [](std::size_t) {}); // the parent's threads are started
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a child whose parts wait for threads it lacks would hang
        std::atomic<int> parts = 0;
        run_parts(16, [&](std::size_t) { parts++; });
        _exit(parts == 16 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

} // namespace

// The thread is only started elsewhere: once running, it may use every CPU
// its maker may, whether the maker may use one or several.
TEST(ThreadElsewhere, RunsFreeToUseItsMakersCpus)
{
    auto affinity = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        return set;
    };
    auto check_from = [&](const cpu_set_t *narrowed) {
        std::thread maker([&] {
            if (narrowed) {
                ASSERT_EQ(sched_setaffinity(0, sizeof *narrowed, narrowed), 0);
            }
            const cpu_set_t own = affinity();
            cpu_set_t seen;
            CPU_ZERO(&seen);
            bool ran = false;
            thread_elsewhere<std::jthread>([&] {
                seen = affinity();
                ran = true;
            }).join();
            EXPECT_TRUE(ran);
            EXPECT_TRUE(CPU_EQUAL(&seen, &own));
        });
        maker.join();
    };
    check_from(nullptr);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    check_from(&one);
}
