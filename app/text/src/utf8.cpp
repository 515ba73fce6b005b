/*
 * Converts between UTF-16 and UTF-8 one code unit at a time, without pairing surrogates. Decoded
 * text can then be passed on to the ANSI code page.
 */
#include "certdesk/utf8.h"

#include "certdesk/codec.h"

namespace certdesk {

// Picks the length by value range; e.g. U+20AC gives 0xE2, 0x82, 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Each unit is encoded alone, so a surrogate pair becomes two three-byte sequences.
    for (const char16_t u : text)
        AppendUtf8(out, u);
    return out;
}

std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto continuation = [&](std::size_t i, unsigned& value) {
        if (i >= bytes.size())
            return false;
        value = static_cast<unsigned char>(bytes[i]);
        return (value & 0xC0) == 0x80;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        unsigned c1 = 0, c2 = 0;
        // Bit 5 of the lead byte picks the length: set means two continuation bytes, clear means
        // one. So F0 9F 98 decodes as (0x30<<12 | 0x1F<<6 | 0x18) & 0xFFFF = 0x07D8, and a stray
        // 0x80 is read as a two-byte lead.
        if (lead & 0x20) {
            if (!continuation(i + 1, c1) || !continuation(i + 2, c2))
                return {};
            out += static_cast<char16_t>(((lead & 0x3F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F)) &
                                         0xFFFF);
            i += 3;
        } else {
            if (!continuation(i + 1, c1))
                return {};
            out += static_cast<char16_t>((lead & 0x3F) << 6 | (c1 & 0x3F));
            i += 2;
        }
    }
    return out;
}

std::string Utf8ToAnsiText(std::string_view bytes) {
    // Invalid UTF-8 therefore gives empty text.
    return AnsiFromUtf16(DecodeUtf8(bytes));
}

}  // namespace certdesk
