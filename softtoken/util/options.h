// softtoken-util's command line: a command, its arguments and its options.
#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace softtoken::util {

struct Options {
    std::string partition = "gost";
    std::string command;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    std::string Get(const std::string& name, const std::string& fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    bool Has(const std::string& name) const { return values.count(name) != 0; }
    bool Flag(const std::string& name) const { return flags.count(name) != 0; }
};

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line as given; throws UsageError on an unknown or incomplete option, and on a
// PIN given in it.
Options ParseArguments(int argc, char** argv);
// The --slot option, 0 when it is not given.
CK_SLOT_ID SlotOption(const Options& options);

}  // namespace softtoken::util
