/*
 * Keeps the event log: it chooses the file once, under a mutex, from the program folder or the XDG
 * state folder. It formats each line with a local-time stamp and the message, with CR LF turned
 * into 0x07. Each line is appended with a single write. Every step that fails is ignored, so
 * logging never throws into the caller's work.
 */
#include "certdesk/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "certdesk/file_descriptor.h"
#include "certdesk/paths.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// Function-local statics are created on first use. The mutex guards only the path slot, not the
// writes.
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<fs::path>& LogPathSlot() {
    static std::optional<fs::path> path;
    return path;
}

}  // namespace

fs::path EventLogPathFor(const fs::path& programFolder) {
    const fs::path beside = programFolder / "error.log";
    std::error_code ec;
    // An existing log needs write access to the file itself; a missing one needs write access to
    // the folder, so that it can be created.
    const bool writable = fs::exists(beside, ec) ? ::access(beside.c_str(), W_OK) == 0
                                                 : ::access(programFolder.c_str(), W_OK) == 0;
    // An installed program's folder is a system folder (bin/ beside its private libraries),
    // written only by the package manager, even when root runs the program.
    const bool installed = fs::is_directory(programFolder / CERTDESK_PRIVATE_LIBDIR_FROM_BIN, ec);
    if (writable && !installed)
        return beside;
    fs::path state;
    // A relative XDG_STATE_HOME is ignored. If HOME is also unset and temp_directory_path fails,
    // state is empty and the log path becomes relative to the working directory.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        state = fs::path(home) / ".local" / "state";
    else
        state = fs::temp_directory_path(ec);
    return state / "CertDesk" / "error.log";
}

fs::path EventLogPath() {
    std::lock_guard lock(LogMutex());
    auto& slot = LogPathSlot();
    // Only the first call decides. A SetEventLogPath call made before or after it replaces the
    // choice.
    if (!slot) {
        slot = EventLogPathFor(ProgramFolder());
    }
    return *slot;
}

void SetEventLogPath(const fs::path& path) {
    std::lock_guard lock(LogMutex());
    LogPathSlot() = path;
}

std::string EventLine(std::string_view message, std::string_view source, int year, int month,
                      int day, int hour, int minute, int second, int millisecond) {
    // The separators of a Russian system: "." in dates, ":" in times.
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d:%02d:%02d:%03d", day, month,
                  ((year % 100) + 100) % 100, hour, minute, second, millisecond);
    std::string line = stamp;
    line += " [EVENT] ";
    if (!source.empty()) {
        line += '[';
        line += source;
        line += "] ";
    }
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Only the pair CR LF collapses to one 0x07; a lone CR or LF stays as it is.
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
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    // Without a local time there is no stamp, so nothing is logged.
    if (!::localtime_r(&seconds, &local))
        return;
    const std::string line =
        EventLine(message, source, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    const fs::path path = EventLogPath();
    std::error_code ec;
    // Errors are dropped here; if the folder is still missing, open fails and the line is lost.
    fs::create_directories(path.parent_path(), ec);
    // O_APPEND makes each write land at the current end. The 0666 mode is reduced by the process
    // umask.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Valid())
        WriteAll(fd.Get(), line);  // one write per line, so concurrent writers do not interleave
}

}  // namespace certdesk
