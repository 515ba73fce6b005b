// UTF-8 as the token takes it and as subject escapes carry it: every 16-bit unit on its own.
#pragma once

#include <string>
#include <string_view>

namespace certdesk {

// Appends the UTF-8 of one code point (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

// Every 16-bit unit on its own (a surrogate becomes three bytes).
std::string EncodeUtf8(std::u16string_view text);
// The lenient decoder of subject escapes: bit 5 of a lead byte decides between one and two
// continuation bytes; any missing or malformed continuation gives an empty result.
std::u16string DecodeUtf8(std::string_view bytes);
// DecodeUtf8, then Windows-1251 ("?" for what the code page lacks); invalid input gives "".
std::string Utf8ToAnsiText(std::string_view bytes);

}  // namespace certdesk
