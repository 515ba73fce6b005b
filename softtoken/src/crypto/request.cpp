/*
 * Builds a signed PKCS#10 certificate request in PEM for a GOST key. MakeCertificateRequest first
 * rebuilds the private key and refuses it unless its public value matches the one given. It then
 * turns each subject pair into one name entry through AttributeType and AddAttribute, and each
 * extension pair into an X509_EXTENSION through MakeExtension. Subject values get the string type
 * and length bounds of kRules or of OpenSSL's string table; extensions are raw DER given in hex,
 * or keyUsage and extendedKeyUsage lists. Input the code cannot carry ends in BadArgument, a
 * failing OpenSSL call ends in Fail, and the request is signed with Streebog-256.
 */
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "openssl_util.h"

namespace softtoken::crypto {
namespace {

using detail::BadArgument;
using detail::Owned;

// The subject attributes of a qualified certificate as the standards fix them: RFC 5280's
// upper bounds (ub-emailaddress-length 255), X.520's for the street, PKCS #9's for the
// unstructured name, and INN, OGRN, OGRNIP and SNILS as digits of one length each. Each is
// encoded as exactly one string type, whatever string mask the host process has set.
struct AttributeRule {
    int nid;
    // The one string type allowed, as a B_ASN1_ mask bit, so ASN1_mbstring_ncopy cannot pick
    // another.
    unsigned long stringType;
    // Bounds in characters as ASN1_mbstring_ncopy counts them; AddAttribute passes -1 where no
    // bound applies.
    long minLength;
    long maxLength;
};
// The upper bound given to surname and givenName.
constexpr long kUbName = 32768;
constexpr std::array<AttributeRule, 16> kRules{{
    {NID_commonName, B_ASN1_UTF8STRING, 1, 64},
    {NID_countryName, B_ASN1_PRINTABLESTRING, 2, 2},
    {NID_organizationName, B_ASN1_UTF8STRING, 1, 64},
    {NID_stateOrProvinceName, B_ASN1_UTF8STRING, 1, 128},
    {NID_localityName, B_ASN1_UTF8STRING, 1, 128},
    {NID_organizationalUnitName, B_ASN1_UTF8STRING, 1, 64},
    {NID_title, B_ASN1_UTF8STRING, 1, 64},
    {NID_pkcs9_emailAddress, B_ASN1_IA5STRING, 1, 255},
    {NID_INN, B_ASN1_NUMERICSTRING, 12, 12},
    {NID_OGRN, B_ASN1_NUMERICSTRING, 13, 13},
    {NID_OGRNIP, B_ASN1_NUMERICSTRING, 15, 15},
    {NID_SNILS, B_ASN1_NUMERICSTRING, 11, 11},
    {NID_streetAddress, B_ASN1_UTF8STRING, 1, 128},
    {NID_surname, B_ASN1_UTF8STRING, 1, kUbName},
    {NID_givenName, B_ASN1_UTF8STRING, 1, kUbName},
    {NID_pkcs9_unstructuredName, B_ASN1_UTF8STRING, 1, 255},
}};

// Linear lookup in kRules; null for an attribute the table does not name.
const AttributeRule* RuleOf(int nid) {
    for (const auto& rule : kRules) {
        if (rule.nid == nid) {
            return &rule;
        }
    }
    return nullptr;
}

// Arcs of digits separated by single dots, at least two of them; OpenSSL alone lets "1..2" by.
bool IsDottedOid(const std::string& text) {
    // "1.2.643" has three arcs and passes; "1" has one arc, and "1..2" and "1.2." hold an empty
    // arc, so all three fail.
    std::size_t arcs = 0;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        std::string arc = text.substr(start, end == std::string::npos ? end : end - start);
        if (arc.empty() || arc.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        ++arcs;
        if (end == std::string::npos) {
            return arcs >= 2;
        }
        start = end + 1;
    }
}

detail::Object AttributeType(const std::string& type) {
    // Only these six are taken by name; any other type, a long name such as "emailAddress"
    // included, must come as a dotted OID.
    static constexpr std::array<const char*, 6> kShortNames{"CN", "C", "O", "ST", "L", "OU"};
    for (const char* name : kShortNames) {
        if (type == name) {
            return detail::Object(OBJ_nid2obj(OBJ_sn2nid(name)));
        }
    }
    // The 1 makes OBJ_txt2obj accept the numeric form only, and IsDottedOid shuts out the forms
    // OpenSSL would let by.
    detail::Object oid(IsDottedOid(type) ? OBJ_txt2obj(type.c_str(), 1) : nullptr);
    if (!oid) {
        BadArgument("unknown subject attribute type \"" + type + "\"");
    }
    return oid;
}

// An attribute of the table above by its rule; any other by OpenSSL's string table, with only
// UTF8String where the table lets the global mask choose: a foreign process may have set another
// mask.
void AddAttribute(X509_NAME* name, const std::string& type, const std::string& value) {
    detail::Object object = AttributeType(type);
    int nid = OBJ_obj2nid(object.get());
    // Used when neither the table nor OpenSSL knows the attribute: UTF8String, and with -1 no
    // length bounds.
    unsigned long mask = B_ASN1_UTF8STRING;
    long minLength = -1;
    long maxLength = -1;
    if (const AttributeRule* rule = RuleOf(nid)) {
        mask = rule->stringType;
        minLength = rule->minLength;
        maxLength = rule->maxLength;
        // NumericString allows a space; these numbers are digits only.
        if (mask == B_ASN1_NUMERICSTRING &&
            value.find_first_not_of("0123456789") != std::string::npos) {
            BadArgument("the value of subject attribute \"" + type + "\" is not digits");
        }
    } else if (const ASN1_STRING_TABLE* table =
                   nid == NID_undef ? nullptr : ASN1_STRING_TABLE_get(nid)) {
        // A table entry marked STABLE_NO_MASK keeps its own mask; otherwise only its UTF8String
        // bit survives. For a type whose table allows PrintableString alone the result is 0, and
        // the check below falls back to UTF8String.
        mask = (table->flags & STABLE_NO_MASK) ? table->mask : table->mask & B_ASN1_UTF8STRING;
        minLength = table->minsize;
        maxLength = table->maxsize;
    }
    if (mask == 0) {
        mask = B_ASN1_UTF8STRING;
    }
    ASN1_STRING* raw = nullptr;
    // Sizes beyond int are refused before the cast; ASN1_mbstring_ncopy fails on bad UTF-8, on a
    // character outside the mask's types or on a length out of bounds.
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        ASN1_mbstring_ncopy(&raw, reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(value.size()), MBSTRING_UTF8, mask, minLength,
                            maxLength) < 0) {
        BadArgument("the value of subject attribute \"" + type + "\" is not valid for it");
    }
    Owned<ASN1_STRING, ASN1_STRING_free> string(raw);
    // The entry is built from the encoded string's own type and bytes, so the type chosen above
    // goes into the name unchanged.
    Owned<X509_NAME_ENTRY, X509_NAME_ENTRY_free> entry(X509_NAME_ENTRY_create_by_OBJ(
        nullptr, object.get(), ASN1_STRING_type(string.get()), ASN1_STRING_get0_data(string.get()),
        ASN1_STRING_length(string.get())));
    // Position -1 appends and set 0 opens a new RDN, so each subject pair becomes its own RDN in
    // the caller's order.
    if (!entry || !X509_NAME_add_entry(name, entry.get(), -1, 0)) {
        detail::Fail("request subject");
    }
}

// Comma-separated with nothing trimmed: "a,b" gives two items, "", "a,,b" and "a," hold an empty
// entry and are refused, and "a, b" keeps the space in " b".
std::vector<std::string> SplitList(const std::string& list, const std::string& what) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        auto end = list.find(',', start);
        std::string item = list.substr(start, end == std::string::npos ? end : end - start);
        if (item.empty()) {
            BadArgument("an empty entry in the " + what + " list");
        }
        items.push_back(item);
        if (end == std::string::npos) {
            return items;
        }
        start = end + 1;
    }
}

