// Key pair generation, signing, verification, digests and random numbers. A hashing
// mechanism hashes each part as it comes, so multi-part operations hold no more than a digest
// state; an operation ends as PKCS#11 says: on any failure, and on success other than a
// length query or a buffer too small.
#include "mechanisms.h"

#include <algorithm>
#include <memory>

#include "error.h"
#include "module.h"
#include "softtoken_ext.h"

namespace softtoken {

namespace {

// Length of a signature in bytes: what Sign reports and what Verify requires.
constexpr CK_ULONG kSignatureLength = 64;
// Length of the ready-made digest that CKM_GOSTR3410 takes as its data, since that mechanism does
// no hashing here.
constexpr std::size_t kRawDigestLength = 32;

// True only for a GOST R 34.10 key object of the given class.
bool IsGostKey(const ObjectRecord& object, CK_OBJECT_CLASS objectClass) {
    return UlongOf(object.attributes, CKA_CLASS) == objectClass &&
           UlongOf(object.attributes, CKA_KEY_TYPE) == CKK_GOSTR3410;
}

// A missing attribute gives empty bytes.
Bytes Attribute(const ObjectRecord& object, CK_ATTRIBUTE_TYPE type) {
    auto it = object.attributes.find(type);
    return it == object.attributes.end() ? Bytes{} : it->second;
}

// Feeds data to the operation: its digest, or the digest CKM_GOSTR3410 is given.
void Feed(Session& session, const unsigned char* data, CK_ULONG length) {
    // A null pointer is allowed only with zero length.
    if (data == nullptr && length > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // A hashing mechanism absorbs each part at once, so nothing is stored in the session.
    if (session.digest) {
        session.digest->Update(data, length);
        return;
    }
    // Raw CKM_GOSTR3410 collects its parts instead, capped at 32 bytes in total: parts of 20 and
    // 12 bytes fit, and a further byte gives CKR_DATA_LEN_RANGE.
    if (session.data.size() + length > kRawDigestLength) {
        throw Error(CKR_DATA_LEN_RANGE);
    }
    session.data.insert(session.data.end(), data, data + length);
}

// Runs a step of an operation; a failure ends the operation.
template <class Step>
void EndingOnFailure(Session& session, Step&& step) {
    // Catching everything and rethrowing keeps the original Error and its return value for the
    // caller, while the session's operation is ended first.
    try {
        step();
    } catch (...) {
        session.EndOperation();
        throw;
    }
}

// Whether the caller only asks for the length, or gave too little room: both leave the
// operation as it was.
bool OnlyLength(Session& session, CK_BYTE_PTR out, CK_ULONG_PTR outLength, CK_ULONG needed) {
    // With no outLength there is nowhere to answer, so this case ends the operation, unlike the
    // two below.
    if (outLength == nullptr) {
        session.EndOperation();
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // A null output buffer is a length query: true tells the caller to return with the operation
    // still active.
    if (out == nullptr) {
        *outLength = needed;
        return true;
    }
    // Too small, e.g. 32 given where 64 is needed: the needed size is written back and
    // CKR_BUFFER_TOO_SMALL thrown. The throw happens outside EndingOnFailure, so the operation
    // stays active for a retry.
    if (*outLength < needed) {
        *outLength = needed;
        throw Error(CKR_BUFFER_TOO_SMALL);
    }
    return false;
}

}  // namespace

// Table of supported mechanisms with their key size range, flags and digest algorithm. An entry
// with no digest algorithm does no hashing: key pair generation, and raw CKM_GOSTR3410, which
// signs a supplied 32-byte digest. The table is static, so it is built once, and the pointers
// FindMechanism returns stay valid.
const std::vector<MechanismEntry>& Mechanisms() {
    using crypto::DigestAlgorithm;
    static const std::vector<MechanismEntry> mechanisms = {
        {CKM_GOSTR3410_KEY_PAIR_GEN, {256, 256, CKF_GENERATE_KEY_PAIR}, std::nullopt},
        {CKM_GOSTR3410, {256, 256, CKF_SIGN | CKF_VERIFY}, std::nullopt},
        {CKM_GOSTR3410_WITH_GOSTR3411, {256, 256, CKF_SIGN | CKF_VERIFY}, DigestAlgorithm::Gost94},
        {CKM_GOSTR3410_WITH_GOSTR3411_12_256,
         {256, 256, CKF_SIGN | CKF_VERIFY},
         DigestAlgorithm::Streebog256},
        {CKM_GOSTR3411, {0, 0, CKF_DIGEST}, DigestAlgorithm::Gost94},
        {CKM_GOSTR3411_12_256, {0, 0, CKF_DIGEST}, DigestAlgorithm::Streebog256},
        {CKM_GOSTR3411_12_512, {0, 0, CKF_DIGEST}, DigestAlgorithm::Streebog512},
    };
    return mechanisms;
}

// Linear search; nullptr means the mechanism is not supported.
const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type) {
    const auto& all = Mechanisms();
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const MechanismEntry& entry) { return entry.type == type; });
    return it == all.end() ? nullptr : &*it;
}

