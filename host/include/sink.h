// What every writer of a sheet hands its text to, a piece at a time, so that
// no sheet is ever held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zanbok {

using Sink = std::function<void(std::string_view)>;

// Where a sink takes pieces at once, each at its place, on any thread (a
// file: see OutputFile::begin_placed): begin() at where the sink has
// reached, write_at() a piece at an offset from there, end() once all
// pieces, `bytes` in all, are written, the sink going on after them.
struct PlacedSink {
    std::function<void()> begin;
    std::function<void(std::size_t offset, std::string_view text)> write_at;
    std::function<void(std::size_t bytes)> end;
};

} // namespace zanbok
