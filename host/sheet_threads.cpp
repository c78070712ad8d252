// A sheet computed on several threads, each calling a copy of the module of
// its own. The formulas, in the order one thread computes them in, are cut
// into blocks that the threads take in turn; a formula that reads a formula
// cell before it in that order waits until that cell is computed, and one
// after it reads as empty, as on one thread. So the values are one thread's
// whatever the sheet, and a sheet whose formulas read only other rows' or
// columns' data (the usual one) computes without waiting. What one thread
// would tell (a limit's message, reports of bad result texts) is told as it
// would, in its order.
#include "sheet.h"

#include "errors.h"
#include "parallel.h"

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

// A formula given up because the work stopped while it waited for a cell.
struct Abandoned {};

const Value no_value{};

} // namespace

// What the threads of one computation share: the order, which formulas are
// final, the blocks of the order and who took them, the texts' total, and
// each thread's copy of the module.
struct Sheet::Parallel {
    // One thread's copy of the module and its working space, and the cells
    // as its formulas read them.
    struct Worker final : CellReader {
        const Sheet *sheet = nullptr;
        AddIn *addin = nullptr;
        EvalScratch scratch;
        uint32_t formula = 0, at = 0; // the formula being computed, and its place
        std::size_t text_bytes = 0;   // computed here and not yet added to the total
        // The work stopped while the formula waited for a cell: its value is
        // not taken. Told by a flag, as the wait may be inside a call of the
        // module, whose frames an exception must not cross.
        mutable bool abandoned = false;
        const std::atomic<bool> *done = nullptr, *stop = nullptr;
        const std::vector<uint32_t> *position = nullptr;
        // Per function, the first bad result text this copy met in the order
        // one thread computes in: its place there and the message.
        std::map<std::string, std::pair<std::size_t, std::string>> reports;

        const Value &value_at(uint32_t row, uint32_t col) const override;
    };
    // Told once a function, as one thread tells it, on every copy from now on.
    struct Restore {
        std::span<AddIn *const> copies;
        const AddIn::Reporter &told_to;
        std::shared_ptr<std::set<std::string>> told = std::make_shared<std::set<std::string>>();
        ~Restore();
    };

    Parallel(Sheet &sheet, std::span<AddIn *const> copies, const Progress &progress,
             const RowsFinal &rows_final);
    uint32_t place(uint32_t f) const { return position.empty() ? f : position[f]; }
    bool computed(uint32_t f) const
    {
        return !cyclic[f] && sheet.formulas_[f].end > sheet.formulas_[f].begin;
    }
    void add_texts(Worker &w);
    void compute_one(Worker &w, uint32_t f);
    template <typename Between> void take_blocks(Worker &w, Between &&between);
    void tell();
    void run_threads();
    std::size_t finish_past_limit();
    void tell_reports(std::size_t stopped_at);

    Sheet &sheet;
    const Progress &progress;
    const RowsFinal &rows_final;
    std::vector<bool> cyclic;
    const FormulaOrder order;
    const std::size_t n;
    bool tell_rows = false;
    // Where each formula comes in the order, unless it is the cells' own.
    std::vector<uint32_t> position;
    // Per formula: its value is final. Those not computed are so at once.
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<bool> stop = false; // past the limit on texts, or a thread failed
    std::vector<Worker> workers;
    const AddIn::Reporter told_to;
    Restore restore;
    // The texts' total, added to by each thread a mebibyte at a time, so that
    // the threads seldom write to it and go little past the limit.
    std::atomic<std::size_t> text_bytes = 0, finished = 0;
    // Blocks of the order, taken in turn; a block's formulas in order.
    std::size_t block = 1, blocks = 0;
    std::atomic<std::size_t> next_block = 0;
    std::unique_ptr<std::atomic<bool>[]> block_done;
    std::mutex failure;
    std::exception_ptr failed;
    // How far tell() has told the progress and the final rows.
    std::size_t final_blocks = 0, finished_told = 0;
    uint32_t rows_told = 0;
};

