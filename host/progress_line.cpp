// The progress line: "zanbok: computed 5000 of 20000 formula cells (25%)".
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace zanbok {

ProgressLine::ProgressLine()
    : enabled_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now())
{
}

ProgressLine::~ProgressLine()
{
    if (shown_)
        std::fputs("\r\033[K", stderr);
}

void ProgressLine::operator()(std::size_t done, std::size_t total)
{
    auto now = std::chrono::steady_clock::now();
    if (!enabled_ || now - start_ < std::chrono::seconds(1) ||
        (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total))
        return;
    shown_ = true;
    last_ = now;
    std::fprintf(stderr, "\rzanbok: computed %zu of %zu formula cells (%zu%%)", done, total,
                 total ? done * 100 / total : 100);
    std::fflush(stderr);
}

} // namespace zanbok
