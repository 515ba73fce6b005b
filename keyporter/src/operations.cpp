/*
 * Carries out the token work of each export inside a session that is already open: generating a
 * key pair and its certificate request, installing a certificate, listing certificate and public
 * key values, and signing with the certificate object whose value matches the given bytes. Object
 * lookups go through Search, which pairs each successful C_FindObjectsInit with C_FindObjectsFinal
 * and reads one batch of handles. Listings allocate their records with calloc, so slots that are
 * never filled stay zero, and they hand ownership to the list structs of operations.h. Requests
 * and signatures come from createCSR and pkcs7Sign rather than from the function table.
 */
#include "operations.h"

#include <softtoken_ext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace keyporter {

namespace {

// Size of the single handle batch a listing reads. A token with more objects of the class has only
// the first 128 the search returns listed; with 130 certificates, 128 come back.
constexpr CK_ULONG kMaxObjects = 128;
// Largest certificate value a listing copies. A value of 8192 bytes is listed, while one of 8193
// or more is skipped and its record left zero.
constexpr CK_ULONG kCertificateBufferSize = 8192;

// id-GostR3410-2001-CryptoPro-A-ParamSet, DER.
constexpr std::array<CK_BYTE, 9> kGostParams{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};

// Comma-separated extended key usage value passed to createCSR when the caller gives no list of
// its own; generateRequest swaps in a non-empty ekuList instead.
constexpr const char* kDefaultExtendedKeyUsage =
    "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.5.1.28.2,1.2.643.5.1.28.3,"
    "1.2.643.5.1.28.4,1.2.643.3.6.0.15,1.2.643.3.6.78.4.5";

// Value given for the extension whose name comes just before it in generateRequest's extensions
// array.
constexpr const char* kSignToolValue =
    "DER:0C59D0A1D09AD097D09820C2ABD09AD180D0B8D0BFD182D0BED182D0BED0BAD0B5D0BDC2BB20D0B220D181D0"
    "BED181D182D0B0D0B2D0B520D0B8D0B7D0B4D0B5D0BBD0B8D18F20C2AB4A61436172746120D093D09ED0A1D0A2C2"
    "BB";

constexpr const char* kPoliciesValue = "DER:3014300806062A8503647101300806062A8503647102";

// The token library takes these as char* and only reads them.
char* writable(const char* text) noexcept {
    return const_cast<char*>(text);
}

CK_ATTRIBUTE textAttribute(CK_ATTRIBUTE_TYPE type, const char* text) noexcept {
    return {type, writable(text), std::strlen(text)};
}

CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const unsigned char* bytes,
                            CK_ULONG length) noexcept {
    return {type, const_cast<unsigned char*>(bytes), length};
}

// A search of the session, closed on every path once it was opened; one C_FindObjects for at
// most `handles.size()` handles.
class Search {
  public:
    // open_ is declared after api_ and session_, so it is initialised last. Only a search whose
    // init returned CKR_OK counts as open, so a failed init is never followed by
    // C_FindObjectsFinal.
    Search(const Pkcs11Api& api, CK_SESSION_HANDLE session, CK_ATTRIBUTE* match,
           CK_ULONG count) noexcept
        : api_(api),
          session_(session),
          open_(api.findObjectsInit(session, match, count) == CKR_OK) {}
    // The objects of one class.
    Search(const Pkcs11Api& api, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) noexcept
        : api_(api), session_(session) {
        // The match points at the by-value parameter, which lives until findObjectsInit returns.
        CK_ATTRIBUTE match{CKA_CLASS, &objectClass, sizeof objectClass};
        open_ = api.findObjectsInit(session, &match, 1) == CKR_OK;
    }
    ~Search() {
        if (open_) {
            api_.findObjectsFinal(session_);
        }
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // The handles found; false when the search could not run.
    template <std::size_t N>
    bool handles(std::array<CK_OBJECT_HANDLE, N>& handles, CK_ULONG& found) noexcept {
        // Cleared first, so callers see zero on every path that returns false.
        found = 0;
        if (!open_ || api_.findObjects(session_, handles.data(), N, &found) != CKR_OK) {
            found = 0;
            return false;
        }
        // Clamped so that a count reported above N never indexes past the array.
        found = std::min<CK_ULONG>(found, N);
        return true;
    }

  private:
    const Pkcs11Api& api_;
    CK_SESSION_HANDLE session_;
    bool open_ = false;
};

}  // namespace

