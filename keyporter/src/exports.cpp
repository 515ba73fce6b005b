// The C entry points: argument and result translation, one lock, nothing thrown across.
#pragma GCC visibility push(default)
#include <KeyPorter.h>
#pragma GCC visibility pop

#include "operations.h"
#include "session_frame.h"

#include <softtoken_ext.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace keyporter {
namespace {

// Every export initialises and finalises the token interface, so two at once would pull it
// from under each other.
std::mutex exportLock;

// The caller never releases a public key array and may keep reading it, so every array handed
// out lives until the library is unloaded. A listing equal to an earlier one hands that one out
// again, so a caller listing the same token over and over does not make the library grow.
class PublicKeyArrays {
  public:
    unsigned char* keep(PublicKeyList list) {
        const std::size_t size = list.found * TOKEN_PUBLIC_KEY_SIZE;
        for (const Kept& kept : kept_) {
            if (kept.size == size &&
                std::memcmp(kept.records.get(), list.records.get(), size) == 0) {
                return kept.records.get();
            }
        }
        kept_.push_back(Kept{std::move(list.records), size});
        return kept_.back().records.get();
    }

  private:
    struct Kept {
        PublicKeyArray records;
        std::size_t size;
    };
    std::vector<Kept> kept_;
};

PublicKeyArrays publicKeyArrays;

// The one guard of every export: the lock, and nothing thrown across the C boundary. Only
// taking the lock or allocating can throw; what was handed out so far is released.
template <typename Result, typename Work>
Result guarded(Result failure, Work&& work) noexcept {
    try {
        std::lock_guard lock(exportLock);
        return work();
    } catch (...) {
        return failure;
    }
}

template <typename Work>
void guarded(Work&& work) noexcept {
    try {
        std::lock_guard lock(exportLock);
        work();
    } catch (...) {
        // The lock could not be taken; what was to be released stays with the caller.
    }
}

// A session logged in with the PIN on the linked library, for the work of an export.
template <typename Work>
int withLogin(const char* pin, Work&& work) {
    SessionFrame frame(linkedApi(), SessionFrame::Login::user);
    const int code = frame.open(pin);
    return code == RES_OK ? work(frame.api(), frame.session()) : code;
}

int generateWithLogin(const char* pin, const char* label, const char* id, const char* ekuList,
                      SubjectArray subject, CK_ULONG subjectCount, unsigned char** request,
                      CK_ULONG* requestLength) {
    return withLogin(pin, [&](const Pkcs11Api& api, CK_SESSION_HANDLE session) {
        Request made;
        const int code =
            generateRequest(api, session, label, id, ekuList, subject, subjectCount, made);
        if (code == RES_OK) {
            *request = made.data;
            *requestLength = made.length;
        }
        return code;
    });
}

int signWithLogin(const char* pin, const unsigned char* certificate, CK_ULONG certificateLength,
                  const unsigned char* data, CK_ULONG dataLength, CK_ULONG flags,
                  unsigned char** signature, CK_ULONG* signatureLength) {
    return withLogin(pin, [&](const Pkcs11Api& api, CK_SESSION_HANDLE session) {
        return sign(api, session, certificate, certificateLength, data, dataLength, flags,
                    signature, signatureLength);
    });
}

int installWithLogin(const char* pin, const char* label, const char* id,
                     const unsigned char* certificate, CK_ULONG certificateLength) {
    return withLogin(pin, [&](const Pkcs11Api& api, CK_SESSION_HANDLE session) {
        return installCertificate(api, session, label, id, certificate, certificateLength);
    });
}

// A listing's certificates and their number; none when a step of the frame fails.
TokenCertificate* certificateListing(const Pkcs11Api& api, SessionFrame::TokenInfo tokenInfo,
                                     CK_ULONG* count) {
    *count = 0;
    SessionFrame frame(api, SessionFrame::Login::none);
    if (frame.open(nullptr, tokenInfo) != RES_OK) {
        return nullptr;
    }
    CertificateList list = listCertificates(api, frame.session());
    *count = list.filled;
    return list.records.release();
}

// The PKI partition's library is loaded for the one listing; a missing one lists nothing.
TokenCertificate* pkiCertificateListing(CK_ULONG* count) {
    *count = 0;
    std::optional<LoadedModule> module = LoadedModule::load("libasepkcs.so");
    std::optional<Pkcs11Api> api = module ? module->functions() : std::nullopt;
    return api ? certificateListing(*api, SessionFrame::TokenInfo::required, count) : nullptr;
}

int publicKeyListing(unsigned char** keys) {
    *keys = nullptr;
    SessionFrame frame(linkedApi(), SessionFrame::Login::none);
    if (frame.open(nullptr) != RES_OK) {
        return 0;
    }
    PublicKeyList list = listPublicKeys(frame.api(), frame.session());
    if (list.found == 0) {
        return 0;
    }
    const auto found = static_cast<int>(list.found);
    *keys = publicKeyArrays.keep(std::move(list));
    return found;
}

}  // namespace
}  // namespace keyporter

