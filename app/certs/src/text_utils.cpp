/*
 * Helpers for text, paths, files and times: conversion between UTF-8, UTF-16 and ANSI text, blank
 * trimming, wildcard folder listing, whole-file reads, confirmed file writes, an event log and
 * day-count dates. WriteFileConfirm asks through Dialogs before it replaces an existing file. It
 * writes to a temporary file beside the target, renames that into place and logs the overwrite
 * through LogEvent. LogEvent formats a line with EventLine and appends it to the path from
 * EventLogPath, which is computed once under a shared mutex unless SetEventLogPath set it first.
 * ListFiles folds names with FoldedName and matches them with MatchesMask, and DateText turns a
 * day count into a calendar date through DecodeDateTime.
 */
#include "certdesk/text_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>

#include "certdesk/codec.h"
#include "certdesk/dialogs.h"
#include "certdesk/error.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// Closes a file descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Only a non-negative descriptor is closed, so one that was never opened, or that Close has
    // already emptied, is left alone.
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded (a late write error shows up here).
    bool Close() {
        // fd_ is set to -1 before the call, so the destructor does not close the number again,
        // even when this close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Writes until every byte is out. A short write drops the written prefix and loops, an interrupted
// call is retried, and any other error returns false with errno left as write set it.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The same message serves a failed open and a file over the size limit; the two differ only in the
// exception type thrown.
std::string CannotOpen(const fs::path& file) {
    return Ansi("Не могу открыть файл ") + DisplayPath(file);
}

[[noreturn]] void ThrowCannotOpen(const fs::path& file) {
    throw Error(CannotOpen(file));
}

[[noreturn]] void ThrowCannotCreate(const fs::path& file) {
    throw Error(Ansi("Не могу создать файл ") + DisplayPath(file));
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // Called once the file has been renamed onto its target. Clearing the path keeps the
    // destructor from unlinking a name that now belongs to nothing or to another file.
    void Release() { path_.clear(); }

  private:
    std::string path_;
};

// Function-local statics are built on first call, so the log's mutex and path exist whenever a
// logger runs, whatever order globals start in.
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

// Holds the log path and is read or written only under LogMutex. It stays empty until EventLogPath
// computes it or SetEventLogPath sets it.
std::optional<fs::path>& LogPathSlot() {
    static std::optional<fs::path> path;
    return path;
}

// A character without case, for comparing names: small letters of the Latin and Cyrillic
// alphabets for capitals; a byte that is no UTF-8 stays apart as U+DC80..U+DCFF, which no
// character of a valid name can be.
std::u32string FoldedName(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character c = DecodeUtf8Character(utf8);
        char32_t cp = c.codePoint;
        // A decode length of 0 marks a byte that starts no valid character. Only that one byte is
        // consumed, so decoding resumes at the next byte.
        if (c.length == 0) {
            cp = 0xDC00 + static_cast<unsigned char>(utf8.front());
            utf8.remove_prefix(1);
        } else {
            utf8.remove_prefix(c.length);
        }
        // Capitals become small letters. A–Z, À–Þ without × (U+00D7) and А–Я add 0x20, and Ѐ–Џ add
        // 0x50. For example, Ё (U+0401) becomes ё (U+0451) and Ж (U+0416) becomes ж (U+0436).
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
    // starMask remembers the last '*' in the mask and starName the name position it currently
    // stands for; npos means no star has been seen yet.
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
            // On a mismatch after a star, the star takes one more name character and matching
            // restarts just after it. Example: name "abc", mask "a*c". 'a' matches and the star is
            // saved with starName 1. 'c' fails against 'b', so the star swallows 'b', and then 'c'
            // matches 'c'.
            m = starMask + 1;
            n = ++starName;
        } else {
            // With no star to fall back on the name cannot match; for example, name "ab" fails
            // against mask "a".
            return false;
        }
    }
    // Stars left at the mask's end match the empty rest, so "a*" matches "a", and an empty mask
    // matches only an empty name.
    while (m < mask.size() && mask[m] == U'*')
        ++m;
    return m == mask.size();
}

constexpr double kUnixEpochDateTime = 25569.0;         // 1970-01-01 in days since 1899-12-30
constexpr std::uint32_t kDosEpochSeconds = 315532800;  // 1980-01-01 00:00:00 UTC

}  // namespace

