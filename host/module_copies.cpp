#include "module_copies.h"

#include "parallel.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace zanbok {
namespace {

// The bytes of address space this process has mapped; 0 when unknown.
std::size_t mapped_bytes()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f == nullptr)
        return 0;
    if (std::fscanf(f, "%lu", &pages) != 1)
        pages = 0;
    std::fclose(f);
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What copies of the module may take of a limit on address space (ulimit
// -v), each with its own C library and stand-ins: an eighth, the rest being
// the sheet's; no bound without a limit.
std::size_t room_for_copies()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur) / 8;
}

// One more copy of the module at `path`, or why there is none.
std::unique_ptr<AddIn> load_copy(const std::string &path, std::string &why_not)
{
    try {
        return std::make_unique<AddIn>(path, AddInOptions{.own_copy = true});
    } catch (const ModuleError &e) {
        why_not = e.what();
    } catch (const std::bad_alloc &) {
        why_not = "out of memory";
    }
    return nullptr;
}

} // namespace

std::size_t compute_threads(std::size_t formulas)
{
    const std::size_t wanted =
        formulas < second_thread_from ? 1 : 2 + (formulas - second_thread_from) / formulas_per_thread;
    return std::min({usable_cpus(), max_compute_threads, wanted});
}

EarlyModule::EarlyModule(const std::string &path, std::size_t copies)
    : path_(path), copies_(room_for_copies() == SIZE_MAX ? std::min(copies, max_compute_threads - 1) : 0)
{
    if (copies_ == 0)
        return;
    try {
        loading_ = thread_elsewhere([this] { load(); });
    } catch (const std::system_error &) {
        copies_ = 0; // no thread to be had: all loads when wanted
    }
}

EarlyModule::~EarlyModule()
{
    if (loading_.joinable())
        loading_.join();
}

void EarlyModule::load()
{
    {
        std::lock_guard lock(mutex_);
        try {
            module_ = std::make_unique<AddIn>(path_);
        } catch (...) {
            failed_ = std::current_exception();
        }
        module_done_ = true;
    }
    module_ready_.notify_all();
    if (failed_)
        return;
    while (loaded_.copies.size() < copies_) {
        std::unique_ptr<AddIn> copy = load_copy(path_, loaded_.stopped);
        if (!copy)
            return;
        loaded_.copies.push_back(std::move(copy));
    }
}

AddIn &EarlyModule::module()
{
    if (copies_ == 0) { // nothing loads ahead
        if (!module_)
            module_ = std::make_unique<AddIn>(path_);
        return *module_;
    }
    std::unique_lock lock(mutex_);
    module_ready_.wait(lock, [this] { return module_done_; });
    if (failed_)
        std::rethrow_exception(failed_);
    return *module_;
}

EarlyModule::Loaded EarlyModule::take_copies()
{
    if (loading_.joinable())
        loading_.join();
    return std::move(loaded_);
}

ModuleCopies::ModuleCopies(AddIn &first, const std::string &path, std::size_t wanted,
                           const std::function<void(const std::string &)> &tell,
                           EarlyModule::Loaded early)
{
    pointers_.push_back(&first);
    wanted = std::clamp<std::size_t>(wanted, 1, max_compute_threads);
    for (auto &copy : early.copies) {
        own_.push_back(std::move(copy));
        if (pointers_.size() < wanted)
            pointers_.push_back(own_.back().get());
    }
    const std::size_t room = room_for_copies();
    std::size_t taken = 0, each = 0; // of the address space: by all copies, by the last
    auto told = [&](const std::string &why) {
        if (tell)
            tell((pointers_.size() == 1 ? std::string("the module cannot be loaded more than once")
                                        : std::to_string(pointers_.size()) +
                                              " copies of the module load, not " +
                                              std::to_string(wanted)) +
                 " (" + why + "); computing on " + std::to_string(pointers_.size()) +
                 (pointers_.size() == 1 ? " thread" : " threads"));
    };
    if (pointers_.size() < wanted && !early.stopped.empty()) {
        told(early.stopped); // as the loading ahead stopped, so would this
        return;
    }
    while (pointers_.size() < wanted) {
        if (room != SIZE_MAX && taken + each > room) {
            told("no more fit in an eighth of the limit on address space");
            break;
        }
        std::size_t before = room == SIZE_MAX ? 0 : mapped_bytes();
        std::string why_not;
        std::unique_ptr<AddIn> copy = load_copy(path, why_not);
        if (!copy) {
            told(why_not);
            break;
        }
        own_.push_back(std::move(copy));
        pointers_.push_back(own_.back().get());
        if (room != SIZE_MAX) {
            each = std::max(each, mapped_bytes() - std::min(before, mapped_bytes()));
            taken += each;
        }
    }
}

} // namespace zanbok