// The records come from calloc, so records never filled have null data, and freeing them does
// nothing. That lets callers pass the allocated capacity rather than the filled count.
void releaseCertificates(TokenCertificate* records, CK_ULONG count) noexcept {
    if (records == nullptr) {
        return;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        std::free(records[i].data);
    }
    std::free(records);
}

int generateRequest(const Pkcs11Api& api, CK_SESSION_HANDLE session, const char* label,
                    const char* id, const char* ekuList, SubjectArray subject,
                    CK_ULONG subjectCount, Request& request) noexcept {
    // Both keys are marked as token objects through this one flag.
    CK_BBOOL onToken = CK_TRUE;
    std::array<CK_ATTRIBUTE, 4> publicTemplate{
        CK_ATTRIBUTE{CKA_TOKEN, &onToken, sizeof onToken},
        textAttribute(CKA_LABEL, label),
        bytesAttribute(CKA_GOSTR3410_PARAMS, kGostParams.data(), kGostParams.size()),
        textAttribute(CKA_ID, id),
    };
    // A copy of the same four attributes, pointing at the same storage. The private key therefore
    // gets the same on-token flag, label, parameters and ID as the public key.
    std::array<CK_ATTRIBUTE, 4> privateTemplate = publicTemplate;
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};

    // Name and value pairs for createCSR: even indexes hold extension names and odd indexes their
    // values, eight entries making four extensions.
    std::array<char*, 8> extensions{
        writable("keyUsage"),
        writable("digitalSignature,keyEncipherment,dataEncipherment,nonRepudiation"),
        writable("extendedKeyUsage"),
        writable(kDefaultExtendedKeyUsage),
        writable("1.2.643.100.111"),
        writable(kSignToolValue),
        writable("2.5.29.32"),
        writable(kPoliciesValue),
    };

    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    if (api.generateKeyPair(session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                            privateTemplate.data(), privateTemplate.size(), &publicKey,
                            &privateKey) != CKR_OK) {
        return RES_ERR_GENERATE_KEY_PAIR;
    }
    // Index 3 is the value paired with "extendedKeyUsage"; a null or empty ekuList keeps
    // kDefaultExtendedKeyUsage.
    if (ekuList != nullptr && ekuList[0] != '\0') {
        extensions[3] = writable(ekuList);
    }
    CK_BYTE_PTR data = nullptr;
    CK_ULONG length = 0;
    // createCSR is a softtoken_ext extension that takes no function table. It works from the
    // public key just made and writes a block it allocates into data and length. That block goes
    // to the caller unchanged.
    if (createCSR(session, publicKey, subject, subjectCount, &data, &length, 0, nullptr, 0,
                  extensions.data(), extensions.size()) != CKR_OK) {
        return RES_ERR_CREATE_REQUEST;
    }
    // The request is set only on success; on either failure it keeps whatever the caller passed
    // in.
    request = Request{data, length};
    return RES_OK;
}

int installCertificate(const Pkcs11Api& api, CK_SESSION_HANDLE session, const char* label,
                       const char* id, const unsigned char* certificate,
                       CK_ULONG certificateLength) noexcept {
    // The certificate object is stored with the caller's label and ID; the fixtures pass the same
    // tag that labelled the key pair.
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    std::array<CK_ATTRIBUTE, 5> attributes{
        CK_ATTRIBUTE{CKA_CLASS, &objectClass, sizeof objectClass},
        CK_ATTRIBUTE{CKA_TOKEN, &onToken, sizeof onToken},
        textAttribute(CKA_LABEL, label),
        textAttribute(CKA_ID, id),
        bytesAttribute(CKA_VALUE, certificate, certificateLength),
    };
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // The new object's handle is not needed after creation; only the return code decides the
    // result.
    if (api.createObject(session, attributes.data(), attributes.size(), &object) != CKR_OK) {
        return RES_ERR_CREATE_OBJECT;
    }
    return RES_OK;
}

