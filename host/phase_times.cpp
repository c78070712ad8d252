// The phases' times of a calc run (see phase_times.h).
#include "phase_times.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

namespace zanbok {
namespace {

using Clock = std::chrono::steady_clock;

struct Phases {
    bool kept = false;
    Clock::time_point start;
    std::vector<std::pair<const char *, Clock::time_point>> ends;
};

Phases &phases()
{
    static Phases all;
    return all;
}

std::string milliseconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

} // namespace

void keep_phase_times()
{
    Phases &p = phases();
    p.kept = true;
    p.start = Clock::now();
    p.ends.clear();
}

void phase_done(const char *name)
{
    Phases &p = phases();
    if (p.kept)
        p.ends.emplace_back(name, Clock::now());
}

std::string phase_times()
{
    const Phases &p = phases();
    std::string out;
    Clock::time_point last = p.start;
    for (const auto &[name, end] : p.ends) {
        out += (out.empty() ? "" : ", ") + std::string(name) + " " + milliseconds(end - last);
        last = end;
    }
    if (!out.empty())
        out += "; " + milliseconds(last - p.start) + " in all";
    return out;
}

} // namespace zanbok
