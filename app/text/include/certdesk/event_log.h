// The event log "error.log", where every overwritten file is noted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace certdesk {

// Beside the executable, or in $XDG_STATE_HOME/CertDesk (~/.local/state/CertDesk) when that
// folder is not writable or the program is installed (its private library folder stands beside
// its bin/). Chosen once, on first use.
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

}  // namespace certdesk
