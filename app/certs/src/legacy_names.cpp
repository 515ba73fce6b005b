/*
 * Rewrites a DER certificate so that issuer and subject values in string types OpenSSL refuses
 * become UTF8Strings, which lets DecodeCertificate read it on a second try. Read splits one
 * element off the front of a view, Children splits a whole content into elements, and Encode
 * rebuilds an element with minimal length bytes. The rewrite walks from the certificate down
 * through TBS, names, RDN sets and attributes, copying every other element byte for byte; only the
 * headers around changed names are re-encoded.
 */
#include "legacy_names.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/utf8.h"

namespace certdesk::detail {
namespace {

// One DER element: its tag (low tag numbers only, as certificates use) and content.
struct Element {
    // The identifier byte exactly as read, class and constructed bits included, so that Encode can
    // write it back unchanged.
    unsigned char tag = 0;
    std::string_view content;
    // Header and content together, used to copy an element unchanged.
    std::string_view whole;
};

std::optional<Element> Read(std::string_view& in) {
    // Tag numbers of 31 and above (low five bits all set) are refused, as is input shorter than a
    // tag byte plus a length byte.
    if (in.size() < 2 || (static_cast<unsigned char>(in[0]) & 0x1F) == 0x1F)
        return std::nullopt;
    const auto tag = static_cast<unsigned char>(in[0]);
    std::size_t length = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        // Accepts one to four length bytes; 0x80, the indefinite form, has none and is refused.
        if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += bytes;
    }
    // The size check above keeps header within the input, so this subtraction cannot wrap.
    if (in.size() - header < length)
        return std::nullopt;
    Element element{tag, in.substr(header, length), in.substr(0, header + length)};
    // Advancing the caller's view is how Children steps through a sequence.
    in.remove_prefix(header + length);
    return element;
}

std::optional<std::vector<Element>> Children(std::string_view content) {
    std::vector<Element> children;
    while (!content.empty()) {
        std::optional<Element> child = Read(content);
        if (!child)
            return std::nullopt;
        children.push_back(*child);
    }
    return children;
}

std::string Encode(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else {
        std::string bytes;
        // Big-endian with no leading zero byte: 300 gives 0x01 0x2C and the prefix 0x82.
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            bytes.insert(bytes.begin(), static_cast<char>(rest & 0xFF));
        out += static_cast<char>(0x80 | bytes.size());
        out += bytes;
    }
    out += content;
    return out;
}

// UTF-8 as it is; anything else byte by byte, each byte its own character.
std::string Utf8OrBytes(std::string_view content) {
    if (IsUtf8(content))
        return std::string(content);
    std::string out;
    for (const char byte : content)
        AppendUtf8(out, static_cast<unsigned char>(byte));
    return out;
}

// Malformed UTF-8 with "?" for each byte that is no part of a character.
std::string Utf8Replacing(std::string_view content) {
    std::string out;
    while (!content.empty()) {
        const Utf8Character c = DecodeUtf8Character(content);
        if (c.length == 0) {
            out += '?';
            content.remove_prefix(1);
        } else {
            out += content.substr(0, c.length);
            content.remove_prefix(c.length);
        }
    }
    return out;
}

// Big-endian units of `width` bytes; a unit that is no character, or a stray byte, is "?".
std::string FromUnits(std::string_view content, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < content.size(); i += width) {
        if (i + width > content.size()) {
            out += '?';
            break;
        }
        char32_t unit = 0;
        for (std::size_t k = 0; k < width; ++k)
            unit = (unit << 8) | static_cast<unsigned char>(content[i + k]);
        // Values above U+10FFFF and surrogate halves are not characters.
        if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF))
            out += '?';
        else
            AppendUtf8(out, unit);
    }
    return out;
}

constexpr unsigned char kUtf8String = 0x0C;
constexpr unsigned char kVideotexString = 0x15;
constexpr unsigned char kGraphicString = 0x19;
constexpr unsigned char kVisibleString = 0x1A;
constexpr unsigned char kGeneralString = 0x1B;
constexpr unsigned char kUniversalString = 0x1C;
constexpr unsigned char kBmpString = 0x1E;

