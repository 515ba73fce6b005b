// Steps and texts more than one workflow shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "certdesk/workflows.h"

namespace certdesk::detail {

// The status while the token is read.
std::string AnalysingTokenText();
// The answer of a token without certificates.
std::string NoCertificatesText();

// Inside a wait: the certificates of the token's GOST partition offered for a choice under
// caption. Says so and gives none when there are none; none too when the choice is cancelled.
std::optional<std::string> ChooseTokenCertificate(WorkflowHost& host, const std::string& caption);

}  // namespace certdesk::detail
