// A line asked at the controlling terminal, never at standard input, which may carry data.
#pragma once

#include <optional>
#include <string>

namespace certdesk {

// The line typed after the prompt, without its newline; nothing when the process has no
// terminal. A secret line is typed with the echo off, which is restored on every path.
std::optional<std::string> AskTerminalLine(const std::string& prompt, bool secret);

}  // namespace certdesk
