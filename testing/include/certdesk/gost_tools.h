// What the GOST tools nobody here wrote (certtool, openssl with its GOST engine) make of our
// output, so that tests never judge our encodings with our own decoder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "certdesk/test_support.h"

namespace certdesk::test {

// What certtool --crq-info prints of the four extensions KeyPorter asks for, in its order.
extern const std::vector<std::string> kBridgeExtensionsShown;
// The first of the texts that does not follow the one before it in the output; none when each
// does.
std::optional<std::string> firstOutOfOrder(const std::string& output,
                                           const std::vector<std::string>& texts);

// A PEM object turned into DER by `openssl <kind>` ("x509", "req"); throws when it fails.
Bytes pemToDer(const std::string& kind, const std::string& pem);

// The bytes of the "aa:bb:..." lines certtool prints under a line holding only the label.
Bytes hexBlockAfter(const std::string& text, const std::string& label);
// A big-endian number certtool printed, as 32 little-endian bytes (empty when it is longer).
Bytes littleEndian32(Bytes bigEndian);

struct CmsVerdict {
    bool ok = false;      // the tool's exit status and its own words agree that it verified
    std::string output;   // what the tool printed, for the failure message
    std::string content;  // the content openssl recovered
};

// Whether the certificate handed to the tool is the signer's own or its issuer's.
enum class Trusted { Signer, Issuer };

// certtool --p7-verify over a DER CMS SignedData; `detachedContent` is the signed data of a
// detached signature (none for an attached one).
CmsVerdict certtoolVerifiesCms(const Bytes& signature, const std::filesystem::path& certificate,
                               Trusted trusted,
                               const std::optional<std::string>& detachedContent = std::nullopt);
// openssl cms -verify with the GOST engine, against the issuer's certificate.
CmsVerdict opensslVerifiesCms(const Bytes& signature, const std::filesystem::path& issuer,
                              const std::optional<std::string>& detachedContent = std::nullopt);

}  // namespace certdesk::test
