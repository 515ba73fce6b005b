#include "certdesk/file_list.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "certdesk/codec.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// A character without case, for comparing names: small letters of the Latin and Cyrillic
// alphabets for capitals; a byte that is no UTF-8 stays apart as U+DC80..U+DCFF, which no
// character of a valid name can be.
std::u32string FoldedName(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character c = DecodeUtf8Character(utf8);
        char32_t cp = c.codePoint;
        if (c.length == 0) {
            cp = 0xDC00 + static_cast<unsigned char>(utf8.front());
            utf8.remove_prefix(1);
        } else {
            utf8.remove_prefix(c.length);
        }
        if ((cp >= U'A' && cp <= U'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) ||
            (cp >= 0x410 && cp <= 0x42F))
            cp += 0x20;
        else if (cp >= 0x400 && cp <= 0x40F)
            cp += 0x50;
        out += cp;
    }
    return out;
}

// "*" and "?" wildcards; greedy with one backtrack point, so linear in practice.
bool MatchesMask(std::u32string_view name, std::u32string_view mask) {
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::u32string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*')
        ++m;
    return m == mask.size();
}

}  // namespace

fs::path IncludeTrailingSlash(const fs::path& path) {
    std::string out = path.native();
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

std::vector<fs::path> ListFiles(const fs::path& folder, std::string_view mask,
                                unsigned attributes) {
    std::vector<std::pair<std::u32string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(IncludeTrailingSlash(folder), ec);
    if (ec)
        return {};
    std::u32string foldedMask = FoldedName(Utf8FromAnsi(mask));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path name = it->path().filename();
        if (name.native().front() == '.' && !(attributes & faHidden))
            continue;
        std::u32string folded = FoldedName(name.native());
        if (!MatchesMask(folded, foldedMask))
            continue;
        // The entry's type comes from the folder listing; only links need a look at the target.
        std::error_code typeError;
        if (!it->is_regular_file(typeError) &&
            (typeError || !(attributes & faSysFile) || it->is_directory(typeError) ||
             !it->exists(typeError)))
            continue;
        found.emplace_back(std::move(folded), name);
    }
    // Without regard to case, as the Windows file system lists names.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> names;
    names.reserve(found.size());
    for (auto& entry : found)
        names.push_back(std::move(entry.second));
    return names;
}

}  // namespace certdesk