// Each UTF-16 unit is encoded on its own in one to three bytes, which is why three bytes are
// reserved per unit. Example: Ж (U+0416) gives 0xC0|0x10 and 0x80|0x16, the bytes D0 96.
std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char16_t u : text) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Any byte from 0x80 up is taken as a lead byte: bit 0x20 set means a three-byte sequence, clear
// means two bytes. A missing or non-continuation follow byte makes the whole result empty, not a
// partial string.
std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Reads the byte at i into value and tells whether that byte exists and has the 10xxxxxx form.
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
        if (lead & 0x20) {
            if (!continuation(i + 1, c1) || !continuation(i + 2, c2))
                return {};
            // Masking to 16 bits drops the lead's 0x20 bit, which the shift moved to 0x20000.
            // Example: E2 82 AC gives 0x22000 | 0x80 | 0x2C = 0x2202C, which the mask turns into
            // U+20AC.
            out += static_cast<char16_t>(((lead & 0x3F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F)) &
                                         0xFFFF);
            i += 3;
        } else {
            if (!continuation(i + 1, c1))
                return {};
            // Bit 0x20 is clear here, so lead & 0x3F keeps five value bits. Example: D0 96 gives
            // 0x10 << 6 | 0x16 = U+0416.
            out += static_cast<char16_t>((lead & 0x3F) << 6 | (c1 & 0x3F));
            i += 2;
        }
    }
    return out;
}

// The text goes through UTF-16; input that DecodeUtf8 rejects reaches AnsiFromUtf16 as an empty
// string.
std::string Utf8ToAnsiText(std::string_view bytes) {
    return AnsiFromUtf16(DecodeUtf8(bytes));
}

template <class Char>
std::basic_string_view<Char> Trimmed(std::basic_string_view<Char> text) {
    // Every code unit up to the space counts as blank, control characters and NUL included. The
    // unsigned cast keeps char bytes from 0x80 up from reading as negative and so as blank.
    const auto blank = [](Char c) {
        return static_cast<std::make_unsigned_t<Char>>(c) <= static_cast<unsigned>(' ');
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The returned view points into the caller's text and is valid only while that text lives.
std::string_view TrimmedView(std::string_view text) {
    return Trimmed(text);
}

std::string TrimBlanks(std::string_view text) {
    return std::string(Trimmed(text));
}

std::u16string TrimBlanks(std::u16string_view text) {
    return std::u16string(Trimmed(text));
}

bool IsBlank(std::string_view text) {
    return Trimmed(text).empty();
}

// The text is trimmed first and never cut. PadLeft(" 7", 3, '0') gives "007", while "12345" with
// width 3 stays "12345".
std::string PadLeft(std::string_view text, std::size_t width, char fill) {
    text = Trimmed(text);
    std::string out;
    if (text.size() < width)
        out.assign(width - text.size(), fill);
    out += text;
    return out;
}

std::string DisplayPath(const fs::path& path) {
    return AnsiFromUtf8(path.native());
}

// Keeps each character that has an ANSI form and writes every other byte as \xHH, so a name with
// undecodable bytes still appears in full. The backslash itself is escaped as \x5C, so each escape
// in the output stands for exactly one byte and never for letters of the name.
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
        // An invalid byte still advances by one and, having no code point, is escaped.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        const std::optional<char> ansi =
            c.length == 0 ? std::nullopt : AnsiFromCodePoint(c.codePoint);
        if (ansi && *ansi != '\\')
            out += *ansi;
        else
            escape(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return out;
}

std::string ReadFileToString(const fs::path& file) {
    // Non-blocking open, so a named pipe picked by mistake cannot hang the program.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // Anything that is not a regular file, such as a folder or a device, gets the cannot-open
    // error before any read.
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        ThrowCannotOpen(file);
    // The size is checked before reading, so a file that is already too large is refused without
    // filling memory.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxReadFileSize)
        throw FileTooLarge(CannotOpen(file));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        // Reads until end of file rather than st_size bytes, so a file that shrinks or grows is
        // read as it is now; interrupted reads are retried.
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowCannotOpen(file);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (content.size() > kMaxReadFileSize)
            throw FileTooLarge(CannotOpen(file));
    }
    return content;
}

// Returns false only when the user declines to overwrite. Every other failure throws, and true
// means the new content has replaced the old on disk.
bool WriteFileConfirm(Dialogs& dialogs, const fs::path& file, std::string_view content) {
    fs::path target = file;
    std::error_code ec;
    // Through symlink_status, a dangling link counts as existing, so the user is asked before it
    // is written through. An error in either check reads as absent.
    const bool existed = fs::exists(fs::symlink_status(target, ec)) || fs::exists(target, ec);
    if (existed) {
        const std::string question = Ansi("Файл с именем ") + DisplayPath(file) +
                                     Ansi(" уже существует.") + "\r\n" + Ansi("Перезаписать?");
        if (dialogs.ShowMessageBox(question, MessageKind::Confirmation,
                                   {Button::Yes, Button::No}) != ResultCode(Button::Yes))
            return false;
    }
    // A link is written through, as opening it would: the link itself stays.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        // weakly_canonical follows the link even when its target does not exist yet, so a dangling
        // link gets a new file at its target.
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            ThrowCannotCreate(file);
        target = resolved;
    }
    struct stat old {};
    const bool haveOld = ::stat(target.c_str(), &old) == 0;
    // An existing target must be a regular file; a folder or a device is not replaced.
    if (haveOld && !S_ISREG(old.st_mode))
        ThrowCannotCreate(file);

    // The new content goes to a file beside the target and replaces it only when complete.
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // The temporary name is hidden and sits in the target's own folder, so rename stays within one
    // file system and swaps the file in one step. mkostemp fills in the six X in temp itself,
    // which is why TemporaryFile receives temp only afterwards.
    std::string temp = (folder / ("." + target.filename().native() + ".XXXXXX")).native();
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid())
        ThrowCannotCreate(file);
    TemporaryFile cleanup(temp);
    // mkostemp creates the file with owner-only permissions. The old file's mode bits are copied
    // over, or a new file gets what a plain create would give under the current umask.
    if (haveOld) {
        ::fchmod(fd.Get(), old.st_mode & 07777);
    } else {
        // umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.Get(), 0666 & ~mask);
    }
    // fsync before rename makes the content durable first, so a crash leaves either the old file
    // or the complete new one.
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || !fd.Close())
        ThrowCannotCreate(file);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        ThrowCannotCreate(file);
    // From here the temporary name no longer exists, so cleanup must not unlink it.
    cleanup.Release();
    // Syncing the folder makes the rename itself durable. A failure to open or sync the folder is
    // ignored, because the file is already in place.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());

    // The log names the file exactly, whatever its letters.
    if (existed)
        LogEvent(Ansi("Файл ") + EscapedPath(file) + Ansi(" перезаписан"));
    return true;
}

