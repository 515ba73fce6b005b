// Whole files as byte strings: read at once, written so that a failure keeps the old content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "certdesk/error.h"

namespace certdesk {

// Files larger than this are refused like unreadable ones.
constexpr std::uintmax_t kMaxReadFileSize = 64u * 1024u * 1024u;

// A file over kMaxReadFileSize: it opens, but is too large to be anything the program reads.
class FileTooLarge : public Error {
  public:
    using Error::Error;
};

// The whole content of a file. Throws Error "Не могу открыть файл <name>" (FileTooLarge for a
// file over the limit).
std::string ReadFileToString(const std::filesystem::path& file);

// Asked with the question "Файл с именем <name> уже существует.\r\nПерезаписать?"; true writes.
using ConfirmOverwrite = std::function<bool(const std::string& question)>;

// Writes content to file, asking first when the file exists; a declined question writes nothing
// and returns false. The new content replaces the old one only once it is wholly on disk. Throws
// Error "Не могу создать файл <name>"; logs the overwrite of an existing file.
bool WriteFileConfirm(const std::filesystem::path& file, std::string_view content,
                      const ConfirmOverwrite& confirm);

}  // namespace certdesk