const Value &Sheet::Parallel::Worker::value_at(uint32_t row, uint32_t col) const
{
    if (row >= sheet->rows_ || col >= sheet->cols_)
        return no_value;
    int32_t slot = sheet->slot_[sheet->at(row, col)];
    if (slot < 0)
        return slot == empty_cell ? no_value : sheet->literals_[-2 - slot];
    auto g = static_cast<uint32_t>(slot);
    if ((position->empty() ? g : (*position)[g]) >= at)
        return no_value; // not computed yet on one thread either
    for (unsigned spins = 0; !done[g].load(std::memory_order_acquire); spins++) {
        if (stop->load(std::memory_order_relaxed)) {
            abandoned = true;
            return no_value;
        }
        if (spins >= 64)
            std::this_thread::yield();
    }
    return sheet->results_[g];
}

Sheet::Parallel::Restore::~Restore()
{
    if (!told_to)
        return;
    for (AddIn *addin : copies)
        addin->set_reporter([told = told, to = told_to](const std::string &message) {
            if (told->insert(message.substr(0, message.find(' '))).second)
                to(message);
        });
}

Sheet::Parallel::Parallel(Sheet &sheet, std::span<AddIn *const> copies, const Progress &progress,
                          const RowsFinal &rows_final)
    : sheet(sheet), progress(progress), rows_final(rows_final),
      order(sheet.prepare(*copies.front(), cyclic)), n(order.size()),
      done(new std::atomic<bool>[n]), workers(copies.size()), told_to(copies.front()->reporter()),
      restore{copies, told_to}
{
    const bool in_cells_order = order.in_cells_order();
    tell_rows = rows_final && in_cells_order;
    if (!in_cells_order) {
        position.resize(n);
        for (std::size_t k = 0; k < n; k++)
            position[order[k]] = static_cast<uint32_t>(k);
    }
    fill_in_parts(n, n * sizeof(Value), [this](std::size_t first, std::size_t last) {
        for (std::size_t f = first; f < last; f++) {
            if (cyclic[f])
                this->sheet.results_[f] = Error{ErrorKind::Circ};
            done[f].store(!computed(static_cast<uint32_t>(f)), std::memory_order_relaxed);
        }
    });
    for (std::size_t k = 0; k < copies.size(); k++) {
        Worker &w = workers[k];
        w.sheet = &sheet;
        w.addin = copies[k];
        w.done = done.get();
        w.stop = &stop;
        w.position = &position;
        if (!told_to)
            continue;
        w.addin->set_reporter(
            [&w](const std::string &message) {
                std::string name = message.substr(0, message.find(' '));
                auto [it, fresh] = w.reports.try_emplace(name, w.at, message);
                if (!fresh && w.at < it->second.first)
                    it->second = {w.at, message};
            },
            true);
    }
    block = std::clamp<std::size_t>(n / (workers.size() * 16), 1, 4096);
    blocks = (n + block - 1) / block;
    block_done.reset(new std::atomic<bool>[blocks]);
    for (std::size_t b = 0; b < blocks; b++)
        block_done[b].store(false, std::memory_order_relaxed);
}

void Sheet::Parallel::add_texts(Worker &w)
{
    if (text_bytes.fetch_add(w.text_bytes, std::memory_order_relaxed) + w.text_bytes >
        max_computed_text_bytes)
        stop = true;
    w.text_bytes = 0;
}

void Sheet::Parallel::compute_one(Worker &w, uint32_t f)
{
    uint32_t cell = sheet.formula_cells_[f];
    w.formula = f;
    w.at = place(f);
    w.abandoned = false;
    Value value = evaluate(sheet.program_of(f), sheet.formulas_[f], *w.addin, w, w.scratch,
                           {cell / sheet.cols_, cell % sheet.cols_});
    if (w.abandoned)
        throw Abandoned{};
    sheet.results_[f] = std::move(value);
    done[f].store(true, std::memory_order_release);
    if (const auto *text = std::get_if<std::string>(&sheet.results_[f]))
        if ((w.text_bytes += text->size()) >= (std::size_t{1} << 20))
            add_texts(w);
}

