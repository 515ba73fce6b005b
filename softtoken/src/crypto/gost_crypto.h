// GOST R 34.10-2012 (256-bit) keys, the GOST digests, PKCS#10 requests and CMS SignedData,
// all through OpenSSL with the GOST engine, and the store's own sealing and MACs. The token
// layers above see only this interface; failures are Error with the result to report.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace softtoken::crypto {

using Bytes = std::vector<unsigned char>;
using StringPairs = std::vector<std::pair<std::string, std::string>>;

struct KeyPair {
    Bytes privateKey;   // 32 bytes, little-endian, as a GOST private key's CKA_VALUE
    Bytes publicValue;  // 64 bytes, little-endian X || Y, as in a certificate's public key
};

// paramSet is the DER of the curve's OID (CKA_GOSTR3410_PARAMS).
bool IsSupportedParamSet(const Bytes& paramSet);
KeyPair GenerateKeyPair(const Bytes& paramSet);

Bytes Streebog256(const unsigned char* data, std::size_t length);

// The digests the token offers.
enum class DigestAlgorithm { Gost94, Streebog256, Streebog512 };

// A digest fed in parts; Final ends it.
class Digest {
  public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    std::size_t Size() const;
    void Update(const unsigned char* data, std::size_t length);
    Bytes Final();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The public value (64 bytes, as CKA_VALUE of the public key) of a private key.
Bytes PublicValueOf(const Bytes& paramSet, const Bytes& privateKey);

// The 64-byte signature CKM_GOSTR3410 gives over a 32-byte digest, and its check.
Bytes SignDigest(const Bytes& paramSet, const Bytes& privateKey, const Bytes& digest);
bool VerifyDigest(const Bytes& paramSet, const Bytes& publicValue, const Bytes& digest,
                  const Bytes& signature);

// A PKCS#10 request in PEM. subject: (type, UTF-8 value) pairs, one RDN each, in order; a type
// is CN, C, O, ST, L, OU or a dotted OID. extensions: (name, value) pairs of one
// extensionRequest attribute. Throws Error(CKR_ARGUMENTS_BAD) for input it cannot carry.
std::string MakeCertificateRequest(const Bytes& paramSet, const Bytes& privateKey,
                                   const Bytes& publicValue, const StringPairs& subject,
                                   const StringPairs& extensions);

// A DER CMS SignedData over data, signed attributes included, the certificate included.
Bytes MakeSignedData(const Bytes& paramSet, const Bytes& privateKey, const Bytes& certificate,
                     const unsigned char* data, std::size_t length, bool detached);

// What a token derives from a certificate's DER value.
struct CertificateFields {
    Bytes subject;            // DER Name
    Bytes issuer;             // DER Name
    Bytes serialNumber;       // DER INTEGER
    Bytes publicValue;        // the bytes of the OCTET STRING in the subject public key
    std::string subjectText;  // one line, for listings
    long long notBefore = 0;  // seconds since 1970 UTC
    long long notAfter = 0;
};
std::optional<CertificateFields> DecodeCertificate(const Bytes& der);

// Random bytes and the authenticated encryption the store uses for private values.
Bytes RandomBytes(std::size_t count);
Bytes DeriveKey(const std::string& pin, const Bytes& salt, unsigned iterations);  // 32 bytes
Bytes Seal(const Bytes& key, const Bytes& plain);  // AES-256-GCM: nonce || ciphertext || tag
std::optional<Bytes> Open(const Bytes& key, const Bytes& sealed);  // none when tampered
// HMAC-SHA-256, and a key of its own derived from a master key for each purpose.
Bytes Mac(const Bytes& key, const Bytes& data);
Bytes SubKey(const Bytes& master, const std::string& purpose);
// Whether two byte strings are equal, in time that does not depend on where they differ.
bool SameBytes(const Bytes& a, const Bytes& b);

}  // namespace softtoken::crypto
