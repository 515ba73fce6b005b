// Blanks and control characters off the ends of a text, and left padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace certdesk {

// The text without its leading and trailing blanks and control characters: every character whose
// code is 32 or less.
std::string TrimBlanks(std::string_view text);
std::u16string TrimBlanks(std::u16string_view text);
// The same as a view into the text.
std::string_view TrimmedView(std::string_view text);
// Nothing but blanks and control characters, or empty.
bool IsBlank(std::string_view text);

// Trims, then prepends fill until the text is width long.
std::string PadLeft(std::string_view text, std::size_t width, char fill);

}  // namespace certdesk
