// Sizes of memory as the command line gives them: 512M, 4G, 1048576.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zanbok {

// Digits, then a unit of 1024s if any (K, M, G, T, P, E, each also written
// KB, KiB or Ki; B for bytes), in any case, spaces around them allowed. A
// size of 0 leaves no memory and is refused. Nothing when `text` is no size
// of memory, with `why` saying so in words that quote it.
std::optional<std::size_t> parse_byte_size(std::string_view text, std::string &why);

} // namespace zanbok