// Uses error.log beside the program when it can be written there: the existing file must be
// writable, or the folder if the file does not exist yet. Otherwise the log goes under a state
// folder taken from XDG_STATE_HOME, but only when that path is absolute. Failing that, it comes
// from HOME, and otherwise from the system temporary folder.
fs::path EventLogPathFor(const fs::path& programFolder) {
    const fs::path beside = programFolder / "error.log";
    std::error_code ec;
    const bool writable = fs::exists(beside, ec) ? ::access(beside.c_str(), W_OK) == 0
                                                 : ::access(programFolder.c_str(), W_OK) == 0;
    if (writable)
        return beside;
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        state = fs::path(home) / ".local" / "state";
    else
        state = fs::temp_directory_path(ec);
    // If even the temporary folder cannot be found, state is empty and the result is the relative
    // path CertDesk/error.log.
    return state / "CertDesk" / "error.log";
}

// Computed once, on first use, from the folder of the running executable as read through
// /proc/self/exe. The mutex makes concurrent first callers agree on one value. If the link cannot
// be read, the program folder is empty and the search starts from a relative error.log.
fs::path EventLogPath() {
    std::lock_guard lock(LogMutex());
    auto& slot = LogPathSlot();
    if (!slot) {
        std::error_code ec;
        slot = EventLogPathFor(fs::read_symlink("/proc/self/exe", ec).parent_path());
    }
    return *slot;
}

// Overrides the computed path. If called first, it keeps EventLogPath from ever looking at the
// executable.
void SetEventLogPath(const fs::path& path) {
    std::lock_guard lock(LogMutex());
    LogPathSlot() = path;
}

