// Work cut into parts that run at once, each on a thread of its own.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zanbok {

// The CPUs this process may run on (its affinity), at least 1, as they were
// when first asked.
inline std::size_t usable_cpus()
{
    static const std::size_t cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
        return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return cpus;
}

// Threads worth starting for `items` items of which one thread should do at
// least `least_per_thread`: one a CPU this process may use, up to 16.
inline std::size_t threads_for(std::size_t items, std::size_t least_per_thread)
{
    std::size_t cores = std::clamp<std::size_t>(usable_cpus(), 1, 16);
    return std::min(cores, items / least_per_thread + 1);
}

namespace detail {
// Where a new thread starts: a CPU of those the caller may use other than the
// one it runs on (cpu -1 where there is none), and those it then may use.
struct Placement {
    cpu_set_t allowed;
    int cpu = -1;
};
Placement placement_elsewhere();
void place(std::thread::native_handle_type thread, const Placement &where);
void widen(const Placement &where);
} // namespace detail

// A thread (std::thread or std::jthread) running body(), started on another
// CPU than the caller's and then free to run on any it may use. The system
// puts a new thread on its maker's CPU, where it waits, until the balancing
// moves it, for as long as the maker keeps that CPU busy: a millisecond or
// more on these machines, about as long as a phase of a usual sheet takes.
template <class Thread = std::thread, class Body> Thread thread_elsewhere(Body &&body)
{
    const detail::Placement where = detail::placement_elsewhere();
    auto placed = std::make_shared<std::atomic<bool>>(false);
    Thread thread([placed, where, body = std::forward<Body>(body)]() mutable {
        placed->wait(false); // until it stands where it should start
        detail::widen(where);
        body();
    });
    detail::place(thread.native_handle(), where);
    placed->store(true);
    placed->notify_one();
    return thread;
}

namespace detail {
// Runs part(k) for k from 1 to parts - 1 on the threads of a pool kept for
// the process, started when first needed (one a usable CPU but one), and
// part 0 and whatever parts no pool thread has taken on the calling thread;
// returns once all have run. A thread that waits runs other waiting parts
// meanwhile, so parts may call this again. Where no thread can be started,
// every part runs on the calling thread. `part` must not throw.
void run_on_pool(std::size_t parts, const std::function<void(std::size_t)> &part);
} // namespace detail