detail::Extension KeyUsage(const std::string& list) {
    static constexpr std::array<const char*, 9> kBits{
        "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
        "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly"};
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(ASN1_BIT_STRING_new());
    if (!bits) {
        detail::Fail("key usage");
    }
    for (const auto& name : SplitList(list, "key usage")) {
        // The index in kBits is the bit number, so "digitalSignature,keyCertSign" sets bits 0 and
        // 5. A repeated name sets the same bit again.
        auto found = std::find(kBits.begin(), kBits.end(), std::string_view(name));
        if (found == kBits.end()) {
            BadArgument("unknown key usage \"" + name + "\"");
        }
        if (!ASN1_BIT_STRING_set_bit(bits.get(), static_cast<int>(found - kBits.begin()), 1)) {
            detail::Fail("key usage");
        }
    }
    // The 0 leaves the extension not critical; ExtendedKeyUsage encodes its extension the same
    // way.
    detail::Extension extension(X509V3_EXT_i2d(NID_key_usage, 0, bits.get()));
    if (!extension) {
        detail::Fail("key usage");
    }
    return extension;
}

detail::Extension ExtendedKeyUsage(const std::string& list) {
    Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usages(EXTENDED_KEY_USAGE_new());
    if (!usages) {
        detail::Fail("extended key usage");
    }
    for (const auto& text : SplitList(list, "extended key usage")) {
        // Only numeric OIDs are taken; names such as "serverAuth" are refused.
        detail::Object oid(IsDottedOid(text) ? OBJ_txt2obj(text.c_str(), 1) : nullptr);
        if (!oid) {
            BadArgument("\"" + text + "\" is not a dotted OID");
        }
        if (!sk_ASN1_OBJECT_push(usages.get(), oid.get())) {
            detail::Fail("extended key usage");
        }
        // Once pushed, the stack owns the object; releasing it keeps the Object wrapper from
        // freeing it a second time.
        oid.release();
    }
    detail::Extension extension(X509V3_EXT_i2d(NID_ext_key_usage, 0, usages.get()));
    if (!extension) {
        detail::Fail("extended key usage");
    }
    return extension;
}

