// Counting UTF-8 text in characters, for the places that messages name and
// for cutting a text between characters, never inside one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zanbok {

// Whether a byte continues a character that began before it.
inline bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters of `text`, each UTF-8 sequence counted once.
inline std::size_t characters_in(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continues_character(c); }));
}

} // namespace zanbok
