// Certificates whose names use string types OpenSSL will not decode (VisibleString and the other
// legacy types, malformed UTF8String), made readable the way the platform reads them.
#pragma once

#include <string>
#include <string_view>

namespace certdesk::detail {

// Whether bytes are UTF-8 throughout.
bool IsUtf8(std::string_view bytes);

// The certificate with every such name value of its issuer and subject turned into a UTF8String
// of the same text, for reading its fields only (the signature no longer matches). Empty when
// the bytes are no certificate's structure or nothing needed turning.
std::string WithReadableNames(std::string_view der);

}  // namespace certdesk::detail
