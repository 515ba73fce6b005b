// Text, file and date helpers the workflows share. Text is Windows-1251 (see codec.h). File and
// folder names are platform paths, whatever script their letters are in; they become text only
// to be shown in a message or written to the event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "certdesk/error.h"

namespace certdesk {

class Dialogs;

// UTF-8 toward the token: every 16-bit unit on its own (a surrogate becomes three bytes).
std::string EncodeUtf8(std::u16string_view text);
// The lenient decoder of subject escapes: bit 5 of a lead byte decides between one and two
// continuation bytes; any missing or malformed continuation gives an empty result.
std::u16string DecodeUtf8(std::string_view bytes);
// DecodeUtf8, then Windows-1251 ("?" for what the code page lacks); invalid input gives "".
std::string Utf8ToAnsiText(std::string_view bytes);

// The text without its leading and trailing blanks and control characters: every character whose
// code is 32 or less.
std::string TrimBlanks(std::string_view text);
std::u16string TrimBlanks(std::u16string_view text);
// The same as a view into the text.
std::string_view TrimmedView(std::string_view text);
// Nothing but blanks and control characters, or empty.
bool IsBlank(std::string_view text);

// Trims blanks and control characters (every byte up to and including the space) on both sides,
// then prepends fill until the text is width long.
std::string PadLeft(std::string_view text, std::size_t width, char fill);

// A file name as a message shows it: the program's text, "?" for a letter the code page lacks
// and for a byte that is not UTF-8.
std::string DisplayPath(const std::filesystem::path& path);
// A file name exactly, in the program's text: "\x" and two hex digits stand for each byte of a
// letter the code page lacks, of a byte that is not UTF-8, and of "\" itself.
std::string EscapedPath(const std::filesystem::path& path);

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

// Writes content to file, asking first when the file exists; a declined question writes nothing
// and returns false. The new content replaces the old one only once it is wholly on disk. Throws
// Error "Не могу создать файл <name>"; logs the overwrite of an existing file.
bool WriteFileConfirm(Dialogs& dialogs, const std::filesystem::path& file,
                      std::string_view content);

// The event log "error.log": beside the executable, or in $XDG_STATE_HOME/CertDesk
// (~/.local/state/CertDesk) when that folder is not writable. Chosen once, on first use.
std::filesystem::path EventLogPath();
// Where the event log of a program in programFolder goes.
std::filesystem::path EventLogPathFor(const std::filesystem::path& programFolder);
// Points the event log at another file (tests keep their log in their own folder).
void SetEventLogPath(const std::filesystem::path& path);
// Appends one EVENT line; failures are ignored. CR LF in the message becomes byte 0x07.
void LogEvent(std::string_view message, std::string_view source = {});
// The line LogEvent writes, for a given local time.
std::string EventLine(std::string_view message, std::string_view source, int year, int month,
                      int day, int hour, int minute, int second, int millisecond);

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

// Days since 1899-12-30, the fraction being the time of day (UTC, no zone conversion), through
// the 2-second packed date and time: odd seconds are dropped, and times before 1980-01-01 (which
// the packed form cannot hold) give 1980-01-01 00:00:00.
double UnixToDateTime(std::uint32_t seconds);

struct CalendarTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
CalendarTime DecodeDateTime(double dateTime);
// "dd.mm.yyyy"
std::string DateText(double dateTime);

}  // namespace certdesk
