/*
 * Lets the user pick one certificate from the system store and returns that entry, or nullopt when
 * no valid row is chosen.
 */
#include "certdesk/store_selection.h"

#include <utility>
#include <vector>

namespace certdesk {

std::optional<StoreCertificate> SelectStoreCertificate(Dialogs& dialogs) {
    std::vector<StoreCertificate> store = ListStoreCertificates();
    std::vector<CertificateRow> rows;
    rows.reserve(store.size());
    for (const StoreCertificate& entry : store)
        rows.push_back({entry.issuedTo, entry.issuedBy, entry.validTo, entry.friendlyName});
    const int choice = dialogs.SelectCertificate(rows);
    // The dialog's choice is 1-based; zero, negative or past-the-end values mean no choice.
    if (choice < 1 || static_cast<std::size_t>(choice) > store.size())
        return std::nullopt;
    return std::move(store[static_cast<std::size_t>(choice) - 1]);
}

}  // namespace certdesk
