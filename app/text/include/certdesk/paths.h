// File and folder names are platform paths, whatever script their letters are in; they become
// the program's text only to be shown in a message or written to the event log.
#pragma once

#include <filesystem>
#include <string>

namespace certdesk {

// A file name as a message shows it: the program's text, "?" for a letter the code page lacks
// and for a byte that is not UTF-8.
std::string DisplayPath(const std::filesystem::path& path);
// A file name exactly, in the program's text: "\x" and two hex digits stand for each byte of a
// letter the code page lacks, of a byte that is not UTF-8, and of "\" itself.
std::string EscapedPath(const std::filesystem::path& path);

// The folder of the running program, where its companions (the event log, softtoken-util) are
// looked for; empty when the system cannot say.
std::filesystem::path ProgramFolder();

}  // namespace certdesk