void Module::GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                             CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                             CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                             CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    Session& session = SessionOf(handle);
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    if (mechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN) {
        throw Error(CKR_MECHANISM_INVALID);
    }
    if (!sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    Attributes publicRequested = ReadTemplate(publicTemplate, publicCount);
    Attributes privateRequested = ReadTemplate(privateTemplate, privateCount);
    // CKA_VALUE is generated here, so a template that supplies it conflicts.
    if (publicRequested.count(CKA_VALUE) || privateRequested.count(CKA_VALUE)) {
        throw Error(CKR_TEMPLATE_INCONSISTENT);
    }
    auto publicParams = publicRequested.find(CKA_GOSTR3410_PARAMS);
    auto privateParams = privateRequested.find(CKA_GOSTR3410_PARAMS);
    // The parameter set may come from either template, but at least one must give it.
    if (publicParams == publicRequested.end() && privateParams == privateRequested.end()) {
        throw Error(CKR_TEMPLATE_INCOMPLETE);
    }
    // The public template's value wins; a private one that is also given must agree, so two
    // different sets give CKR_TEMPLATE_INCONSISTENT.
    Bytes params =
        publicParams != publicRequested.end() ? publicParams->second : privateParams->second;
    if (privateParams != privateRequested.end() && privateParams->second != params) {
        throw Error(CKR_TEMPLATE_INCONSISTENT);
    }
    if (!crypto::IsSupportedParamSet(params)) {
        throw Error(CKR_DOMAIN_PARAMS_INVALID);
    }
    // Defaults come first, then the parameter set, then the caller's templates, so templates
    // override defaults; the generated values are written after the templates.
    Attributes publicAttributes = DefaultsFor(CKO_PUBLIC_KEY, CKK_GOSTR3410, Origin::Generated);
    Attributes privateAttributes = DefaultsFor(CKO_PRIVATE_KEY, CKK_GOSTR3410, Origin::Generated);
    publicAttributes[CKA_GOSTR3410_PARAMS] = params;
    privateAttributes[CKA_GOSTR3410_PARAMS] = params;
    ApplyTemplate(publicAttributes, publicRequested);
    ApplyTemplate(privateAttributes, privateRequested);
    crypto::KeyPair pair = crypto::GenerateKeyPair(params);
    publicAttributes[CKA_VALUE] = pair.publicValue;
    privateAttributes[CKA_VALUE] = pair.privateKey;
    // The private record also stores the public value, so the private object carries it even apart
    // from the public one.
    privateAttributes[kPublicValueAttribute] = pair.publicValue;
    // Handles are read back in the order the records were given, public first.
    std::vector<CK_OBJECT_HANDLE> handles = Keep(
        session,
        {Seal(session, std::move(publicAttributes)), Seal(session, std::move(privateAttributes))});
    *publicKey = handles[0];
    *privateKey = handles[1];
}

