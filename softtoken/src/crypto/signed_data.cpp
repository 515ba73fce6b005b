/*
 * Builds a DER-encoded CMS SignedData over a caller's buffer with a GOST key, using the
 * Streebog-256 digest. The certificate must be exactly one DER certificate, and its public key
 * must match the public value derived from the private key. Only then does OpenSSL build the
 * structure: the signer is added first and the content is written at the final step. The content
 * is embedded unless detached is set.
 */
#include <openssl/err.h>

#include <limits>

#include "openssl_util.h"

namespace softtoken::crypto {

Bytes MakeSignedData(const Bytes& paramSet, const Bytes& privateKey, const Bytes& certificate,
                     const unsigned char* data, std::size_t length, bool detached) {
    // A null pointer is allowed only with length zero, and then an empty content is signed.
    if (data == nullptr && length > 0) {
        detail::BadArgument("no data to sign");
    }
    // OpenSSL decodes a certificate's key while parsing it, and only knows GOST keys once the
    // engine is there.
    detail::GostEngine();
    const unsigned char* p = certificate.data();
    detail::Certificate signer(certificate.empty()
                                   ? nullptr
                                   : d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
    // Leftover bytes after the parsed certificate also count as bad, so only the exact DER of one
    // certificate is accepted.
    if (!signer || p != certificate.data() + certificate.size()) {
        detail::BadArgument("the signer's certificate is not a DER certificate");
    }
    detail::PKey key = detail::PrivateKey(paramSet, privateKey);
    EVP_PKEY* certificateKey = X509_get0_pubkey(signer.get());
    if (certificateKey == nullptr ||
        detail::GostPublicValue(certificateKey) != detail::GostPublicValue(key.get())) {
        detail::BadArgument("the certificate is not the private key's");
    }
    // A readable one-byte buffer handed to BIO_new_mem_buf when data is null and the length is
    // zero.
    static const unsigned char kNothing = 0;
    // BIO_new_mem_buf takes an int length, so longer data is refused before the cast.
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw Error(CKR_DATA_LEN_RANGE, "the data is too long");
    }
    detail::Bio content(
        BIO_new_mem_buf(data == nullptr ? &kNothing : data, static_cast<int>(length)));
    // CMS_PARTIAL lets the signer be added before CMS_final writes the content. CMS_BINARY keeps
    // the bytes free of newline translation. CMS_NOSMIMECAP leaves out the S/MIME capabilities
    // attribute.
    unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (detached ? CMS_DETACHED : 0);
    detail::Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!content || !cms ||
        !CMS_add1_signer(cms.get(), signer.get(), key.get(), detail::Streebog256Md(), flags) ||
        !CMS_final(cms.get(), content.get(), nullptr, flags)) {
        detail::Fail("CMS signature");
    }
    unsigned char* der = nullptr;
    int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size < 0) {
        detail::Fail("CMS encoding");
    }
    Bytes out(der, der + size);
    OPENSSL_free(der);
    // Clears entries the successful calls may have queued, so a later Fail does not report them.
    ERR_clear_error();
    return out;
}

}  // namespace softtoken::crypto
