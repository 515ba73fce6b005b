/*
 * Holds PKCS#11 object attributes as a map from type to raw bytes, and builds objects from a
 * caller's template. ReadTemplate copies and checks the C array. DefaultsFor gives every attribute
 * a class may carry. ApplyTemplate then overlays the template and refuses any type the defaults
 * lack, so DefaultsFor must run first and fixes the allowed set. Booleans are stored as one byte
 * and ulongs as sizeof(CK_ULONG) bytes in native order, which BoolOf and UlongOf read back.
 * IsSealed and IsSensitive single out CKA_VALUE of private objects.
 */
#include "attributes.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "error.h"

namespace softtoken {

// This is the value CKA_GOSTR3411_PARAMS takes by default on every GOST key.
const Bytes kStreebog256Oid = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};

namespace {

// A template value of these types must be exactly one byte long.
const std::set<CK_ATTRIBUTE_TYPE> kBoolTypes = {CKA_TOKEN,
                                                CKA_PRIVATE,
                                                CKA_MODIFIABLE,
                                                CKA_TRUSTED,
                                                CKA_SENSITIVE,
                                                CKA_ENCRYPT,
                                                CKA_DECRYPT,
                                                CKA_WRAP,
                                                CKA_UNWRAP,
                                                CKA_SIGN,
                                                CKA_SIGN_RECOVER,
                                                CKA_VERIFY,
                                                CKA_VERIFY_RECOVER,
                                                CKA_DERIVE,
                                                CKA_EXTRACTABLE,
                                                CKA_LOCAL,
                                                CKA_NEVER_EXTRACTABLE,
                                                CKA_ALWAYS_SENSITIVE,
                                                CKA_WRAP_WITH_TRUSTED,
                                                CKA_ALWAYS_AUTHENTICATE,
                                                CKA_COPYABLE,
                                                CKA_DESTROYABLE};

// A template value of these types must be exactly sizeof(CK_ULONG) bytes, for example 8 where long
// is 64 bits.
const std::set<CK_ATTRIBUTE_TYPE> kUlongTypes = {CKA_CLASS,
                                                 CKA_CERTIFICATE_TYPE,
                                                 CKA_KEY_TYPE,
                                                 CKA_CERTIFICATE_CATEGORY,
                                                 CKA_KEY_GEN_MECHANISM,
                                                 CKA_JAVA_MIDP_SECURITY_DOMAIN,
                                                 CKA_NAME_HASH_ALGORITHM};

// Set by the token itself, never by a template.
const std::set<CK_ATTRIBUTE_TYPE> kReadOnlyTypes = {CKA_LOCAL, CKA_ALWAYS_SENSITIVE,
                                                    CKA_NEVER_EXTRACTABLE, CKA_KEY_GEN_MECHANISM};

// Key attributes shared by public and private keys. Origin decides CKA_LOCAL and the generation
// mechanism. The two GOST parameter attributes exist only for CKK_GOSTR3410, so other key types
// cannot set them.
void AddCommonKey(Attributes& a, CK_KEY_TYPE keyType, Origin origin) {
    a[CKA_KEY_TYPE] = UlongValue(keyType);
    // An empty value still marks the attribute as present, which lets ApplyTemplate accept it from
    // a template.
    a[CKA_ID] = {};
    a[CKA_START_DATE] = {};
    a[CKA_END_DATE] = {};
    a[CKA_DERIVE] = BoolValue(false);
    a[CKA_LOCAL] = BoolValue(origin == Origin::Generated);
    // Keys that are not generated report CK_UNAVAILABLE_INFORMATION as their mechanism.
    a[CKA_KEY_GEN_MECHANISM] = UlongValue(origin == Origin::Generated ? CKM_GOSTR3410_KEY_PAIR_GEN
                                                                      : CK_UNAVAILABLE_INFORMATION);
    a[CKA_SUBJECT] = {};
    a[CKA_VALUE] = {};
    if (keyType == CKK_GOSTR3410) {
        a[CKA_GOSTR3410_PARAMS] = {};
        a[CKA_GOSTR3411_PARAMS] = kStreebog256Oid;
    }
}

}  // namespace

Bytes BoolValue(bool value) {
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

// The bytes are copied in native order, matching how a CK_ULONG is passed in a template.
Bytes UlongValue(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The fallback is returned when the attribute is missing or not exactly one byte; any nonzero byte
// reads as true.
bool BoolOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type, bool fallback) {
    auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != 1) {
        return fallback;
    }
    return it->second[0] != CK_FALSE;
}

// Returns nullopt for a missing attribute or one of the wrong size, so a test such as UlongOf(...)
// == CKO_PRIVATE_KEY is then false.
std::optional<CK_ULONG> UlongOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type) {
    auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != sizeof(CK_ULONG)) {
        return std::nullopt;
    }
    CK_ULONG value;
    std::memcpy(&value, it->second.data(), sizeof value);
    return value;
}

Attributes ReadTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    // A null array is allowed only when count is zero.
    if (count > 0 && attributes == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    Attributes result;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        // A zero-length value may have a null pointer and is stored empty.
        if (a.ulValueLen > 0 && a.pValue == nullptr) {
            throw Error(CKR_ARGUMENTS_BAD);
        }
        // CK_UNAVAILABLE_INFORMATION used as a length is refused, not taken as a huge size.
        if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        if ((kBoolTypes.count(a.type) && a.ulValueLen != 1) ||
            (kUlongTypes.count(a.type) && a.ulValueLen != sizeof(CK_ULONG))) {
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        const auto* p = static_cast<const unsigned char*>(a.pValue);
        Bytes value = a.ulValueLen ? Bytes(p, p + a.ulValueLen) : Bytes{};
        // A type may repeat only with identical bytes. For example, CKA_TOKEN given twice as 1 is
        // accepted, while 1 and then 0 raises CKR_TEMPLATE_INCONSISTENT.
        auto [it, inserted] = result.emplace(a.type, value);
        if (!inserted && it->second != value) {
            throw Error(CKR_TEMPLATE_INCONSISTENT);
        }
    }
    return result;
}