// Takes blocks until none is left or the work stops; `between` runs after each.
template <typename Between> void Sheet::Parallel::take_blocks(Worker &w, Between &&between)
{
    try {
        for (std::size_t b; !stop.load(std::memory_order_relaxed) &&
                            (b = next_block.fetch_add(1)) < blocks;) {
            std::size_t from = b * block, to = std::min(n, from + block);
            for (std::size_t k = from; k < to && !stop.load(std::memory_order_relaxed); k++)
                if (uint32_t f = order[k]; computed(f))
                    compute_one(w, f);
            finished.fetch_add(to - from, std::memory_order_relaxed);
            block_done[b].store(true, std::memory_order_release);
            between();
        }
        add_texts(w);
    } catch (const Abandoned &) {
    } catch (...) {
        std::lock_guard lock(failure);
        if (!failed)
            failed = std::current_exception();
        stop = true;
    }
}

// Tells the progress, and how far the rows are final, now and then as one
// thread does: every 4096 formulas and at the end.
void Sheet::Parallel::tell()
{
    while (final_blocks < blocks && block_done[final_blocks].load(std::memory_order_acquire))
        final_blocks++;
    std::size_t now = final_blocks == blocks ? n : finished.load(std::memory_order_relaxed);
    if (now - finished_told < 4096 && now != n)
        return;
    finished_told = now;
    if (progress)
        progress(now, n);
    if (!tell_rows)
        return;
    uint32_t row = final_blocks == blocks ? sheet.rows_
                                          : sheet.formula_cells_[final_blocks * block] / sheet.cols_;
    if (row > rows_told)
        rows_final(rows_told = row);
}

// The work on one thread per copy, this one telling the progress; then what
// a thread that stopped had not added to the texts' total.
void Sheet::Parallel::run_threads()
{
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < workers.size(); k++) {
            try {
                threads.push_back(thread_elsewhere<std::jthread>(
                    [this, k] { take_blocks(workers[k], [] {}); }));
            } catch (const std::system_error &) {
                break; // no more threads to be had: those started do the work
            }
        }
        take_blocks(workers[0], [this] { tell(); });
    } // joins the threads
    for (Worker &w : workers)
        add_texts(w);
}

// Past the limit on texts: the place in the order of the formula one thread
// would have stopped at, found by its order, computing here what the threads
// left; n when the texts are within it.
std::size_t Sheet::Parallel::finish_past_limit()
{
    std::size_t stopped_at = n;
    if (!stop)
        return stopped_at;
    stop = false;
    std::size_t sum = 0;
    for (std::size_t k = 0; k < n && stopped_at == n; k++) {
        uint32_t f = order[k];
        if (!done[f].load(std::memory_order_relaxed)) {
            compute_one(workers[0], f);
            add_texts(workers[0]);
        }
        const auto *text = std::get_if<std::string>(&sheet.results_[f]);
        if (text != nullptr && (sum += text->size()) > max_computed_text_bytes)
            stopped_at = k;
    }
    return stopped_at;
}

// The reports, each function's first in one thread's order, up to where it
// would have stopped.
void Sheet::Parallel::tell_reports(std::size_t stopped_at)
{
    std::vector<std::pair<std::size_t, std::string>> reports;
    for (Worker &w : workers)
        for (auto &[name, first_report] : w.reports) {
            // name by an init-capture: clang before 16 takes no structured binding in a lambda
            auto same = std::find_if(reports.begin(), reports.end(), [&name = name](const auto &r) {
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
}

void Sheet::compute(std::span<AddIn *const> copies, const Progress &progress,
                    const RowsFinal &rows_final)
{
    if (copies.size() <= 1) {
        compute(*copies.front(), progress, rows_final);
        return;
    }
    Parallel run(*this, copies, progress, rows_final);
    run.run_threads();
    if (run.failed)
        std::rethrow_exception(run.failed);
    if (!run.stop)
        run.tell();
    const std::size_t stopped_at = run.finish_past_limit();
    computed_text_bytes_ = run.text_bytes;
    run.tell_reports(stopped_at);
    if (stopped_at < run.n) {
        uint32_t cell = formula_cells_[run.order[stopped_at]];
        throw ComputeError("the formulas' texts come to more than " +
                           size_text(max_computed_text_bytes) + " in all (at " +
                           column_name(cell % cols_) + std::to_string(cell / cols_ + 1) +
                           "); split the sheet or shorten its texts");
    }
}

} // namespace zanbok