// Every check runs before the session is touched, so a refused init leaves it as it was. Signing
// needs a private GOST key with CKA_SIGN and a logged-in user; verifying needs a public GOST key
// with CKA_VERIFY and no login.
void Module::BeginKeyOperation(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                               CK_OBJECT_HANDLE key, Operation operation) {
    Session& session = SessionOf(handle);
    if (session.operation != Operation::None) {
        throw Error(CKR_OPERATION_ACTIVE);
    }
    if (mechanism == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    const bool signing = operation == Operation::Sign;
    const MechanismEntry* entry = FindMechanism(mechanism->mechanism);
    // The mechanism must be known and flagged for this direction; a digest-only mechanism fails
    // here.
    if (entry == nullptr || !(entry->info.flags & (signing ? CKF_SIGN : CKF_VERIFY))) {
        throw Error(CKR_MECHANISM_INVALID);
    }
    ObjectRecord record = KeyObject(session, key);
    if (!IsGostKey(record, signing ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY)) {
        throw Error(CKR_KEY_TYPE_INCONSISTENT);
    }
    if (!BoolOf(record.attributes, signing ? CKA_SIGN : CKA_VERIFY)) {
        throw Error(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    if (signing && !sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    // The session is reset before the new operation's state is set.
    session.EndOperation();
    // Hashing mechanisms get a fresh digest state; raw CKM_GOSTR3410 gets none, so Feed collects
    // the digest bytes instead.
    if (entry->digest) {
        session.digest = std::make_unique<crypto::Digest>(*entry->digest);
    }
    session.operation = operation;
    session.mechanism = entry->type;
    session.key = key;
}

// Also refuses a call for another kind of operation than the active one, e.g. SignUpdate while a
// verify is under way.
Session& Module::SessionIn(CK_SESSION_HANDLE handle, Operation operation) {
    Session& session = SessionOf(handle);
    if (session.operation != operation) {
        throw Error(CKR_OPERATION_NOT_INITIALIZED);
    }
    return session;
}

void Module::ContinueOperation(CK_SESSION_HANDLE handle, Operation operation, CK_BYTE_PTR part,
                               CK_ULONG length) {
    Session& session = SessionIn(handle, operation);
    EndingOnFailure(session, [&] { Feed(session, part, length); });
}

// Either finishes the hash or hands over the collected raw digest, which must be exactly 32 bytes;
// 31 bytes gives CKR_DATA_LEN_RANGE.
Bytes Module::OperationDigest(Session& session) {
    if (session.digest) {
        return session.digest->Final();
    }
    if (session.data.size() != kRawDigestLength) {
        throw Error(CKR_DATA_LEN_RANGE);
    }
    return session.data;
}

// Callers first pass the output through OnlyLength, so it is known to hold kSignatureLength bytes
// and std::copy writes straight into it.
void Module::FinishSign(Session& session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    EndingOnFailure(session, [&] {
        Bytes digest = OperationDigest(session);
        ObjectRecord key = KeyObject(session, session.key);
        Bytes result = crypto::SignDigest(Attribute(key, CKA_GOSTR3410_PARAMS),
                                          SealedValue(session, key), digest);
        std::copy(result.begin(), result.end(), signature);
        *signatureLength = result.size();
    });
    // Success ends the operation too; a failure has already ended it inside EndingOnFailure.
    session.EndOperation();
}

void Module::SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    BeginKeyOperation(handle, mechanism, key, Operation::Sign);
}

// The length query returns before any data is fed, so the caller can repeat the call with the same
// data and a buffer.
void Module::Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    Session& session = SessionIn(handle, Operation::Sign);
    if (OnlyLength(session, signature, signatureLength, kSignatureLength)) {
        return;
    }
    EndingOnFailure(session, [&] { Feed(session, data, length); });
    FinishSign(session, signature, signatureLength);
}

void Module::SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    ContinueOperation(handle, Operation::Sign, part, length);
}

// Ends a multi-part sign whose data came through SignUpdate; a length query leaves the operation
// active.
void Module::SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature,
                       CK_ULONG_PTR signatureLength) {
    Session& session = SessionIn(handle, Operation::Sign);
    if (OnlyLength(session, signature, signatureLength, kSignatureLength)) {
        return;
    }
    FinishSign(session, signature, signatureLength);
}

