// The files of a folder, as the program searches them for certificates.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace certdesk {

// The path with the platform's separator at its end ("" becomes "/").
std::filesystem::path IncludeTrailingSlash(const std::filesystem::path& path);

// Attribute filter of ListFiles. Ordinary files always pass; hidden files (names beginning with
// ".") only with faHidden, special files (sockets, pipes, devices) only with faSysFile.
// Directories are never listed.
enum FileAttributes : unsigned {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faDirectory = 0x10,
    faArchive = 0x20,
};

// Names (without folder) of the files in folder matching mask ("*" and "?", case-insensitive
// in any script), sorted without regard to case.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder,
                                             std::string_view mask, unsigned attributes);

}  // namespace certdesk
