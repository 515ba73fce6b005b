/*
 * Turns native paths into program text. DisplayPath converts them to the ANSI code page for
 * messages. EscapedPath keeps every byte recoverable for the event log, and ProgramFolder finds
 * the running executable's folder.
 */
#include "certdesk/paths.h"

#include <optional>

#include "certdesk/codec.h"

namespace certdesk {

namespace fs = std::filesystem;

std::string DisplayPath(const fs::path& path) {
    return AnsiFromUtf8(path.native());
}

std::string EscapedPath(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string_view rest = path.native();
    std::string out;
    out.reserve(rest.size());
    const auto escape = [&](std::string_view bytes) {
        for (const char byte : bytes) {
            const auto b = static_cast<unsigned char>(byte);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    while (!rest.empty()) {
        const Utf8Character c = DecodeUtf8Character(rest);
        // A byte that starts no valid character advances by one and is escaped on its own, e.g. a
        // lone 0xFF becomes \xFF.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        const std::optional<char> ansi =
            c.length == 0 ? std::nullopt : AnsiFromCodePoint(c.codePoint);
        // A backslash is escaped as \x5C, so a literal "\x" in a name cannot be read as an escape.
        if (ansi && *ansi != '\\')
            out += *ansi;
        else
            escape(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return out;
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    // On error read_symlink returns an empty path, whose parent is empty too.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace certdesk
