// The threads that run the parts of run_parts (see parallel.h): started once
// and kept, since starting a thread for every part of every phase costs about
// half a millisecond for each phase.
#include "parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>

namespace zanbok::detail {
namespace {

// One call of run_on_pool: its parts, taken one at a time.
struct Job {
    const std::function<void(std::size_t)> &part;
    const std::size_t parts;
    std::size_t next = 1;   // the next part to take
    std::size_t unfinished; // parts not yet ended, taken or not
};

class Pool {
public:
    // Starts up to `threads` threads; false when none starts.
    bool start(std::size_t threads);
    void run(std::size_t parts, const std::function<void(std::size_t)> &part);

private:
    bool run_one(std::unique_lock<std::mutex> &lock);
    [[noreturn]] void work();

    std::mutex m;
    std::condition_variable more, ended;
    std::deque<Job *> jobs; // those with parts not yet taken, oldest first
};

bool Pool::start(std::size_t threads)
{
    std::size_t started = 0;
    for (; started < threads; started++) {
        try {
            thread_elsewhere([this] { work(); }).detach();
        } catch (const std::system_error &) {
            break; // a limit on tasks: those started do the work
        }
    }
    return started > 0;
}

// Runs one part not yet taken, of the oldest job that has one, with the lock
// let go meanwhile; false when there is none.
bool Pool::run_one(std::unique_lock<std::mutex> &lock)
{
    if (jobs.empty())
        return false;
    Job &job = *jobs.front();
    const std::size_t k = job.next++;
    if (job.next == job.parts)
        jobs.pop_front();
    lock.unlock();
    job.part(k);
    lock.lock();
    if (--job.unfinished == 0)
        ended.notify_all();
    return true;
}

void Pool::work()
{
    std::unique_lock lock(m);
    for (;;)
        if (!run_one(lock))
            more.wait(lock);
}

void Pool::run(std::size_t parts, const std::function<void(std::size_t)> &part)
{
    Job job{part, parts, 1, parts - 1};
    {
        std::lock_guard lock(m);
        jobs.push_back(&job);
    }
    more.notify_all();
    part(0);
    std::unique_lock lock(m);
    while (job.unfinished > 0)
        if (!run_one(lock)) // parts of this job or another, while this one's end
            ended.wait(lock);
}

// The pool of this process, or null where no thread can be started. A child
// of fork has none of its parent's threads, so it starts a pool of its own.
Pool *pool_of_this_process()
{
    static std::mutex making;
    static Pool *pool = nullptr; // kept to the end: its threads never end
    static pid_t owner = 0;      // the process that made it, or tried to
    std::lock_guard lock(making);
    if (owner == getpid())
        return pool;
    owner = getpid();
    pool = nullptr;
    auto fresh = std::make_unique<Pool>();
    if (fresh->start(std::min<std::size_t>(usable_cpus(), 16) - 1))
        pool = fresh.release();
    return pool;
}

} // namespace

void run_on_pool(std::size_t parts, const std::function<void(std::size_t)> &part)
{
    if (parts > 1)
        if (Pool *pool = pool_of_this_process()) {
            pool->run(parts, part);
            return;
        }
    for (std::size_t k = 0; k < parts; k++)
        part(k);
}

// The CPUs are taken in turn, so that threads started one after the other
// start apart.
Placement placement_elsewhere()
{
    static std::atomic<unsigned> turn = 0;
    Placement where;
    CPU_ZERO(&where.allowed);
    const bool known = sched_getaffinity(0, sizeof where.allowed, &where.allowed) == 0;
    const int count = known ? CPU_COUNT(&where.allowed) : 0, own = sched_getcpu();
    if (count < 2)
        return where;
    for (unsigned tries = 0; tries < 2 && where.cpu < 0; tries++) {
        unsigned wanted = turn.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(count);
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &where.allowed) && static_cast<unsigned>(seen++) == wanted) {
                if (cpu != own)
                    where.cpu = cpu;
                break;
            }
    }
    return where;
}

void place(std::thread::native_handle_type thread, const Placement &where)
{
    if (where.cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(where.cpu, &one);
    pthread_setaffinity_np(thread, sizeof one, &one); // a hint: where it fails, it starts here
}

void widen(const Placement &where)
{
    if (where.cpu >= 0)
        sched_setaffinity(0, sizeof where.allowed, &where.allowed);
}

} // namespace zanbok::detail