CertificateList listCertificates(const Pkcs11Api& api, CK_SESSION_HANDLE session) {
    CertificateList list;
    std::array<CK_OBJECT_HANDLE, kMaxObjects> handles{};
    CK_ULONG found = 0;
    // The search stays open until the function returns, so C_FindObjectsFinal follows every
    // C_GetAttributeValue, as the journal in frame_test expects.
    Search search(api, session, CKO_CERTIFICATE);  // open while the values are read
    if (!search.handles(handles, found) || found == 0) {
        return list;
    }
    // Zeroed records read as {0, nullptr}, which is what a skipped certificate leaves behind.
    auto* records = static_cast<TokenCertificate*>(std::calloc(found, sizeof(TokenCertificate)));
    if (records == nullptr) {
        throw std::bad_alloc();
    }
    // Ownership passes to the list before the loop. A bad_alloc thrown later then releases the
    // array and every block already copied, all `found` records deep.
    list.records = {records, CertificateList::Releaser{found}};

    // One 8 KiB buffer, kept on the heap and reused for every object. It is zero-filled before
    // each read.
    auto buffer = std::make_unique<std::array<unsigned char, kCertificateBufferSize>>();
    for (CK_ULONG i = 0; i < found; ++i) {
        buffer->fill(0);
        CK_ATTRIBUTE value{CKA_VALUE, buffer->data(), buffer->size()};
        // A length beyond the buffer would be the library's fault; such a value is unreadable.
        if (api.getAttributeValue(session, handles[i], &value, 1) != CKR_OK ||
            value.ulValueLen > buffer->size()) {
            continue;
        }
        auto* block = static_cast<unsigned char*>(std::malloc(value.ulValueLen));
        // A zero-length value may get a null block from malloc; only a failed allocation for a
        // non-empty value throws.
        if (block == nullptr && value.ulValueLen != 0) {
            throw std::bad_alloc();
        }
        if (value.ulValueLen != 0) {
            std::memcpy(block, buffer->data(), value.ulValueLen);
        }
        // filled is the next free record, so it never passes found.
        records[list.filled] = TokenCertificate{value.ulValueLen, block};
        ++list.filled;
    }
    return list;
}

PublicKeyList listPublicKeys(const Pkcs11Api& api, CK_SESSION_HANDLE session) {
    PublicKeyList list;
    std::array<CK_OBJECT_HANDLE, kMaxObjects> handles{};
    CK_ULONG found = 0;
    Search search(api, session, CKO_PUBLIC_KEY);
    if (!search.handles(handles, found) || found == 0) {
        return list;
    }
    // One zeroed record of TOKEN_PUBLIC_KEY_SIZE bytes per handle found.
    list.records.reset(static_cast<unsigned char*>(std::calloc(found, TOKEN_PUBLIC_KEY_SIZE)));
    if (!list.records) {
        throw std::bad_alloc();
    }
    // The count reported is the number of handles found, not the number read. Keys whose read
    // fails leave zero records at the end, because next packs the readable ones at the front.
    list.found = found;
    CK_ULONG next = 0;
    for (CK_ULONG i = 0; i < found; ++i) {
        // Zeroed for each key, so a shorter value is padded with zeros: a 32-byte value fills a
        // 64-byte record followed by 32 zero bytes.
        std::array<unsigned char, TOKEN_PUBLIC_KEY_SIZE> buffer{};
        CK_ATTRIBUTE value{CKA_VALUE, buffer.data(), buffer.size()};
        if (api.getAttributeValue(session, handles[i], &value, 1) != CKR_OK) {
            continue;
        }
        // The whole buffer is copied whatever length was read, which keeps every record a fixed
        // size.
        std::memcpy(list.records.get() + next * TOKEN_PUBLIC_KEY_SIZE, buffer.data(),
                    buffer.size());
        ++next;
    }
    return list;
}

int sign(const Pkcs11Api& api, CK_SESSION_HANDLE session, const unsigned char* certificate,
         CK_ULONG certificateLength, const unsigned char* data, CK_ULONG dataLength, CK_ULONG flags,
         unsigned char** signature, CK_ULONG* signatureLength) noexcept {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    // The match is on class and on the exact certificate bytes, so only a certificate whose stored
    // value equals them is found.
    std::array<CK_ATTRIBUTE, 2> match{
        CK_ATTRIBUTE{CKA_CLASS, &objectClass, sizeof objectClass},
        bytesAttribute(CKA_VALUE, certificate, certificateLength),
    };
    // Room for one handle: when several objects match, only the first one returned is used.
    std::array<CK_OBJECT_HANDLE, 1> object{CK_INVALID_HANDLE};
    CK_ULONG found = 0;
    {
        // The block scope closes the search before signing, so C_FindObjectsFinal comes before
        // pkcs7Sign in the journal.
        Search search(api, session, match.data(), match.size());
        if (!search.handles(object, found) || found == 0) {
            return RES_ERR_CERT_NOT_FOUND;
        }
    }
    // pkcs7Sign is a softtoken_ext extension. It signs with the found certificate object, passes
    // flags through and writes its output into signature and signatureLength.
    if (pkcs7Sign(session, const_cast<unsigned char*>(data), dataLength, object[0], signature,
                  signatureLength, 0, nullptr, 0, flags) != CKR_OK) {
        return RES_ERR_SIGN;
    }
    return RES_OK;
}

}  // namespace keyporter
