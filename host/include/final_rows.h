// How far a sheet that is being computed on one thread is final, for the
// thread that writes it meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zanbok {

class FinalRows {
public:
    static constexpr uint32_t all_rows = UINT32_MAX;

    void advance(uint32_t rows); // the first `rows` rows are final
    void finish();               // every row is
    void abandon();              // the computation failed: stop writing
    // Waits until more than `rows` rows are final, or all are, or the
    // computation failed; returns how many are final (all_rows for all)
    // or nothing for a failure.
    std::optional<uint32_t> wait_beyond(uint32_t rows);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t rows_ = 0;
    bool all_ = false, abandoned_ = false;
};

} // namespace zanbok
