// Windows-1251, the program's text, and its conversions to the platform's encodings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace certdesk {

// UTF-16 of Windows-1251 text, and back; a character the code page lacks becomes "?".
std::u16string Utf16FromAnsi(std::string_view ansi);
std::string AnsiFromUtf16(std::u16string_view utf16);

// The same through UTF-8, for literals, files and tools.
std::string AnsiFromUtf8(std::string_view utf8);
std::string Utf8FromAnsi(std::string_view ansi);

// The first character of strict UTF-8 text: its code point and the bytes it takes, or a length
// of 0 for a malformed, overlong or surrogate sequence (and for empty text).
struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};
Utf8Character DecodeUtf8Character(std::string_view utf8);

// The Windows-1251 byte of a character, or nothing when the code page lacks it.
std::optional<char> AnsiFromCodePoint(char32_t codePoint);

// The program's text for a UTF-8 literal of the sources: Ansi("Ошибка").
inline std::string Ansi(std::string_view utf8Literal) {
    return AnsiFromUtf8(utf8Literal);
}

}  // namespace certdesk
