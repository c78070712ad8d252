// How far a sheet being computed is final, handed from the computing thread
// to the one that writes the rows meanwhile.
#include "final_rows.h"

#include <algorithm>

namespace zanbok {

void FinalRows::advance(uint32_t rows)
{
    {
        std::lock_guard lock(mutex_);
        rows_ = std::max(rows_, rows);
    }
    changed_.notify_all();
}

void FinalRows::finish()
{
    {
        std::lock_guard lock(mutex_);
        all_ = true;
    }
    changed_.notify_all();
}

void FinalRows::abandon()
{
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

std::optional<uint32_t> FinalRows::wait_beyond(uint32_t rows)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || all_ || rows_ > rows; });
    if (abandoned_)
        return std::nullopt;
    return all_ ? all_rows : rows_;
}
} // namespace zanbok