// Calls part(k) for k from 0 to parts - 1, part 0 on the calling thread and
// the others on threads of the pool, and returns when all have ended. What a
// part throws (out of memory) is thrown here once all have ended, not left to
// end the process from a thread; of several, the lowest part's.
template <class Part> void run_parts(std::size_t parts, Part &&part)
{
    std::vector<std::exception_ptr> failed(parts);
    detail::run_on_pool(parts, [&](std::size_t k) {
        try {
            part(k);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    });
    for (const std::exception_ptr &e : failed)
        if (e)
            std::rethrow_exception(e);
}

namespace detail {

// What the threads of make_in_order share: a window of texts in the making,
// which of them are made, and how far the making and the taking are.
struct TextWindow {
    TextWindow(std::size_t count, std::size_t threads)
        : count(count), window(2 * std::max<std::size_t>(threads, 1)),
          texts(std::min(window, count)), made(texts.size(), 0)
    {
    }

    // Makes the next text if one may be made now; false when none may.
    template <class Make> bool make_one(std::unique_lock<std::mutex> &lock, Make &make)
    {
        if (stop || next == count || next - taken == window)
            return false;
        std::size_t k = next++;
        lock.unlock();
        try {
            texts[k % window].clear();
            make(k, texts[k % window]);
        } catch (...) {
            lock.lock();
            if (!failed)
                failed = std::current_exception();
            stop = true;
            changed.notify_all();
            return true;
        }
        lock.lock();
        made[k % window] = 1;
        changed.notify_all();
        return true;
    }

    // A worker thread's part: texts made while there are any to make.
    template <class Make> void work(Make &make)
    {
        std::unique_lock lock(m);
        while (!stop && next < count) {
            if (!make_one(lock, make))
                changed.wait(lock);
        }
    }

    void halt()
    {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        changed.notify_all();
    }

    const std::size_t count, window;
    std::vector<std::string> texts;
    std::vector<char> made;
    std::mutex m;
    std::condition_variable changed;
    std::size_t next = 0, taken = 0; // the next text to make, and to take
    bool stop = false;
    std::exception_ptr failed;
};

} // namespace detail

// Calls part(k, first, last) for `parts` ranges [first, last) of [0, count)
// at once (run_parts), range k the k-th of about equal lengths; ranges past
// the end are empty.
template <class Part> void run_ranges(std::size_t count, std::size_t parts, Part &&part)
{
    parts = std::max<std::size_t>(parts, 1);
    const std::size_t per_part = (count + parts - 1) / parts;
    run_parts(parts, [&](std::size_t k) {
        part(k, std::min(count, k * per_part), std::min(count, (k + 1) * per_part));
    });
}

// Makes texts 0 to count - 1 with make(k, text) on up to `threads` threads,
// the calling thread among them, and hands each to take(text) on the calling
// thread in order, as soon as it and those before it are made. At most two
// texts a thread are held at once. What make or take throws ends the work
// and is thrown here, once the other threads have stopped.
template <class Make, class Take>
void make_in_order(std::size_t count, std::size_t threads, Make &&make, Take &&take)
{
    detail::TextWindow w(count, threads);
    std::vector<std::jthread> workers;
    // Stops and joins the workers however this ends.
    struct Stopper {
        detail::TextWindow &w;
        std::vector<std::jthread> &workers;
        ~Stopper()
        {
            w.halt();
            workers.clear();
        }
    } stopper{w, workers};
    for (std::size_t k = 1; k < threads && k < count; k++) {
        try {
            workers.push_back(thread_elsewhere<std::jthread>([&] { w.work(make); }));
        } catch (const std::system_error &) {
            break; // no thread to be had: the calling thread makes the rest
        }
    }
    std::unique_lock lock(w.m);
    while (w.taken < count) {
        if (w.failed)
            std::rethrow_exception(w.failed);
        if (w.made[w.taken % w.window]) {
            std::string &text = w.texts[w.taken % w.window];
            lock.unlock();
            take(text);
            lock.lock();
            w.made[w.taken % w.window] = 0;
            w.taken++;
            w.changed.notify_all();
        } else if (!w.make_one(lock, make)) {
            w.changed.wait(lock);
        }
    }
    if (w.failed)
        std::rethrow_exception(w.failed);
}

// Makes texts 0 to count - 1 with make(k, text) on up to `threads` threads,
// the calling thread among them, and writes each with write_at(offset, text)
// on the thread that made it, at the sum of the sizes of the texts before it:
// the texts are written at once, each where it belongs. A thread holds one
// text at a time. Returns the bytes of all. What make or write_at throws ends
// the work and is thrown here, once the other threads have stopped.
template <class Make, class WriteAt>
std::size_t make_and_write_at(std::size_t count, std::size_t threads, Make &&make,
                              WriteAt &&write_at)
{
    std::mutex m;
    std::condition_variable placed_one;
    std::size_t next = 0, placed = 0, total = 0; // to make, with their offsets, their bytes
    bool stop = false;
    std::exception_ptr failed;
    auto fail = [&](std::unique_lock<std::mutex> &lock) {
        if (!failed)
            failed = std::current_exception();
        stop = true;
        placed_one.notify_all();
        lock.unlock();
    };
    run_parts(std::max<std::size_t>(1, std::min(threads, count)), [&](std::size_t) {
        std::string text;
        std::unique_lock lock(m);
        while (!stop && next < count) {
            const std::size_t k = next++;
            lock.unlock();
            try {
                text.clear();
                make(k, text);
            } catch (...) {
                lock.lock();
                return fail(lock);
            }
            lock.lock();
            placed_one.wait(lock, [&] { return stop || placed == k; });
            if (stop)
                return;
            const std::size_t offset = total;
            total += text.size();
            placed++;
            placed_one.notify_all();
            lock.unlock();
            try {
                write_at(offset, std::string_view(text));
            } catch (...) {
                lock.lock();
                return fail(lock);
            }
            lock.lock();
        }
    });
    if (failed)
        std::rethrow_exception(failed);
    return total;
}

} // namespace zanbok