std::string EventLine(std::string_view message, std::string_view source, int year, int month,
                      int day, int hour, int minute, int second, int millisecond) {
    // The separators of a Russian system: "." in dates, ":" in times.
    char stamp[40];
    // The two-digit year is kept non-negative: 2011 gives 11, and a year of -1 gives 99 rather
    // than a minus sign. Example line: "01.03.11 09:05:07:042 [EVENT] [src] text".
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d:%02d:%02d:%03d", day, month,
                  ((year % 100) + 100) % 100, hour, minute, second, millisecond);
    std::string line = stamp;
    line += " [EVENT] ";
    if (!source.empty()) {
        line += '[';
        line += source;
        line += "] ";
    }
    // Each CRLF pair becomes one BEL character (0x07), so a multi-line message stays on one log
    // line; a lone CR or LF is copied as it is.
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
            line += '\x07';
            ++i;
        } else {
            line += message[i];
        }
    }
    line += '\n';
    return line;
}

void LogEvent(std::string_view message, std::string_view source) {
    // The milliseconds come from the same clock reading as the seconds, so the parts of the stamp
    // agree.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    // If the time cannot be split into local fields, the event is dropped without a trace.
    if (!::localtime_r(&seconds, &local))
        return;
    const std::string line =
        EventLine(message, source, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    // EventLogPath holds the mutex only while it gets the path; the write below runs without it.
    const fs::path path = EventLogPath();
    std::error_code ec;
    // Creates the log's folder if it is missing. An error here shows only as a failed open, which
    // drops the event.
    fs::create_directories(path.parent_path(), ec);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Valid())
        WriteAll(fd.Get(), line);  // one write per line, so concurrent writers do not interleave
}

// An empty path gives "/", and a path already ending in '/' is returned unchanged.
fs::path IncludeTrailingSlash(const fs::path& path) {
    std::string out = path.native();
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

// Returns bare file names, not full paths, of the entries that match the mask without regard to
// case. An unreadable folder gives an empty list, and an error partway through stops the listing
// with what has been found so far.
std::vector<fs::path> ListFiles(const fs::path& folder, std::string_view mask,
                                unsigned attributes) {
    std::vector<std::pair<std::u32string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(IncludeTrailingSlash(folder), ec);
    if (ec)
        return {};
    // The mask arrives as ANSI text, while names are folded from their raw bytes as UTF-8, so the
    // mask is converted before folding.
    std::u32string foldedMask = FoldedName(Utf8FromAnsi(mask));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path name = it->path().filename();
        // Names starting with a dot, hidden by convention, are listed only with faHidden.
        if (name.native().front() == '.' && !(attributes & faHidden))
            continue;
        std::u32string folded = FoldedName(name.native());
        if (!MatchesMask(folded, foldedMask))
            continue;
        // The entry's type comes from the folder listing; only links need a look at the target.
        std::error_code typeError;
        // Regular files, including links to them, always pass. Anything else passes only with
        // faSysFile, and even then a folder, an entry whose type cannot be read and a link whose
        // target is missing are all left out.
        if (!it->is_regular_file(typeError) &&
            (typeError || !(attributes & faSysFile) || it->is_directory(typeError) ||
             !it->exists(typeError)))
            continue;
        // The folded name is kept beside the real one as the sort key.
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

// Times before 1980 become 1980-01-01, and an odd second drops to the even one below, matching the
// range and two-second step of a DOS file time. Example: 1298937601 becomes 1298937600, which is
// 15034 whole days with no remainder, giving 25569 + 15034 = 40603.0.
double UnixToDateTime(std::uint32_t seconds) {
    seconds = std::max(seconds, kDosEpochSeconds);
    seconds -= seconds % 2;
    return kUnixEpochDateTime + static_cast<double>(seconds / 86400) +
           static_cast<double>(seconds % 86400) / 86400.0;
}

CalendarTime DecodeDateTime(double dateTime) {
    double whole = std::floor(dateTime);
    // Rounding the fraction to milliseconds can reach a full day; that day carries into the whole
    // part, so hours never reach 24.
    auto ms = static_cast<long long>(std::llround((dateTime - whole) * 86400000.0));
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    // Civil date from a day count (H. Hinnant's algorithm), days counted from 1970-01-01.
    const long long z = static_cast<long long>(whole) - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    CalendarTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

// Day, month and four-digit year joined by dots, with the time of day dropped: 40603.5 gives
// "01.03.2011".
std::string DateText(double dateTime) {
    const CalendarTime t = DecodeDateTime(dateTime);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
    return text;
}

}  // namespace certdesk
