// Work cut into parts that run at once, each on a thread of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace zanbok {

// Threads worth starting for `items` items of which one thread should do at
// least `least_per_thread`: at most 8, at least 1.
inline std::size_t threads_for(std::size_t items, std::size_t least_per_thread)
{
    std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return std::min(cores, items / least_per_thread + 1);
}

// Calls part(k) for k from 0 to parts - 1, part 0 on the calling thread and
// the others on threads of their own, and returns when all have ended. Where
// no thread can be started (a limit on tasks) the part runs here instead.
// What a part throws (out of memory) is thrown here once all have ended, not
// left to end the process from a thread; of several, the lowest part's.
template <class Part> void run_parts(std::size_t parts, Part &&part)
{
    std::vector<std::exception_ptr> failed(parts);
    auto guarded = [&](std::size_t k) {
        try {
            part(k);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t k = 1; k < parts; k++) {
            try {
                workers.emplace_back(guarded, k);
            } catch (const std::system_error &) {
                guarded(k);
            }
        }
        if (parts > 0)
            guarded(0);
    } // joins the workers
    for (const std::exception_ptr &e : failed)
        if (e)
            std::rethrow_exception(e);
}

} // namespace zanbok
