/*
 * Trims and pads text, counting as blank every code unit up to the space, control characters
 * included.
 */
#include "certdesk/trim.h"

#include <type_traits>

namespace certdesk {

template <class Char>
std::basic_string_view<Char> Trimmed(std::basic_string_view<Char> text) {
    const auto blank = [](Char c) {
        // The cast to unsigned keeps bytes from 0x80 up, such as 0xA0, from counting as blank
        // where char is signed.
        return static_cast<std::make_unsigned_t<Char>>(c) <= static_cast<unsigned>(' ');
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimmedView(std::string_view text) {
    return Trimmed(text);
}

std::string TrimBlanks(std::string_view text) {
    return std::string(Trimmed(text));
}

std::u16string TrimBlanks(std::u16string_view text) {
    return std::u16string(Trimmed(text));
}

bool IsBlank(std::string_view text) {
    return Trimmed(text).empty();
}

std::string PadLeft(std::string_view text, std::size_t width, char fill) {
    // Trims before padding; text already at or past width is returned whole, never cut.
    text = Trimmed(text);
    std::string out;
    if (text.size() < width)
        out.assign(width - text.size(), fill);
    out += text;
    return out;
}

}  // namespace certdesk
