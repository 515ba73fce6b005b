/*
 * Provides the symmetric primitives for stored data: random bytes, a PIN-derived key by
 * PBKDF2-HMAC-SHA256, AES-256-GCM sealing and opening, HMAC-SHA256, and a byte comparison. A
 * sealed value is a 12-byte nonce, then ciphertext as long as the plaintext, then a 16-byte tag.
 * Seal writes this layout and Open reads it back. SubKey derives a per-purpose key by using the
 * purpose text as HMAC data under a master key.
 */
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>

#include "openssl_util.h"

namespace softtoken::crypto {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

void RequireKey(const Bytes& key) {
    if (key.size() != kKeySize) {
        throw Error(CKR_ARGUMENTS_BAD, "an AES-256 key has 32 bytes");
    }
}

// OpenSSL takes int lengths here, so each size is checked before the narrowing cast.
int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw Error(CKR_DATA_LEN_RANGE, "the value is too long");
    }
    return static_cast<int>(size);
}

}  // namespace

Bytes RandomBytes(std::size_t count) {
    Bytes out(count);
    // A count of zero skips the generator and gives an empty vector.
    if (count > 0 && RAND_bytes(out.data(), Length(count)) != 1) {
        detail::Fail("random generator");
    }
    return out;
}

Bytes DeriveKey(const std::string& pin, const Bytes& salt, unsigned iterations) {
    // Zero and counts above INT_MAX are refused, since PBKDF2 takes the count as an int.
    if (iterations == 0 || iterations > static_cast<unsigned>(std::numeric_limits<int>::max())) {
        throw Error(CKR_ARGUMENTS_BAD, "the iteration count is out of range");
    }
    Bytes out(kKeySize);
    if (PKCS5_PBKDF2_HMAC(pin.data(), Length(pin.size()), salt.data(), Length(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), Length(out.size()),
                          out.data()) != 1) {
        detail::Fail("PBKDF2");
    }
    return out;
}

Bytes Seal(const Bytes& key, const Bytes& plain) {
    RequireKey(key);
    // The random nonce sits at the front of the output, and that same buffer is passed below as
    // the IV; GCM's default IV length in OpenSSL is 12 bytes, matching kNonceSize.
    Bytes out = RandomBytes(kNonceSize);
    // Example: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes.
    out.resize(kNonceSize + plain.size() + kTagSize);
    detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    if (!ctx ||
        !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) ||
        !EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &written, plain.data(),
                           Length(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + written, &final) ||
        static_cast<std::size_t>(written + final) != plain.size() ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                             out.data() + kNonceSize + plain.size())) {
        detail::Fail("AES-256-GCM encryption");
    }
    return out;
}

std::optional<Bytes> Open(const Bytes& key, const Bytes& sealed) {
    RequireKey(key);
    // Anything shorter than nonce plus tag cannot be a sealed value and is treated like a failed
    // authentication.
    if (sealed.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    std::size_t plainSize = sealed.size() - kNonceSize - kTagSize;
    Bytes plain(plainSize);
    // The tag is copied from the last 16 bytes; the nonce is read in place from the first 12.
    Bytes tag(sealed.end() - kTagSize, sealed.end());
    detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    if (!ctx ||
        !EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) ||
        !EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data() + kNonceSize,
                           Length(plainSize)) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data())) {
        detail::Fail("AES-256-GCM decryption");
    }
    // A tag mismatch, from a wrong key or altered data, gives nullopt rather than an error, and
    // the partly decrypted plaintext is discarded.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return plain;
}

Bytes Mac(const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // HMAC never gets a null data pointer: for empty data it points at this readable byte with
    // length zero.
    static const unsigned char kNothing = 0;
    if (HMAC(EVP_sha256(), key.data(), Length(key.size()), data.empty() ? &kNothing : data.data(),
             data.size(), out.data(), &size) == nullptr) {
        detail::Fail("HMAC");
    }
    // Trimmed to the digest's real length, 32 bytes for SHA-256.
    out.resize(size);
    return out;
}

Bytes SubKey(const Bytes& master, const std::string& purpose) {
    return Mac(master, Bytes(purpose.begin(), purpose.end()));
}

// Differing sizes return at once. For equal sizes every byte is folded into difference, so the
// loop does not stop at the first mismatch.
bool SameBytes(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace softtoken::crypto