using namespace keyporter;

extern "C" {

int GenCertRequestsEKU(const char* pin, const char* label, const char* id, const char* ekuList,
                       SubjectArray subject, CK_ULONG subjectCount, unsigned char** request,
                       CK_ULONG* requestLength) {
    return guarded<int>(RES_ERR_INITIALIZE, [&] {
        return generateWithLogin(pin, label, id, ekuList, subject, subjectCount, request,
                                 requestLength);
    });
}

int GenCertRequests(const char* pin, const char* label, const char* id, SubjectArray subject,
                    CK_ULONG subjectCount, unsigned char** request, CK_ULONG* requestLength) {
    return guarded<int>(RES_ERR_INITIALIZE, [&] {
        return generateWithLogin(pin, label, id, nullptr, subject, subjectCount, request,
                                 requestLength);
    });
}

int InstallCertificate(const char* pin, const char* label, const char* id,
                       const unsigned char* certificate, CK_ULONG certificateLength) {
    return guarded<int>(RES_ERR_INITIALIZE, [&] {
        return installWithLogin(pin, label, id, certificate, certificateLength);
    });
}

TokenCertificate* GetTokenCertificates(CK_ULONG* count) {
    return guarded<TokenCertificate*>(nullptr, [&] {
        return certificateListing(linkedApi(), SessionFrame::TokenInfo::unused, count);
    });
}

TokenCertificate* GetTokenCertificatesPKI(CK_ULONG* count) {
    return guarded<TokenCertificate*>(nullptr, [&] { return pkiCertificateListing(count); });
}

int GetTokenPublicKeys(unsigned char** keys) {
    return guarded(0, [&] { return publicKeyListing(keys); });
}

void FreeTokenCertificates(TokenCertificate* records, CK_ULONG count) {
    guarded([&] { releaseCertificates(records, count); });
}

int GetSign(const char* pin, const unsigned char* certificate, CK_ULONG certificateLength,
            const unsigned char* data, CK_ULONG dataLength, unsigned char** signature,
            CK_ULONG* signatureLength) {
    return guarded<int>(RES_ERR_INITIALIZE, [&] {
        return signWithLogin(pin, certificate, certificateLength, data, dataLength,
                             SOFTTOKEN_PKCS7_DETACHED, signature, signatureLength);
    });
}

int GetSignEx(const char* pin, const unsigned char* certificate, CK_ULONG certificateLength,
              const unsigned char* data, CK_ULONG dataLength, int detached,
              unsigned char** signature, CK_ULONG* signatureLength) {
    return guarded<int>(RES_ERR_INITIALIZE, [&] {
        return signWithLogin(pin, certificate, certificateLength, data, dataLength,
                             detached != 0 ? SOFTTOKEN_PKCS7_DETACHED : SOFTTOKEN_PKCS7_ATTACHED,
                             signature, signatureLength);
    });
}

void FreeBuffMemory(void* buffer) {
    if (buffer != nullptr) {
        guarded([&] { freeBuffer(static_cast<CK_BYTE_PTR>(buffer)); });
    }
}

}  // extern "C"
