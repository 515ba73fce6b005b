// Where softtoken-util's PINs come from, and the SO PIN it makes at random.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace softtoken::util {

// The lines of --pins FILE ("-" standard input), or the terminal, asked without echo.
class PinSource {
  public:
    explicit PinSource(const Options& options);

    // The next PIN; on a terminal asked for with the prompt, and once more when it is new.
    std::string Next(const std::string& prompt, bool isNew = false);

  private:
    std::optional<std::vector<std::string>> lines_;
    std::size_t next_ = 0;
};

// An SO PIN of 120 random bits, in groups a person can copy: letters and digits that cannot
// be taken for one another.
std::string RandomSoPin();

}  // namespace softtoken::util
