// What every writer of a sheet hands its text to, a piece at a time, so that
// no sheet is ever held whole.
#pragma once

#include <functional>
#include <string_view>

namespace zanbok {

using Sink = std::function<void(std::string_view)>;

} // namespace zanbok
