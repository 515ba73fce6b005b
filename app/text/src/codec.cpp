/*
 * Converts between Windows-1251 bytes, UTF-16 and UTF-8. Bytes below 0x80 map to themselves,
 * 0x80..0xBF go through a 64-entry table, and 0xC0..0xFF map to the run of code points that starts
 * at U+0410. The reverse lookup uses the same three rules and searches the table linearly. Every
 * character without a byte becomes "?", so the byte-to-Unicode direction never fails and the other
 * direction never throws.
 */
#include "certdesk/codec.h"

#include "certdesk/utf8.h"

#include <array>
#include <cstdint>

namespace certdesk {
namespace {

// Windows-1251 bytes 0x80..0xBF. 0x98 has no character; it maps to U+0098 and back, as the
// platform's own conversion does, so every byte survives a round trip.
constexpr std::array<char16_t, 64> kUpperTable = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Example: byte 0xC5 is past the table, so it becomes 0x0410 + (0xC5 - 0xC0) = U+0415.
char16_t WideFromByte(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte < 0xC0)
        return kUpperTable[byte - 0x80];
    return static_cast<char16_t>(0x0410 + (byte - 0xC0));
}

// The single fallback point: any code point AnsiFromCodePoint rejects becomes "?".
char ByteFromWide(char32_t unit) {
    return AnsiFromCodePoint(unit).value_or('?');
}

}  // namespace

// Each byte gives exactly one UTF-16 unit, so the output is as long as the input.
std::u16string Utf16FromAnsi(std::string_view ansi) {
    std::u16string out;
    out.reserve(ansi.size());
    for (char c : ansi)
        out += WideFromByte(static_cast<unsigned char>(c));
    return out;
}

std::string AnsiFromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        // A lone surrogate is not skipped over; like the high half of a pair, it reaches
        // ByteFromWide, finds no byte and gives one "?".
        const char16_t unit = utf16[i];
        // A surrogate pair is one character the code page lacks: one "?".
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
            ++i;
        out += ByteFromWide(unit);
    }
    return out;
}

// The inverse of WideFromByte. Example: U+0415 gives 0xC0 + 5 = 0xC5. A code point from 0x80 up
// that is neither in the run nor in the table gives nothing.
std::optional<char> AnsiFromCodePoint(char32_t codePoint) {
    if (codePoint < 0x80)
        return static_cast<char>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<char>(0xC0 + (codePoint - 0x0410));
    for (std::size_t i = 0; i < kUpperTable.size(); ++i)
        if (kUpperTable[i] == codePoint)
            return static_cast<char>(0x80 + i);
    return std::nullopt;
}

// Lead bytes 0x80..0xC1 and 0xF5..0xFF fall through every branch and leave length 0. 0xC0 and 0xC1
// could only start overlong two-byte forms, so the two-byte case needs no overlong check later.
Utf8Character DecodeUtf8Character(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    }
    // A sequence cut off by the end of the text counts as malformed, not as a short character.
    if (length == 0 || length > utf8.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(utf8[k]);
        if ((c & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (c & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // The F4 lead still allows values up to 0x13FFFF (F4 90 80 80 onward), so they are refused
    // here.
    if (overlong || surrogate || cp > 0x10FFFF)
        return {};
    return {cp, length};
}

std::string AnsiFromUtf8(std::string_view utf8) {
    // Every character the code page lacks, and every malformed sequence, is "?".
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character c = DecodeUtf8Character(utf8);
        // Skipping a single byte resynchronises on the next one. Each bad byte gives its own "?",
        // so a lone "\xD0" followed by "A" gives "?A".
        if (c.length == 0) {
            out += '?';
            utf8.remove_prefix(1);
            continue;
        }
        out += ByteFromWide(c.codePoint);
        utf8.remove_prefix(c.length);
    }
    return out;
}

std::string Utf8FromAnsi(std::string_view ansi) {
    std::string out;
    // The reservation is only a hint: units from U+0800 up, such as the ones the table holds above
    // that, take three bytes.
    out.reserve(ansi.size() * 2);
    for (char c : ansi)
        AppendUtf8(out, WideFromByte(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace certdesk