// The value of one hexadecimal digit in either case, -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The hex must hold exactly one DER element: the extension value as it goes into the request.
Bytes DerValue(const std::string& name, std::string_view hex) {
    Bytes der;
    if (hex.empty() || hex.size() % 2 != 0) {
        BadArgument("the value of extension \"" + name + "\" is not DER in hexadecimal");
    }
    // Two hex digits per byte, high digit first: "0500" gives the bytes 0x05 0x00.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            BadArgument("the value of extension \"" + name + "\" is not DER in hexadecimal");
        }
        der.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0;
    int cls = 0;
    int flags = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size()));
    // 0x80 is a parse error, bit 0 the indefinite length form DER does not allow.
    if ((flags & 0x80) || (flags & 1) || p + length != der.data() + der.size()) {
        BadArgument("the value of extension \"" + name + "\" is not one DER element");
    }
    return der;
}

detail::Object ExtensionName(const std::string& name) {
    // An OpenSSL short name is tried first, then a dotted OID.
    int nid = OBJ_sn2nid(name.c_str());
    detail::Object oid(nid != NID_undef    ? OBJ_nid2obj(nid)
                       : IsDottedOid(name) ? OBJ_txt2obj(name.c_str(), 1)
                                           : nullptr);
    if (!oid) {
        BadArgument("unknown extension \"" + name + "\"");
    }
    return oid;
}

detail::Extension MakeExtension(const std::string& name, const std::string& value) {
    static constexpr std::string_view kDer = "DER:";
    // A "DER:" value wins for any name, keyUsage included, and its bytes become the extension's
    // value as given, not marked critical.
    if (value.compare(0, kDer.size(), kDer) == 0) {
        detail::Object oid = ExtensionName(name);
        Bytes der = DerValue(name, std::string_view(value).substr(kDer.size()));
        detail::OctetString octets(ASN1_OCTET_STRING_new());
        if (!octets ||
            !ASN1_OCTET_STRING_set(octets.get(), der.data(), static_cast<int>(der.size()))) {
            detail::Fail("request extension");
        }
        detail::Extension extension(
            X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, octets.get()));
        if (!extension) {
            detail::Fail("request extension");
        }
        return extension;
    }
    // Without "DER:" only these two names have a readable form; any other name is refused below.
    if (name == "keyUsage") {
        return KeyUsage(value);
    }
    if (name == "extendedKeyUsage") {
        return ExtendedKeyUsage(value);
    }
    BadArgument("extension \"" + name + "\" needs a DER: value");
}

}  // namespace

std::string MakeCertificateRequest(const Bytes& paramSet, const Bytes& privateKey,
                                   const Bytes& publicValue, const StringPairs& subject,
                                   const StringPairs& extensions) {
    // Throws for an unsupported parameter set or an invalid private value before anything is
    // built.
    detail::PKey key = detail::PrivateKey(paramSet, privateKey);
    // The request carries the key's own public value, so a given value that does not belong to the
    // private key is refused rather than signed.
    if (detail::GostPublicValue(key.get()) != publicValue) {
        BadArgument("the public value is not the private key's");
    }
    detail::Request request(X509_REQ_new());
    detail::Name name(X509_NAME_new());
    if (!request || !name) {
        detail::Fail("request");
    }
    for (const auto& [type, value] : subject) {
        AddAttribute(name.get(), type, value);
    }
    detail::Extensions requested(sk_X509_EXTENSION_new_null());
    if (!requested) {
        detail::Fail("request extensions");
    }
    for (const auto& [extensionName, value] : extensions) {
        detail::Extension extension = MakeExtension(extensionName, value);
        if (!sk_X509_EXTENSION_push(requested.get(), extension.get())) {
            detail::Fail("request extensions");
        }
        // Once pushed, the stack owns the extension and the wrapper lets go of it; after a failed
        // push the wrapper still frees it.
        extension.release();
    }
    if (!X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) ||
        !X509_REQ_set_subject_name(request.get(), name.get()) ||
        !X509_REQ_set_pubkey(request.get(), key.get()) ||
        (!extensions.empty() && !X509_REQ_add_extensions(request.get(), requested.get())) ||
        X509_REQ_sign(request.get(), key.get(), detail::Streebog256Md()) <= 0) {
        detail::Fail("request signature");
    }
    detail::Bio out(BIO_new(BIO_s_mem()));
    if (!out || !PEM_write_bio_X509_REQ(out.get(), request.get())) {
        detail::Fail("request encoding");
    }
    char* data = nullptr;
    // The BIO holds the bytes; they are copied into the string before out frees them.
    long size = BIO_get_mem_data(out.get(), &data);
    // Drops whatever the encoding left queued, so none of it is left for the next OpenSSL user in
    // the process.
    ERR_clear_error();
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace softtoken::crypto
