// A sheet computed on several threads, each calling a copy of the module of
// its own. The formulas are cut into levels (each reads only formulas of
// lower levels), computed one level after the other; the formulas of a level,
// in the order of their cells, are cut into blocks that the threads take in
// turn. What one thread would tell (a limit's message, reports of bad
// result texts) is told as it would, in its order.
#include "sheet.h"

#include "errors.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zanbok {
namespace {

// One thread's copy of the module and its working space.
struct Worker {
    AddIn *addin;
    EvalScratch scratch;
    uint32_t formula = 0; // the formula being computed
    // Per function, the first bad result text this copy met in the order
    // one thread would compute in: its place there and the message.
    std::map<std::string, std::pair<std::size_t, std::string>> reports;
};

// The blocks of one level, taken by the threads in turn.
struct Level {
    std::size_t first = 0, end = 0, block = 1; // of the list of formulas by level
    std::size_t blocks() const { return (end - first + block - 1) / block; }
};

} // namespace

void Sheet::compute(std::span<AddIn *const> copies, const Progress &progress,
                    const RowsFinal &rows_final)
{
    if (copies.size() <= 1) {
        compute(*copies.front(), progress, rows_final);
        return;
    }
    AddIn &first = *copies.front();
    std::vector<bool> cyclic;
    const std::vector<uint32_t> order = prepare(first, cyclic);
    const std::size_t n = order.size();
    const bool in_cells_order = std::is_sorted(order.begin(), order.end());
    const bool tell_rows = rows_final && in_cells_order;

    std::vector<uint32_t> level;
    {
        auto takes_range = [&first](uint32_t function, uint32_t argc, uint32_t arg) {
            return first.takes_range(function, argc, arg);
        };
        level = dependency_levels(
            {rows_, cols_, formula_cells_, slot_, formulas_, programs_, per_program_, takes_range},
            order, cyclic);
    }
    // The formulas to compute, by level and in each level in the cells' order.
    uint32_t levels = 0;
    for (uint32_t f = 0; f < n; f++) {
        if (cyclic[f])
            results_[f] = Error{ErrorKind::Circ};
        else if (formulas_[f].end > formulas_[f].begin)
            levels = std::max(levels, level[f] + 1);
    }
    std::vector<std::size_t> level_start(levels + 1, 0);
    auto computed = [&](uint32_t f) { return !cyclic[f] && formulas_[f].end > formulas_[f].begin; };
    for (uint32_t f = 0; f < n; f++)
        if (computed(f))
            level_start[level[f] + 1]++;
    for (uint32_t l = 0; l < levels; l++)
        level_start[l + 1] += level_start[l];
    std::vector<uint32_t> by_level(level_start.back());
    {
        std::vector<std::size_t> fill(level_start.begin(), level_start.end() - 1);
        for (uint32_t f = 0; f < n; f++)
            if (computed(f))
                by_level[fill[level[f]]++] = f;
    }
    // The lowest formula of each level and of all above it, for the rows
    // that are final once a level is done.
    std::vector<uint32_t> lowest_above(levels + 1, UINT32_MAX);
    for (uint32_t l = levels; l-- > 0;)
        lowest_above[l] = std::min(lowest_above[l + 1],
                                   level_start[l + 1] > level_start[l] ? by_level[level_start[l]]
                                                                       : UINT32_MAX);
    level.clear();
    level.shrink_to_fit();

    // Where one thread meets each formula, for the order of the reports.
    std::vector<uint32_t> position;
    const AddIn::Reporter told_to = first.reporter();
    if (told_to && !in_cells_order) {
        position.resize(n);
        for (std::size_t k = 0; k < n; k++)
            position[order[k]] = static_cast<uint32_t>(k);
    }
    std::vector<Worker> workers(copies.size());
    for (std::size_t k = 0; k < copies.size(); k++) {
        Worker &w = workers[k];
        w.addin = copies[k];
        if (!told_to)
            continue;
        w.addin->set_reporter(
            [&w, &position](const std::string &message) {
                std::size_t at = position.empty() ? w.formula : position[w.formula];
                std::string name = message.substr(0, message.find(' '));
                auto [it, fresh] = w.reports.try_emplace(name, at, message);
                if (!fresh && at < it->second.first)
                    it->second = {at, message};
            },
            true);
    }
    // Told once a function, as one thread tells it, on every copy from now on.
    struct Restore {
        std::span<AddIn *const> copies;
        const AddIn::Reporter &told_to;
        std::shared_ptr<std::set<std::string>> told = std::make_shared<std::set<std::string>>();
        ~Restore()
        {
            if (!told_to)
                return;
            for (AddIn *addin : copies)
                addin->set_reporter([told = told, to = told_to](const std::string &message) {
                    if (told->insert(message.substr(0, message.find(' '))).second)
                        to(message);
                });
        }
    } restore{copies, told_to};

    std::atomic<std::size_t> text_bytes = 0, done = 0;
    std::atomic<bool> stop = false; // past the limit on texts, or a thread failed
    auto compute_one = [&](Worker &w, uint32_t f) {
        uint32_t cell = formula_cells_[f];
        w.formula = f;
        results_[f] = evaluate(program_of(f), formulas_[f], *w.addin, *this, w.scratch,
                               {cell / cols_, cell % cols_});
        if (const auto *text = std::get_if<std::string>(&results_[f]))
            if (text_bytes.fetch_add(text->size(), std::memory_order_relaxed) + text->size() >
                max_computed_text_bytes)
                stop = true;
    };

    // The level being computed, handed to the threads as a generation of work.
    std::mutex m;
    std::condition_variable work_given, work_done;
    std::size_t generation = 0, busy = 0;
    bool ending = false;
    Level current;
    std::atomic<std::size_t> next_block = 0;
    std::unique_ptr<std::atomic<bool>[]> block_done;
    std::exception_ptr failed;
    auto take_blocks = [&](Worker &w) {
        try {
            for (std::size_t b; !stop.load(std::memory_order_relaxed) &&
                                (b = next_block.fetch_add(1)) < current.blocks();) {
                std::size_t from = current.first + b * current.block;
                std::size_t to = std::min(current.end, from + current.block);
                for (std::size_t i = from; i < to && !stop.load(std::memory_order_relaxed); i++)
                    compute_one(w, by_level[i]);
                done.fetch_add(to - from, std::memory_order_relaxed);
                block_done[b].store(true, std::memory_order_release);
            }
        } catch (...) {
            std::lock_guard lock(m);
            if (!failed)
                failed = std::current_exception();
            stop = true;
        }
    };
    auto serve = [&](std::size_t k) {
        std::size_t seen = 0;
        std::unique_lock lock(m);
        for (;;) {
            work_given.wait(lock, [&] { return ending || generation != seen; });
            if (ending)
                return;
            seen = generation;
            lock.unlock();
            take_blocks(workers[k]);
            lock.lock();
            if (--busy == 0)
                work_done.notify_one();
        }
    };
    std::vector<std::jthread> threads;
    struct Ender {
        std::mutex &m;
        bool &ending;
        std::condition_variable &work_given;
        std::vector<std::jthread> &threads;
        ~Ender()
        {
            {
                std::lock_guard lock(m);
                ending = true;
            }
            work_given.notify_all();
            threads.clear();
        }
    } ender{m, ending, work_given, threads};
    for (std::size_t k = 1; k < workers.size(); k++) {
        try {
            threads.emplace_back(serve, k);
        } catch (const std::system_error &) {
            break; // no more threads to be had: those started do the work
        }
    }

    // A level too small to share is computed here alone.
    const std::size_t shared_from = detail::least_shared_level;
    uint32_t rows_told = 0;
    std::size_t done_told = 0;
    // Now and then, as one thread tells it: every 4096 formulas and at the end.
    auto tell = [&](uint32_t lowest_pending) {
        std::size_t now = done.load(std::memory_order_relaxed);
        if (now - done_told < 4096 && now != n)
            return;
        done_told = now;
        if (progress)
            progress(done.load(std::memory_order_relaxed), n);
        if (!tell_rows)
            return;
        uint32_t row = lowest_pending == UINT32_MAX ? rows_ : formula_cells_[lowest_pending] / cols_;
        if (row > rows_told)
            rows_final(rows_told = row);
    };
    for (uint32_t l = 0; l < levels && !stop; l++) {
        Level here{level_start[l], level_start[l + 1], 1};
        std::size_t size = here.end - here.first;
        if (size < shared_from || threads.empty()) {
            for (std::size_t i = here.first; i < here.end && !stop; i++)
                compute_one(workers[0], by_level[i]);
            done.fetch_add(size, std::memory_order_relaxed);
            tell(lowest_above[l + 1]);
            continue;
        }
        here.block = std::clamp<std::size_t>(size / (workers.size() * 16), 1, 4096);
        block_done = std::make_unique<std::atomic<bool>[]>(here.blocks());
        {
            std::lock_guard lock(m);
            current = here;
            next_block = 0;
            busy = threads.size();
            generation++;
        }
        work_given.notify_all();
        // This thread takes blocks too, and between its blocks tells how far
        // the rows are final.
        std::size_t final_blocks = 0;
        auto told_so_far = [&] {
            while (final_blocks < here.blocks() &&
                   block_done[final_blocks].load(std::memory_order_acquire))
                final_blocks++;
            tell(final_blocks < here.blocks()
                     ? std::min(by_level[here.first + final_blocks * here.block], lowest_above[l + 1])
                     : lowest_above[l + 1]);
        };
        try {
            for (std::size_t b; !stop.load(std::memory_order_relaxed) &&
                                (b = next_block.fetch_add(1)) < here.blocks();) {
                std::size_t from = here.first + b * here.block;
                std::size_t to = std::min(here.end, from + here.block);
                for (std::size_t i = from; i < to && !stop.load(std::memory_order_relaxed); i++)
                    compute_one(workers[0], by_level[i]);
                done.fetch_add(to - from, std::memory_order_relaxed);
                block_done[b].store(true, std::memory_order_release);
                told_so_far();
            }
        } catch (...) {
            std::lock_guard lock(m);
            if (!failed)
                failed = std::current_exception();
            stop = true;
        }
        std::unique_lock lock(m);
        work_done.wait(lock, [&] { return busy == 0; });
        lock.unlock();
        if (!stop)
            told_so_far();
    }
    if (failed)
        std::rethrow_exception(failed);

    // Past the limit on texts: the formula one thread would have stopped at,
    // found by its order, computing here what the threads left.
    std::size_t stopped_at = n; // in the order
    if (stop) {
        std::size_t sum = 0;
        for (std::size_t k = 0; k < n && stopped_at == n; k++) {
            uint32_t f = order[k];
            if (computed(f) && std::holds_alternative<Empty>(results_[f]))
                compute_one(workers[0], f);
            const auto *text = std::get_if<std::string>(&results_[f]);
            if (text != nullptr && (sum += text->size()) > max_computed_text_bytes)
                stopped_at = k;
        }
    }
    computed_text_bytes_ = text_bytes;

    // The reports, each function's first in one thread's order.
    std::vector<std::pair<std::size_t, std::string>> reports;
    for (Worker &w : workers)
        for (auto &[name, first_report] : w.reports) {
            auto same = std::find_if(reports.begin(), reports.end(), [&](const auto &r) {
                return r.second.substr(0, r.second.find(' ')) == name;
            });
            if (same == reports.end())
                reports.push_back(first_report);
            else if (first_report.first < same->first)
                *same = first_report;
        }
    std::sort(reports.begin(), reports.end());
    for (const auto &[at, message] : reports) {
        if (at > stopped_at)
            break;
        restore.told->insert(message.substr(0, message.find(' ')));
        told_to(message);
    }
    if (stopped_at < n) {
        uint32_t cell = formula_cells_[order[stopped_at]];
        throw ComputeError("the formulas' texts come to more than " +
                           size_text(max_computed_text_bytes) + " in all (at " +
                           column_name(cell % cols_) + std::to_string(cell / cols_ + 1) +
                           "); split the sheet or shorten its texts");
    }
}

} // namespace zanbok
