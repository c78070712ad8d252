// The nearest of some known names to a mistyped one, for messages such as
// "no command 'clac'; did you mean calc?".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zanbok {

// The candidate closest to `word` by edits of one character (in any case),
// when it is within two edits and closer than half the word; nothing
// otherwise.
std::optional<std::string> closest_name(std::string_view word,
                                        std::span<const std::string_view> candidates);

} // namespace zanbok
