/*
 * Reads values out of subject strings of the form "KEY=value,KEY=value" and turns "\xHH" byte
 * escapes in them into Windows-1251 text. GetDNValue finds the key and cuts out its value, then
 * hands that value to DecodeHexEscapes.
 */
#include "certdesk/subject_string.h"

#include "certdesk/utf8.h"

namespace certdesk {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string DecodeEscapedRun(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Needs at least one character after "\x"; a "\x" at the very end is copied as plain text.
        if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'x') {
            const std::string_view digits = text.substr(i + 2, 2);
            int value = 0;
            bool hex = true;
            for (char c : digits) {
                const int d = HexDigit(c);
                hex = hex && d >= 0;
                value = value * 16 + d;
            }
            // Only valid, non-zero escapes add a byte; "\x00" is consumed and dropped.
            if (hex && value > 0)
                bytes += static_cast<char>(value);
            i += 2 + digits.size();
        } else {
            bytes += text[i++];
        }
    }
    // The whole run from the first escape goes through Utf8ToAnsiText, so invalid UTF-8 anywhere
    // in it empties the run.
    return Utf8ToAnsiText(bytes);
}

}  // namespace

std::string DecodeHexEscapes(std::string_view text) {
    const std::size_t first = text.find("\\x");
    if (first == std::string_view::npos)
        return std::string(text);
    // Text before the first escape is kept as it is: "ab\x41c" gives "ab" followed by "Ac".
    return std::string(text.substr(0, first)) + DecodeEscapedRun(text.substr(first));
}

std::string GetDNValue(std::string_view subject, std::string_view name) {
    std::string_view rest = subject;
    while (!rest.empty()) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos)
            return {};
        std::string_view key = rest.substr(0, equals);
        // The key is the text after the last comma before "=", so earlier values can contain
        // commas.
        if (const std::size_t comma = key.rfind(','); comma != std::string_view::npos)
            key.remove_prefix(comma + 1);
        rest.remove_prefix(equals + 1);
        if (key != name)
            continue;
        std::string_view value = rest;
        // An unstructuredName value, named by its label or by its OID, ends at its first comma
        // instead.
        if (name == "unstructuredName" || name == "1.2.840.113549.1.9.2") {
            value = rest.substr(0, rest.find(','));
        } else if (const std::size_t next = rest.find('='); next != std::string_view::npos) {
            // Up to the "," that precedes the next key; no "," at all leaves nothing.
            const std::size_t comma = rest.substr(0, next).rfind(',');
            // For "CN=Ivan,O=Org,L=City" and key O, rest is "Org,L=City"; the next "=" is at 5 and
            // the comma before it at 3, so the value is "Org". The last key, L, takes all of
            // "City".
            value = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
        }
        return DecodeHexEscapes(value);
    }
    return {};
}

}  // namespace certdesk
