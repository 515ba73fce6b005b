/*
 * Turns softtoken-util's command line into an Options value and reads the slot number from it.
 * ParseArguments walks the words once: a PIN option ends parsing at once, flags and valued options
 * are stored without their leading "--", and the first plain word is the command while later plain
 * words are its arguments. The partition is checked last. SlotOption is called by the commands
 * later, so a bad --slot is only reported by a command that uses it.
 */
#include "options.h"

#include <algorithm>

namespace softtoken::util {

Options ParseArguments(int argc, char** argv) {
    static const std::vector<std::string> valued = {"--partition", "--slot",   "--label", "--pins",
                                                    "--id",        "--handle", "--class"};
    static const std::vector<std::string> flags = {"--keep-existing", "--random-so-pin", "--so",
                                                   "--login"};
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // This is checked first for every word, so a PIN on the line is refused wherever it
        // stands, even where it would otherwise be taken as a value.
        if (arg == "--pin" || arg == "--so-pin") {
            throw UsageError(
                "PINs are not taken from the command line, where other users see "
                "them; type them when asked or give --pins FILE");
        }
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            // Stored as "keep-existing", "so" and so on, which is the form Options::Flag is asked
            // with; a repeated flag counts once.
            options.flags.insert(arg.substr(2));
        } else if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
            if (i + 1 >= argc) {
                throw UsageError(arg + " needs a value");
            }
            // The next word is taken as it is, even when it starts with "--"; a repeated option
            // keeps its last value.
            options.values[arg.substr(2)] = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + arg);
        } else if (options.command.empty()) {
            options.command = arg;
        } else {
            options.arguments.push_back(arg);
        }
    }
    options.partition = options.Get("partition", "gost");
    if (options.partition != "gost" && options.partition != "pki") {
        throw UsageError("the partition is gost or pki, not " + options.partition);
    }
    return options;
}

CK_SLOT_ID SlotOption(const Options& options) {
    std::string text = options.Get("slot", "0");
    // Digits only and at most nine of them, so std::stoul cannot overflow; "x1" and an empty value
    // are refused here, while whether the slot exists is left to the module.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        throw UsageError("the slot is a number, not \"" + text + "\"");
    }
    return std::stoul(text);
}

}  // namespace softtoken::util
