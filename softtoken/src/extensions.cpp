// The vendor extensions: a certificate request for a key pair on the token, a CMS signature
// with the key of a certificate on the token, and the release of their buffers.
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "gost_crypto.h"
#include "module.h"

namespace softtoken {

namespace {

// Turns a flat array of alternating name and value strings into pairs; count counts strings, not
// pairs, so count 4 gives two pairs and an odd count is refused. A zero count allows a null array
// and yields no pairs; any null entry is refused.
crypto::StringPairs Pairs(char** strings, CK_ULONG count) {
    if (count % 2 != 0 || (count > 0 && strings == nullptr)) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    crypto::StringPairs pairs;
    for (CK_ULONG i = 0; i < count; i += 2) {
        if (strings[i] == nullptr || strings[i + 1] == nullptr) {
            throw Error(CKR_ARGUMENTS_BAD);
        }
        pairs.emplace_back(strings[i], strings[i + 1]);
    }
    return pairs;
}

// A missing attribute gives empty bytes, which the callers' later checks treat as absent.
Bytes ValueOf(const ObjectRecord& object, CK_ATTRIBUTE_TYPE type) {
    auto it = object.attributes.find(type);
    return it == object.attributes.end() ? Bytes{} : it->second;
}

}  // namespace

// Builds a PEM certificate request for a GOST public key object, signing it with the private key
// found through the public key's CKA_ID and value. The buffer handed back belongs to this module
// until the caller passes it to FreeBuffer.
void Module::CreateCsr(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE publicKey, char** subject,
                       CK_ULONG subjectCount, CK_BYTE_PTR* request, CK_ULONG_PTR requestLength,
                       char** extensions, CK_ULONG extensionCount) {
    Session& session = SessionOf(handle);
    if (!sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    // At least one subject pair is required; the extensions may be empty.
    if (request == nullptr || requestLength == nullptr || subjectCount == 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    crypto::StringPairs subjectPairs = Pairs(subject, subjectCount);
    crypto::StringPairs extensionPairs = Pairs(extensions, extensionCount);
    ObjectRecord key = KeyObject(session, publicKey);
    Bytes params = ValueOf(key, CKA_GOSTR3410_PARAMS);
    Bytes publicValue = ValueOf(key, CKA_VALUE);
    // The public key object must be a GOST public key with a 64-byte value and a supported
    // parameter set.
    if (UlongOf(key.attributes, CKA_CLASS) != CKO_PUBLIC_KEY ||
        UlongOf(key.attributes, CKA_KEY_TYPE) != CKK_GOSTR3410 || publicValue.size() != 64 ||
        !crypto::IsSupportedParamSet(params)) {
        throw Error(CKR_KEY_TYPE_INCONSISTENT);
    }
    // Without a private key matching this ID and public value there is nothing to sign the request
    // with.
    std::optional<ObjectRecord> privateKey =
        MatchingPrivateKey(session, ValueOf(key, CKA_ID), publicValue);
    if (!privateKey) {
        throw Error(CKR_KEY_HANDLE_INVALID);
    }
    std::string pem = crypto::MakeCertificateRequest(params, SealedValue(session, *privateKey),
                                                     publicValue, subjectPairs, extensionPairs);
    // Terminated as well, for callers that treat the PEM as a C string.
    auto* buffer = static_cast<CK_BYTE_PTR>(std::malloc(pem.size() + 1));
    if (buffer == nullptr) {
        throw Error(CKR_HOST_MEMORY);
    }
    std::memcpy(buffer, pem.data(), pem.size());
    buffer[pem.size()] = 0;
    // Recorded so FreeBuffer accepts this pointer later; requestLength leaves the terminator out,
    // so a 500-character PEM gets a 501-byte buffer and length 500.
    buffers_.insert(buffer);
    *request = buffer;
    *requestLength = pem.size();
}

// Signs data with the private key matching a certificate on the token and returns the CMS in a
// module-owned buffer; flags 1 asks for detached content, 0 for attached, and any other value is
// refused.
void Module::Pkcs7Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length,
                       CK_OBJECT_HANDLE certificate, CK_BYTE_PTR* signature,
                       CK_ULONG_PTR signatureLength, CK_ULONG flags) {
    Session& session = SessionOf(handle);
    if (!sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    if (signature == nullptr || signatureLength == nullptr || (data == nullptr && length > 0) ||
        (flags != 0 && flags != 1)) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    ObjectRecord object = FindObject(session, certificate);
    if (UlongOf(object.attributes, CKA_CLASS) != CKO_CERTIFICATE) {
        throw Error(CKR_OBJECT_HANDLE_INVALID);
    }
    Bytes der = SealedValue(session, object);
    // The stored certificate must decode, since its public value is what selects the private key.
    std::optional<crypto::CertificateFields> fields = crypto::DecodeCertificate(der);
    if (!fields) {
        throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
    }
    std::optional<ObjectRecord> privateKey =
        MatchingPrivateKey(session, ValueOf(object, CKA_ID), fields->publicValue);
    if (!privateKey) {
        throw Error(CKR_KEY_HANDLE_INVALID);
    }
    Bytes cms =
        crypto::MakeSignedData(ValueOf(*privateKey, CKA_GOSTR3410_PARAMS),
                               SealedValue(session, *privateKey), der, data, length, flags == 1);
    // At least one byte is asked for, so an empty result does not end up as a null pointer
    // reported as out of memory.
    auto* buffer = static_cast<CK_BYTE_PTR>(std::malloc(cms.empty() ? 1 : cms.size()));
    if (buffer == nullptr) {
        throw Error(CKR_HOST_MEMORY);
    }
    std::memcpy(buffer, cms.data(), cms.size());
    buffers_.insert(buffer);
    *signature = buffer;
    *signatureLength = cms.size();
}

// A null pointer is ignored, as with free.
void Module::FreeBuffer(CK_BYTE_PTR buffer) {
    if (buffer == nullptr) {
        return;
    }
    // Only what this module handed out is released, and only once.
    if (buffers_.erase(buffer) == 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    std::free(buffer);
}

}  // namespace softtoken
