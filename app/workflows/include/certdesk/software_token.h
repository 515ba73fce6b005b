// The software token every user has until they plug in hardware, made ready on the first start,
// so that a person who installs the program needs no command line for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "certdesk/dialogs.h"

namespace certdesk {

// What one partition's preparation came to.
struct PartitionSetup {
    std::string partition;  // "gost" or "pki"
    bool ok = false;
    std::string soPin;   // made now, at random; empty when the token was there already
    std::string output;  // what softtoken-util said, UTF-8
};

// Prepares both partitions with the softtoken-util found in programFolder; nothing when the
// program runs without one (over a hardware token's library). A token that is there is left as
// it is; a new one gets the user PIN the PIN prompt offers and an SO PIN made at random.
std::vector<PartitionSetup> PrepareSoftwareToken(const std::filesystem::path& programFolder);

// Tells the person what the preparation did: the new SO PINs once, in a message box, since they
// are kept nowhere in the clear; a failure as a warning with what the tool said. Nothing when
// every token was there already.
void TellSoftwareTokenSetup(Dialogs& dialogs, const std::vector<PartitionSetup>& setups);

}  // namespace certdesk