void Module::VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                        CK_OBJECT_HANDLE key) {
    BeginKeyOperation(handle, mechanism, key, Operation::Verify);
}

// Any failure, a wrong length or a bad signature included, ends the operation through
// EndingOnFailure; success ends it below.
void Module::FinishVerify(Session& session, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    EndingOnFailure(session, [&] {
        if (signature == nullptr && signatureLength > 0) {
            throw Error(CKR_ARGUMENTS_BAD);
        }
        Bytes digest = OperationDigest(session);
        // Only a 64-byte signature is accepted.
        if (signatureLength != kSignatureLength) {
            throw Error(CKR_SIGNATURE_LEN_RANGE);
        }
        ObjectRecord key = KeyObject(session, session.key);
        if (!crypto::VerifyDigest(Attribute(key, CKA_GOSTR3410_PARAMS), Attribute(key, CKA_VALUE),
                                  digest, Bytes(signature, signature + signatureLength))) {
            throw Error(CKR_SIGNATURE_INVALID);
        }
    });
    session.EndOperation();
}

// There is no length query here, since the signature is input, so the data is fed right away.
void Module::Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length,
                    CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    Session& session = SessionIn(handle, Operation::Verify);
    EndingOnFailure(session, [&] { Feed(session, data, length); });
    FinishVerify(session, signature, signatureLength);
}

void Module::VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    ContinueOperation(handle, Operation::Verify, part, length);
}

void Module::VerifyFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature,
                         CK_ULONG signatureLength) {
    FinishVerify(SessionIn(handle, Operation::Verify), signature, signatureLength);
}

// Same rules as a key operation, without a key or login: an active operation blocks a new one.
void Module::DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    Session& session = SessionOf(handle);
    if (session.operation != Operation::None) {
        throw Error(CKR_OPERATION_ACTIVE);
    }
    if (mechanism == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    const MechanismEntry* entry = FindMechanism(mechanism->mechanism);
    // Every entry flagged CKF_DIGEST has a digest algorithm, so entry->digest holds a value below.
    if (entry == nullptr || !(entry->info.flags & CKF_DIGEST)) {
        throw Error(CKR_MECHANISM_INVALID);
    }
    session.EndOperation();
    session.digest = std::make_unique<crypto::Digest>(*entry->digest);
    session.operation = Operation::Digest;
    session.mechanism = entry->type;
}

// The output buffer has already passed OnlyLength for the digest's size.
void Module::FinishDigest(Session& session, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    EndingOnFailure(session, [&] {
        Bytes result = session.digest->Final();
        std::copy(result.begin(), result.end(), digest);
        *digestLength = result.size();
    });
    session.EndOperation();
}

// The needed length is the active algorithm's output size, e.g. 64 bytes for Streebog512 and 32
// for Streebog256.
void Module::Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR digest,
                    CK_ULONG_PTR digestLength) {
    Session& session = SessionIn(handle, Operation::Digest);
    if (OnlyLength(session, digest, digestLength, session.digest->Size())) {
        return;
    }
    EndingOnFailure(session, [&] { Feed(session, data, length); });
    FinishDigest(session, digest, digestLength);
}

void Module::DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) {
    ContinueOperation(handle, Operation::Digest, part, length);
}

void Module::DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    Session& session = SessionIn(handle, Operation::Digest);
    if (OnlyLength(session, digest, digestLength, session.digest->Size())) {
        return;
    }
    FinishDigest(session, digest, digestLength);
}

void Module::GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length) {
    // Called only to check the handle; the session itself is not used.
    SessionOf(handle);
    if (data == nullptr && length > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // Zero length with a null pointer copies nothing.
    Bytes random = crypto::RandomBytes(length);
    std::copy(random.begin(), random.end(), data);
}

}  // namespace softtoken
