/*
 * Lists the certificates in the user's NSS database under ~/.pki/nssdb, opened read-only, with the
 * names, end date and nickname the store list shows. Each entry holds its own DER copy and its own
 * OpenSSL certificate decoded from it, so no entry depends on NSS once the context is shut down.
 */
#include "certdesk/cert_store.h"

#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "certdesk/codec.h"
#include "certdesk/dates.h"

namespace certdesk {
namespace {

struct ContextShutdown {
    void operator()(NSSInitContext* context) const { NSS_ShutdownContext(context); }
};
struct CertListDestroy {
    void operator()(CERTCertList* list) const { CERT_DestroyCertList(list); }
};

}  // namespace

std::filesystem::path PersonalStoreFolder() {
    std::filesystem::path home;
    // A non-empty HOME wins; otherwise the password database is asked; with neither, the result is
    // the relative path ".pki/nssdb".
    if (const char* env = std::getenv("HOME"); env && env[0] != '\0')
        home = env;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    return home / ".pki" / "nssdb";
}

std::vector<StoreCertificate> ListStoreCertificates() {
    std::vector<StoreCertificate> store;
    const std::filesystem::path folder = PersonalStoreFolder();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return store;
    // The "sql:" prefix makes NSS open the SQL form of the database in that folder.
    const std::string database = "sql:" + folder.native();
    // Read-only and without the built-in roots: only what the user put there.
    const std::unique_ptr<NSSInitContext, ContextShutdown> context(NSS_InitContext(
        database.c_str(), "", "", "", nullptr, NSS_INIT_READONLY | NSS_INIT_NOROOTINIT));
    if (!context)
        return store;
    // Declared after the context, so it is destroyed first, while NSS is still initialised.
    const std::unique_ptr<CERTCertList, CertListDestroy> list(
        PK11_ListCerts(PK11CertListUnique, nullptr));
    if (!list)
        return store;
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        const SECItem& der = node->cert->derCert;
        StoreCertificate entry;
        entry.der.assign(reinterpret_cast<const char*>(der.data), der.len);
        entry.certificate = DecodeCertificate(entry.der);
        // Certificates that neither decoding attempt can read are skipped silently.
        if (!entry.certificate)
            continue;
        // Only the end date is requested; the record is freed at the end of each iteration.
        const CertInfoRecord record(*entry.certificate, ciNotAfter);
        entry.issuedTo = SubjectDisplayName(*entry.certificate);
        entry.issuedBy = IssuerDisplayName(*entry.certificate);
        entry.validTo = DateText(UnixToDateTime(record.Info().NotAfter));
        if (node->cert->nickname)
            entry.friendlyName = AnsiFromUtf8(node->cert->nickname);
        store.push_back(std::move(entry));
    }
    return store;
}

}  // namespace certdesk
