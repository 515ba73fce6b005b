/*
 * Reads a certificate request, in PEM or DER, into a RequestInfo holding its subject entries, raw
 * extension values, extended key usage OIDs and a 64-byte public key. It also reads a DER CMS
 * message into a SignatureInfo holding its detached flag and embedded content. Every OpenSSL
 * object sits in a unique_ptr whose Deleter calls the matching free routine, so each throw and
 * return releases what was parsed. OIDs come out in dotted numeric form through oidText, and input
 * that does not parse makes either reader throw std::runtime_error.
 */
#include "certdesk/request_info.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace certdesk::test {

namespace {

// The free routine is a template argument, so the deleter carries no state and each unique_ptr
// type names the OpenSSL function that owns its object.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

std::string oidText(const ASN1_OBJECT* object) {
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

void freeExtensions(STACK_OF(X509_EXTENSION) * list) {
    // The stack from X509_REQ_get_extensions is owned by the caller together with every extension
    // in it, so both are freed here.
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
}

}  // namespace

RequestInfo readRequest(const Bytes& request) {
    // The memory BIO reads straight from the caller's buffer, so request has to stay alive while
    // parsing runs.
    std::unique_ptr<BIO, Deleter<BIO_free>> bio(
        BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
    std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>> parsed(
        PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    // PEM is tried first; on failure the same bytes are read as raw DER, and d2i moves cursor past
    // what it consumed.
    if (!parsed) {
        const unsigned char* cursor = request.data();
        parsed.reset(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
    }
    if (!parsed) {
        throw std::runtime_error("the request does not parse");
    }
    RequestInfo info;
    const X509_NAME* name = X509_REQ_get_subject_name(parsed.get());
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // Each subject entry keeps its position and becomes a pair of dotted OID and the entry's
        // raw string bytes, with no character-set conversion.
        info.subject.emplace_back(
            oidText(X509_NAME_ENTRY_get_object(entry)),
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<std::size_t>(ASN1_STRING_length(value))));
    }
    std::unique_ptr<STACK_OF(X509_EXTENSION), Deleter<freeExtensions>> extensions(
        X509_REQ_get_extensions(parsed.get()));
    // A request without extensions yields a null stack, which this loop condition treats as zero
    // entries.
    for (int i = 0; extensions && i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions.get(), i);
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
        const std::string oid = oidText(X509_EXTENSION_get_object(extension));
        // The raw DER value of each extension is stored by OID; a repeated OID keeps only its last
        // value.
        info.extensions[oid] = Bytes(data->data, data->data + data->length);
        // Only extended key usage is decoded further; if decoding fails, usage is null and the
        // list stays empty.
        if (oid == "2.5.29.37") {
            std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE_free>> usage(
                static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(extension)));
            for (int k = 0; usage && k < sk_ASN1_OBJECT_num(usage.get()); ++k) {
                info.extendedKeyUsage.push_back(oidText(sk_ASN1_OBJECT_value(usage.get(), k)));
            }
        }
    }
    const unsigned char* keyBits = nullptr;
    int keyLength = 0;
    // Only the key's bit string is asked for; the algorithm outputs are left null.
    X509_PUBKEY_get0_param(nullptr, &keyBits, &keyLength, nullptr,
                           X509_REQ_get_X509_PUBKEY(parsed.get()));
    // The bit string holds an OCTET STRING of the 64 key bytes.
    if (keyLength == 66 && keyBits[0] == 0x04 && keyBits[1] == 0x40) {
        // Example: 66 bytes beginning 04 40 give the 64 bytes after that prefix; any other length
        // or prefix leaves publicKey empty instead of failing.
        info.publicKey.assign(keyBits + 2, keyBits + keyLength);
    }
    return info;
}

// Only DER is accepted here, unlike readRequest, which also takes PEM.
SignatureInfo readSignature(const Bytes& cms) {
    const unsigned char* cursor = cms.data();
    std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>> parsed(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cms.size())));
    if (!parsed) {
        throw std::runtime_error("the signature does not parse");
    }
    SignatureInfo info;
    // Any result other than 1 counts as not detached.
    info.detached = CMS_is_detached(parsed.get()) == 1;
    // Content is copied only when the message embeds it, so a detached signature leaves content
    // empty.
    if (ASN1_OCTET_STRING** content = CMS_get0_content(parsed.get()); content && *content) {
        info.content.assign((*content)->data, (*content)->data + (*content)->length);
    }
    return info;
}

}  // namespace certdesk::test