// The text of a value OpenSSL would refuse, or nothing for one it reads.
std::optional<std::string> ReadableText(const Element& value) {
    switch (value.tag) {
        case kVideotexString:
        case kGraphicString:
        case kVisibleString:
        case kGeneralString:
            return Utf8OrBytes(value.content);
        case kUtf8String:
            // Valid UTF-8 here, like BMP or Universal content made of whole units, is left to
            // OpenSSL.
            if (IsUtf8(value.content))
                return std::nullopt;
            return Utf8Replacing(value.content);
        case kBmpString:
            if (value.content.size() % 2 == 0)
                return std::nullopt;
            // Only reached with a trailing partial unit, so the result always ends in "?"; five
            // BMP bytes give two characters and "?".
            return FromUnits(value.content, 2);
        case kUniversalString:
            if (value.content.size() % 4 == 0)
                return std::nullopt;
            return FromUnits(value.content, 4);
        default:
            return std::nullopt;
    }
}

// A Name with its unreadable values turned; nothing when its structure is broken.
std::optional<std::string> ReadableName(const Element& name, bool& changed) {
    const auto rdns = Children(name.content);
    if (!rdns)
        return std::nullopt;
    std::string content;
    for (const Element& rdn : *rdns) {
        const auto attributes = Children(rdn.content);
        if (!attributes)
            return std::nullopt;
        std::string set;
        for (const Element& attribute : *attributes) {
            const auto parts = Children(attribute.content);
            // An attribute must be exactly a type OID followed by a value.
            if (!parts || parts->size() != 2)
                return std::nullopt;
            const std::optional<std::string> text = ReadableText((*parts)[1]);
            if (!text) {
                // Values OpenSSL can read are copied byte for byte.
                set += attribute.whole;
                continue;
            }
            changed = true;
            // The OID element is kept as it was, and only the value is re-encoded with the
            // UTF8String tag; the SEQUENCE and SET tags come from the input.
            set +=
                Encode(attribute.tag, std::string((*parts)[0].whole) + Encode(kUtf8String, *text));
        }
        content += Encode(rdn.tag, set);
    }
    return Encode(name.tag, content);
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    // Empty input counts as UTF-8.
    while (!bytes.empty()) {
        const Utf8Character c = DecodeUtf8Character(bytes);
        if (c.length == 0)
            return false;
        bytes.remove_prefix(c.length);
    }
    return true;
}

std::string WithReadableNames(std::string_view der) {
    std::string_view in = der;
    const std::optional<Element> certificate = Read(in);
    // The outer element must be a SEQUENCE (0x30), and so must the TBS part inside it; any bytes
    // after the certificate are dropped.
    if (!certificate || certificate->tag != 0x30)
        return {};
    const auto parts = Children(certificate->content);
    if (!parts || parts->empty() || (*parts)[0].tag != 0x30)
        return {};
    const auto fields = Children((*parts)[0].content);
    if (!fields)
        return {};
    // serialNumber, signature, issuer, validity, subject after the optional version.
    const std::size_t first = !fields->empty() && (*fields)[0].tag == 0xA0 ? 1 : 0;
    // With the [0] version (tag 0xA0) present, the issuer is field 3 and the subject field 5;
    // without it, fields 2 and 4.
    const std::size_t issuer = first + 2;
    const std::size_t subject = first + 4;
    if (fields->size() <= subject)
        return {};
    bool changed = false;
    std::string tbs;
    for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i == issuer || i == subject) {
            const std::optional<std::string> name = ReadableName((*fields)[i], changed);
            if (!name)
                return {};
            tbs += *name;
        } else {
            tbs += (*fields)[i].whole;
        }
    }
    // Returns "" when nothing was rewritten, so the caller does not decode identical bytes again.
    if (!changed)
        return {};
    std::string content = Encode((*parts)[0].tag, tbs);
    // The signature algorithm and signature value are copied as they are.
    for (std::size_t i = 1; i < parts->size(); ++i)
        content += (*parts)[i].whole;
    return Encode(certificate->tag, content);
}

}  // namespace certdesk::detail
