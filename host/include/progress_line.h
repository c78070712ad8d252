// The progress line of a long computation on a terminal.
#pragma once

#include <chrono>
#include <cstddef>

namespace zanbok {

// Told how far the work is; shows it on stderr when that is a terminal and
// the work has lasted more than a second, and clears it at the end.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    void operator()(std::size_t done, std::size_t total);

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace zanbok