// Every attribute a class may have, each with its default. Classes other than data, certificate,
// public key and private key are refused.
Attributes DefaultsFor(CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType, Origin origin) {
    Attributes a;
    a[CKA_CLASS] = UlongValue(objectClass);
    a[CKA_TOKEN] = BoolValue(false);
    // Only private keys default to CKA_PRIVATE true.
    a[CKA_PRIVATE] = BoolValue(objectClass == CKO_PRIVATE_KEY);
    a[CKA_MODIFIABLE] = BoolValue(true);
    a[CKA_LABEL] = {};
    switch (objectClass) {
        case CKO_DATA:
            a[CKA_APPLICATION] = {};
            a[CKA_OBJECT_ID] = {};
            a[CKA_VALUE] = {};
            break;
        case CKO_CERTIFICATE:
            a[CKA_CERTIFICATE_TYPE] = UlongValue(CKC_X_509);
            a[CKA_TRUSTED] = BoolValue(false);
            a[CKA_CERTIFICATE_CATEGORY] = UlongValue(0);
            a[CKA_CHECK_VALUE] = {};
            a[CKA_START_DATE] = {};
            a[CKA_END_DATE] = {};
            a[CKA_SUBJECT] = {};
            a[CKA_ID] = {};
            a[CKA_ISSUER] = {};
            a[CKA_SERIAL_NUMBER] = {};
            a[CKA_VALUE] = {};
            a[CKA_URL] = {};
            a[CKA_HASH_OF_SUBJECT_PUBLIC_KEY] = {};
            a[CKA_HASH_OF_ISSUER_PUBLIC_KEY] = {};
            a[CKA_JAVA_MIDP_SECURITY_DOMAIN] = UlongValue(0);
            break;
        case CKO_PUBLIC_KEY:
            AddCommonKey(a, keyType, origin);
            a[CKA_ENCRYPT] = BoolValue(false);
            a[CKA_VERIFY] = BoolValue(true);
            a[CKA_VERIFY_RECOVER] = BoolValue(false);
            a[CKA_WRAP] = BoolValue(false);
            a[CKA_TRUSTED] = BoolValue(false);
            break;
        case CKO_PRIVATE_KEY:
            // A private key of any type other than GOST is refused before any attribute is built.
            if (keyType != CKK_GOSTR3410) {
                throw Error(CKR_ATTRIBUTE_VALUE_INVALID, "only GOST private keys are kept");
            }
            AddCommonKey(a, keyType, origin);
            a[CKA_SENSITIVE] = BoolValue(true);
            a[CKA_DECRYPT] = BoolValue(false);
            a[CKA_SIGN] = BoolValue(true);
            a[CKA_SIGN_RECOVER] = BoolValue(false);
            a[CKA_UNWRAP] = BoolValue(false);
            a[CKA_EXTRACTABLE] = BoolValue(false);
            a[CKA_ALWAYS_SENSITIVE] = BoolValue(origin == Origin::Generated);
            a[CKA_NEVER_EXTRACTABLE] = BoolValue(origin == Origin::Generated);
            a[CKA_WRAP_WITH_TRUSTED] = BoolValue(false);
            a[CKA_ALWAYS_AUTHENTICATE] = BoolValue(false);
            break;
        default:
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID, "object class not kept");
    }
    return a;
}

// The template is applied in place, in type order. When a check throws part way through, earlier
// values have already been overwritten.
void ApplyTemplate(Attributes& object, const Attributes& requested) {
    for (const auto& [type, value] : requested) {
        auto it = object.find(type);
        if (it == object.end()) {
            throw Error(CKR_ATTRIBUTE_TYPE_INVALID);
        }
        // Class and key type may appear in a template only with the value the object already has.
        if (type == CKA_CLASS || type == CKA_KEY_TYPE) {
            if (it->second != value) {
                throw Error(CKR_TEMPLATE_INCONSISTENT);
            }
            continue;
        }
        // A read-only type is refused whatever its value, even one equal to the default.
        if (kReadOnlyTypes.count(type)) {
            throw Error(CKR_ATTRIBUTE_READ_ONLY);
        }
        it->second = value;
    }
    // Runs after all values are applied: a private key must end up sensitive and not extractable,
    // so a template with CKA_EXTRACTABLE true fails here.
    if (UlongOf(object, CKA_CLASS) == CKO_PRIVATE_KEY &&
        (!BoolOf(object, CKA_SENSITIVE) || BoolOf(object, CKA_EXTRACTABLE))) {
        throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

// CKA_VALUE is sealed for any object marked private, and for every private key even when
// CKA_PRIVATE is false.
bool IsSealed(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    return type == CKA_VALUE &&
           (BoolOf(object, CKA_PRIVATE) || UlongOf(object, CKA_CLASS) == CKO_PRIVATE_KEY);
}

// Narrower than IsSealed: only a private key's CKA_VALUE counts as sensitive.
bool IsSensitive(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    return type == CKA_VALUE && UlongOf(object, CKA_CLASS) == CKO_PRIVATE_KEY;
}

}  // namespace softtoken
