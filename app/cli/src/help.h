// certdesk-cli's help: the whole of it, or one command's.
#pragma once

#include <string>
#include <string_view>

namespace certdesk::cli {

// The help of a command, or of the whole program for ""; empty for an unknown command.
std::string Help(std::string_view command);

}  // namespace certdesk::cli
