/*
 * Turns DER certificate bytes into OpenSSL certificates and reads from them the record, display
 * names, subject string and match key that the lists use. DecodeCertificate tries OpenSSL directly
 * and, failing that, once more on a copy whose legacy name strings were rewritten as UTF-8. Every
 * name value passes through NameValue, so all shown text is Windows-1251 cut to 1023 characters.
 * Validity times are kept as clamped Unix seconds and become dd.mm.yyyy text only in ValidityText.
 */
#include "certdesk/cert_info.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "certdesk/codec.h"
#include "certdesk/dates.h"
#include "certdesk/subject_string.h"
#include "legacy_names.h"

namespace certdesk {
namespace {

// The platform hands out names through a buffer of 1024 bytes with a terminating zero.
constexpr std::size_t kMaxNameValue = 1023;

struct ObjectFree {
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

struct NameAttribute {
    const char* label;
    const char* oid;
};

// This order is the order of the ",label=value" pairs after CN in ComposeSubjectString, and the
// labels are the keys GetDNValue looks up in that string.
constexpr NameAttribute kSubjectAttributes[] = {
    {"O", "2.5.4.10"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"OU", "2.5.4.11"},
    {"C", "2.5.4.6"},
    {"T", "2.5.4.12"},
    {"SN", "2.5.4.4"},
    {"GN", "2.5.4.42"},
    {"E", "1.2.840.113549.1.9.1"},
    {"INN", "1.2.643.3.131.1.1"},
    {"RNS-FSS", "1.2.643.3.141.1.1"},
    {"KP-FSS", "1.2.643.3.141.1.2"},
    {"OGRN", "1.2.643.100.1"},
    {"OGRNIP", "1.2.643.100.5"},
    {"SNILS", "1.2.643.100.3"},
    {"streetAddress", "2.5.4.9"},
    {"unstructuredName", "1.2.840.113549.1.9.2"},
};

// The first value of the attribute in Windows-1251, as the platform gives it: up to a zero
// character, at most 1023 characters; "" when absent or not decodable.
std::string NameValue(const X509_NAME* name, const char* oid) {
    if (!name)
        return {};
    const std::unique_ptr<ASN1_OBJECT, ObjectFree> object(OBJ_txt2obj(oid, 1));
    if (!object)
        return {};
    // Starting from -1 finds the first entry with this OID; repeated attributes after it are never
    // read.
    const int index = X509_NAME_get_index_by_OBJ(name, object.get(), -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    std::string text;
    const std::string_view raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                               static_cast<std::size_t>(ASN1_STRING_length(data)));
    // A T61String is read as UTF-8 when it is UTF-8, and byte by byte otherwise.
    if (ASN1_STRING_type(data) == V_ASN1_T61STRING && detail::IsUtf8(raw)) {
        text = raw;
    } else {
        unsigned char* utf8 = nullptr;
        // OpenSSL allocates the UTF-8 buffer, which is freed right after copying; a negative
        // length means the conversion failed, and the value counts as absent.
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0)
            return {};
        text.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
    }
    // Stops at the first embedded zero, as a zero-terminated buffer would: "Org\0X" becomes "Org".
    text.resize(std::min(text.find('\0'), text.size()));
    std::string ansi = AnsiFromUtf8(text);
    if (ansi.size() > kMaxNameValue)
        ansi.resize(kMaxNameValue);
    return ansi;
}

// The first non-empty value in the order CN, OU, O, e-mail wins, so a name whose CN is empty but
// whose OU is set shows the OU.
std::string DisplayName(const X509_NAME* name) {
    for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
        std::string value = NameValue(name, oid);
        if (!value.empty())
            return value;
    }
    return {};
}

// Seconds since 1970, clamped to what the record's unsigned 32-bit field holds.
std::uint32_t UnixSeconds(const ASN1_TIME* time) {
    std::tm tm{};
    // A null or unparsable time gives 0.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    // Days from 1970-01-01 of a civil date (H. Hinnant's algorithm).
    const long long y = static_cast<long long>(tm.tm_year) + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    const long long m = tm.tm_mon + 1;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + tm.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example for 1970-03-01: y 1970, m 3, era 4, yoe 370, doy 0, doe 135139, days
    // 4*146097+135139-719468 = 59.
    const long long days = era * 146097 + doe - 719468;
    const long long seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    // Times before 1970 become 0, and times past the 32-bit limit become 4294967295.
    return static_cast<std::uint32_t>(
        std::clamp<long long>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A field that was not requested holds 0 and, through UnixToDateTime's pre-1980 rule, shows as
// 01.01.1980.
std::string ValidityText(const TCertInfo& info) {
    return Ansi(", действует с ") + DateText(UnixToDateTime(info.NotBefore)) + Ansi(" по ") +
           DateText(UnixToDateTime(info.NotAfter));
}

}  // namespace

void X509Free::operator()(x509_st* certificate) const {
    X509_free(certificate);
}

DecodedCertificate DecodeCertificate(std::string_view bytes) {
    // Sizes beyond long are refused because d2i_X509 takes its length as a long.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return {};
    const auto decode = [](std::string_view der) {
        const auto* data = reinterpret_cast<const unsigned char*>(der.data());
        DecodedCertificate decoded(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
        // Empties the OpenSSL error queue so that a failed attempt, including the first one before
        // the fallback, leaves no stale errors for later calls.
        ERR_clear_error();
        return decoded;
    };
    if (DecodedCertificate certificate = decode(bytes))
        return certificate;
    // Names in string types OpenSSL refuses still make a certificate, read as the platform
    // reads them.
    const std::string readable = detail::WithReadableNames(bytes);
    // WithReadableNames returns "" when nothing needed rewriting, so identical bytes are never
    // decoded twice.
    return readable.empty() ? DecodedCertificate() : decode(readable);
}

void TVCertMgr::GetCertInfo(std::string_view bytes, std::uint32_t mask, TCertInfo& info) {
    info = TCertInfo{};
    if (const DecodedCertificate certificate = DecodeCertificate(bytes))
        GetCertInfoFromContext(*certificate, mask, info);
}

void TVCertMgr::GetCertInfoFromContext(const x509_st& certificate, std::uint32_t mask,
                                       TCertInfo& info) {
    // Mask is stored as given; each field is filled only when its bit is set and otherwise stays 0
    // or empty.
    info = TCertInfo{};
    info.Mask = mask;
    if (mask & ciNotBefore)
        info.NotBefore = UnixSeconds(X509_get0_notBefore(&certificate));
    if (mask & ciNotAfter)
        info.NotAfter = UnixSeconds(X509_get0_notAfter(&certificate));
    if (mask & ciSubject)
        info.Subject = ComposeSubjectString(certificate);
}

void TVCertMgr::FreeCertInfo(TCertInfo& info) {
    // Only the subject owns storage; swapping with an empty string releases its buffer instead of
    // merely clearing it.
    if (info.Mask & ciSubject)
        std::string().swap(info.Subject);
}

std::string ComposeSubjectString(const x509_st& certificate) {
    const X509_NAME* subject = X509_get_subject_name(&certificate);
    // The CN part comes from DisplayName and may therefore hold an OU, O or e-mail value, e.g.
    // "CN=Ivanov,O=Org,INN=7700000000".
    std::string text = "CN=" + DisplayName(subject);
    for (const NameAttribute& attribute : kSubjectAttributes) {
        const std::string value = NameValue(subject, attribute.oid);
        if (!value.empty())
            text += std::string(",") + attribute.label + "=" + value;
    }
    return text;
}

std::string SubjectDisplayName(const x509_st& certificate) {
    return DisplayName(X509_get_subject_name(&certificate));
}

std::string IssuerDisplayName(const x509_st& certificate) {
    return DisplayName(X509_get_issuer_name(&certificate));
}

std::string GetCertMatchKey(std::string_view bytes) {
    const DecodedCertificate certificate = DecodeCertificate(bytes);
    if (!certificate)
        return {};
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(certificate.get());
    if (!key || key->length <= 0)
        return {};
    const auto* data = reinterpret_cast<const char*>(key->data);
    const auto length = static_cast<std::size_t>(key->length);
    // A 270-byte bit string keeps bytes 206 to 269; a 40-byte one is kept whole.
    const std::size_t keep = std::min<std::size_t>(length, 64);
    return std::string(data + (length - keep), keep);
}

std::string CertificateChoiceLine(const TCertInfo& info) {
    // The CN is read back out of the composed subject string, so the record must have been filled
    // with ciSubject.
    return GetDNValue(info.Subject, "CN") + ValidityText(info);
}

std::string CertificateListLine(int number, const TCertInfo& info) {
    return std::to_string(number) + ". " + info.Subject + ValidityText(info);
}

}  // namespace certdesk
