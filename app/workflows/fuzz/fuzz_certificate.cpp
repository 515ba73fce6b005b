// Certificate decoding, the record, the match key and the fill on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "certdesk/cert_info.h"
#include "certdesk/subject_fill.h"

// Each input goes through the decoder, a record with subject and both dates, both subject fills
// and the match key, and traps when they disagree. A record must have a nonzero mask exactly when
// the bytes decode, and a key longer than 64 characters traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool decodes = static_cast<bool>(certdesk::DecodeCertificate(bytes));

    const certdesk::CertInfoRecord record(
        bytes, certdesk::ciSubject | certdesk::ciNotBefore | certdesk::ciNotAfter);
    const certdesk::TCertInfo& info = record.Info();
    if (decodes != (info.Mask != 0))
        __builtin_trap();
    // A subject taken from bytes that decode must start with "CN=".
    if (decodes && info.Subject.compare(0, 3, "CN=") != 0)
        __builtin_trap();
    certdesk::FillFromCertificateSubject(info.Subject);
    // The list line is built only for a record that decoded.
    if (decodes)
        certdesk::CertificateListLine(1, info);

    const std::string key = certdesk::GetCertMatchKey(bytes);
    // Bytes that do not decode must give an empty match key.
    if (key.size() > 64 || (!decodes && !key.empty()))
        __builtin_trap();
    return 0;
}
