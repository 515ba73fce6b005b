/*
 * Turns OpenSSL failures into thrown Error values and provides the GOST R 34.10-2012 256-bit
 * primitives: a streaming digest, one-shot Streebog-256, and signing and checking a 32-byte
 * digest. Digest keeps its OpenSSL context behind a pointer to a private State. It is bound to an
 * algorithm at construction, fed with Update and closed with Final. Signing and checking rebuild
 * an OpenSSL key from the parameter set and raw key bytes on each call and run it through the GOST
 * engine.
 */
#include <openssl/err.h>

#include "openssl_util.h"

namespace softtoken::crypto::detail {

void Fail(const std::string& step) {
    // Only the earliest queued error is named in the message; the rest of the queue is dropped
    // below.
    unsigned long code = ERR_get_error();
    std::string what = step + " failed";
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        what += ": ";
        what += text;
    }
    // Emptying the queue keeps these entries out of the message of a later failure.
    ERR_clear_error();
    throw Error(CKR_FUNCTION_FAILED, what);
}

void BadArgument(const std::string& what) {
    ERR_clear_error();
    throw Error(CKR_ARGUMENTS_BAD, what);
}

}  // namespace softtoken::crypto::detail

namespace softtoken::crypto {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kSignatureSize = 64;

void RequireDigest(const Bytes& digest) {
    if (digest.size() != kDigestSize) {
        throw Error(CKR_DATA_LEN_RANGE, "a GOST R 34.10-2012 256 digest has 32 bytes");
    }
}

}  // namespace

struct Digest::State {
    detail::MdCtx ctx;
};

// Creating and binding the context here lets Update and Final assume a live context; on failure
// the constructor throws, so no half-made Digest exists.
Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
    state_->ctx.reset(EVP_MD_CTX_new());
    if (!state_->ctx ||
        !EVP_DigestInit_ex(state_->ctx.get(), detail::DigestMd(algorithm), detail::GostEngine())) {
        detail::Fail("digest");
    }
}

Digest::~Digest() = default;

// The size comes from the bound digest, so Final can allocate its output before finishing.
std::size_t Digest::Size() const {
    return static_cast<std::size_t>(EVP_MD_CTX_get_size(state_->ctx.get()));
}

void Digest::Update(const unsigned char* data, std::size_t length) {
    if (data == nullptr && length > 0) {
        throw Error(CKR_ARGUMENTS_BAD, "no data to hash");
    }
    // Zero-length input skips OpenSSL, so a null pointer with length zero is accepted.
    if (length > 0 && !EVP_DigestUpdate(state_->ctx.get(), data, length)) {
        detail::Fail("digest");
    }
}

Bytes Digest::Final() {
    Bytes out(Size());
    unsigned int size = 0;
    // A written size that differs from the pre-sized buffer counts as failure, so a returned
    // digest has exactly Size() bytes.
    if (!EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &size) || size != out.size()) {
        detail::Fail("digest");
    }
    return out;
}

Bytes Streebog256(const unsigned char* data, std::size_t length) {
    Digest digest(DigestAlgorithm::Streebog256);
    digest.Update(data, length);
    return digest.Final();
}

// The engine takes the digest as the bytes Streebog gives and returns s || r, big-endian.
Bytes SignDigest(const Bytes& paramSet, const Bytes& privateKey, const Bytes& digest) {
    // The length is checked before any key is built, so a wrong digest gives CKR_DATA_LEN_RANGE
    // rather than a key error.
    RequireDigest(digest);
    detail::PKey key = detail::PrivateKey(paramSet, privateKey);
    detail::PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), detail::GostEngine()));
    Bytes signature(kSignatureSize);
    std::size_t size = signature.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) <= 0 ||
        size != kSignatureSize) {
        detail::Fail("GOST signature");
    }
    return signature;
}

bool VerifyDigest(const Bytes& paramSet, const Bytes& publicValue, const Bytes& digest,
                  const Bytes& signature) {
    RequireDigest(digest);
    // Both lengths are checked before the key is built, so these come back as range results.
    if (signature.size() != kSignatureSize) {
        throw Error(CKR_SIGNATURE_LEN_RANGE, "a GOST signature has 64 bytes");
    }
    detail::PKey key = detail::PublicKey(paramSet, publicValue);
    detail::PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), detail::GostEngine()));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) {
        detail::Fail("GOST signature check");
    }
    // A mismatch is not an error. Any result other than 1, including negative ones, gives false
    // after the queue is cleared.
    int result = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                                 digest.size());
    ERR_clear_error();
    return result == 1;
}

}  // namespace softtoken::crypto
