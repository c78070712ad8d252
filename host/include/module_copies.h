// Copies of the module for computing a sheet on several threads: the module
// expects one call at a time and shares its result texts among the callers of
// one loaded copy, so each thread calls a copy of its own, loaded in a
// link-map namespace of its own with its own QPW stand-in.
#pragma once

#include "addin/calls.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zanbok {

// The most threads a sheet is computed on: glibc makes at most 16 link-map
// namespaces, the process's own among them.
constexpr std::size_t max_compute_threads = 15;

// The threads worth computing `formulas` formulas on, loading a copy of the
// module each: one a CPU this process may use, up to max_compute_threads; a
// second from second_thread_from formulas, then one more for each
// formulas_per_thread beyond.
constexpr std::size_t second_thread_from = 65536, formulas_per_thread = 196608;
std::size_t compute_threads(std::size_t formulas);

// The module and copies of it for the threads, loaded ahead on a thread of
// their own while the command splits its sheet into cells: loading a copy
// takes a millisecond, and the loader loads one module at a time. The module
// itself loads first, as it would without copies (a module may load only
// once).
class EarlyModule {
public:
    // Starts loading the module at `path` and then `copies` copies of it;
    // with no copies, or under a limit on address space (which the copies
    // are measured against one by one as they load), nothing loads ahead.
    EarlyModule(const std::string &path, std::size_t copies);
    EarlyModule(const EarlyModule &) = delete;
    EarlyModule &operator=(const EarlyModule &) = delete;
    ~EarlyModule();

    // The module, once loaded (here, if nothing loads ahead); what loading
    // it threw, thrown here.
    AddIn &module();
    struct Loaded {
        std::vector<std::unique_ptr<AddIn>> copies;
        std::string stopped; // why no more loaded, when fewer than asked did
    };
    // The copies, once all have loaded; once.
    Loaded take_copies();

private:
    void load();
    const std::string path_;
    std::size_t copies_;
    std::unique_ptr<AddIn> module_;
    std::exception_ptr failed_;
    Loaded loaded_;
    std::mutex mutex_;
    std::condition_variable module_ready_;
    bool module_done_ = false;
    std::thread loading_;
};

class ModuleCopies {
public:
    // `first` is the host's own AddIn, the copy of the first thread; up to
    // `wanted` - 1 more copies of the module at `path` are loaded, each with
    // the options given, as many as the system loads, those of `early` first
    // (any beyond the wanted stay loaded, unused). `tell` hears, when fewer
    // than wanted load, how many and why.
    ModuleCopies(AddIn &first, const std::string &path, std::size_t wanted,
                 const std::function<void(const std::string &)> &tell = {},
                 EarlyModule::Loaded early = {});
    ModuleCopies(const ModuleCopies &) = delete;
    ModuleCopies &operator=(const ModuleCopies &) = delete;

    // The copies, the first AddIn first: one a thread.
    std::span<AddIn *const> all() const { return pointers_; }

private:
    std::vector<std::unique_ptr<AddIn>> own_;
    std::vector<AddIn *> pointers_;
};

} // namespace zanbok
