// UTF-8 text: checking it, counting it in characters for the places that
// messages name, and cutting it between characters, never inside one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// The length of the well-formed UTF-8 sequence that starts at `text[i]`, or 0
// where none does: a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF or a sequence cut short.
inline std::size_t sequence_length(std::string_view text, std::size_t i)
{
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return 1;
    std::size_t extra = 0;
    uint32_t least = 0;
    if ((c & 0xE0) == 0xC0)
        extra = 1, least = 0x80;
    else if ((c & 0xF0) == 0xE0)
        extra = 2, least = 0x800;
    else if ((c & 0xF8) == 0xF0)
        extra = 3, least = 0x10000;
    else
        return 0;
    if (text.size() - i <= extra)
        return 0;
    uint32_t code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; k++) {
        if (!continues_character(text[i + k]))
            return 0;
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return extra + 1;
}

// The bytes of the longest well-formed UTF-8 start of `text`: its whole size
// when all of it is. (The CSV reader has a faster scan of its own for whole
// files, built on sequence_length.)
inline std::size_t valid_utf8_prefix(std::string_view text)
{
    std::size_t i = 0;
    // Runs of ASCII, the usual text, eight bytes at a time: a byte below 0x80
    // is a character of its own.
    for (uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < text.size()) {
        std::size_t n = sequence_length(text, i);
        if (n == 0)
            break;
        i += n;
    }
    return i;
}

inline bool is_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// `text` cut with "..." past `most` bytes, at the start of a character.
inline std::string shortened(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    std::size_t cut = most;
    while (cut > 0 && continues_character(text[cut]))
        cut--;
    return std::string(text.substr(0, cut)) + "...";
}

} // namespace zanbok
