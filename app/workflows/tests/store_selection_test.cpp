/*
 * Checks that SelectStoreCertificate shows the personal certificate store in one selection dialog
 * and returns the certificate of the row that the scripted answer picks. A case either leaves the
 * temporary HOME without a database or builds one with openssl. The database holds two holder
 * certificates signed by one self-signed EC issuer, each added under a nickname. The test then
 * checks the rows handed to the dialog. It also compares the returned certificate with the DER
 * file that its nickname leads back to.
 */
#include "certdesk/store_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "certdesk/codec.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/test_support.h"

namespace certdesk {
namespace {

using certdesk::test::PrintTo;

namespace fs = std::filesystem;

// One parameter set: the case name, whether MakeStore runs, the answer that the scripted dialog
// gives, and the row expected back.
struct SelectionCase {
    const char* name;
    bool withDatabase;
    int answer;
    int expectedRow;  // 1-based row whose certificate comes back; 0 for none
};

// Holder i gets certificate c<i>.der and the nickname "Сертификат i". The sorted check relies on
// this pairing.
const char* const kHolders[] = {"Иванов Иван", "Петров Пётр"};
const char* const kIssuer = "Тестовый УЦ";

// A HOME of the test's own; with a database, the store holds two certificates of one issuer,
// nicknamed "Сертификат 0" and "Сертификат 1", whose DER files stay beside it.
class StoreSelection : public ::testing::TestWithParam<SelectionCase> {
  protected:
    // The issuer key and certificate must exist before the loop, because each holder request is
    // signed with them.
    void MakeStore() {
        home_.makePersonalStore();
        // NSS refuses GOST keys; the selection does not depend on the key type.
        const fs::path caKey = home_.path() / "ca.key";
        const fs::path caCertificate = home_.path() / "ca.pem";
        test::mustRun({"openssl", "req", "-new", "-x509", "-utf8", "-days", "30", "-newkey", "ec",
                       "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", caKey.string(),
                       "-subj", std::string("/CN=") + kIssuer, "-out", caCertificate.string()});
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i);
            const fs::path key = home_.path() / ("k" + n + ".pem");
            const fs::path request = home_.path() / ("r" + n + ".csr");
            const fs::path der = home_.path() / ("c" + n + ".der");
            test::mustRun({"openssl", "req", "-new", "-utf8", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:P-256", "-nodes", "-keyout", key.string(), "-subj",
                           std::string("/CN=") + kHolders[i], "-out", request.string()});
            // Lifetimes of 10 and 11 days give the two certificates different validTo values,
            // which the inequality check below needs. Serials 2 and 3 keep the two certificates
            // distinct under the same issuer.
            test::mustRun({"openssl", "x509", "-req", "-days", std::to_string(10 + i), "-in",
                           request.string(), "-CA", caCertificate.string(), "-CAkey",
                           caKey.string(), "-set_serial", std::to_string(i + 2), "-outform", "DER",
                           "-out", der.string()});
            // The nickname is the only link from a dialog row back to its DER file on disk.
            home_.addToPersonalStore(der, "Сертификат " + n);
        }
    }

    test::TempHome home_;
};

TEST_P(StoreSelection, ShowsTheStoreAndReturnsTheChosenCertificate) {
    const SelectionCase& c = GetParam();
    if (c.withDatabase)
        MakeStore();
    ScriptedDialogs dialogs;
    dialogs.AnswerSelectCertificate(c.answer);

    const std::optional<StoreCertificate> chosen = SelectStoreCertificate(dialogs);

    EXPECT_TRUE(dialogs.Problems().empty());
    // Exactly one dialog is expected, even when there is no database.
    ASSERT_EQ(dialogs.Asked().size(), 1u);
    const std::vector<CertificateRow>& rows = dialogs.Asked()[0].rows;
    if (!c.withDatabase) {
        EXPECT_TRUE(rows.empty());
    } else {
        // The database decides the order; the columns belong to their certificate.
        std::vector<CertificateRow> sorted = rows;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.friendlyName < b.friendlyName; });
        ASSERT_EQ(sorted.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(sorted[i].issuedTo, Ansi(kHolders[i]));
            EXPECT_EQ(sorted[i].issuedBy, Ansi(kIssuer));
            EXPECT_EQ(sorted[i].friendlyName, Ansi("Сертификат " + std::to_string(i)));
            ASSERT_EQ(sorted[i].validTo.size(), 10u);
        }
        EXPECT_NE(sorted[0].validTo, sorted[1].validTo);
    }
    if (c.expectedRow == 0) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    // expectedRow indexes the rows in the order the dialog showed them, not the sorted copy. For
    // example, answer 2 selects rows[1].
    const CertificateRow& row = rows[static_cast<std::size_t>(c.expectedRow) - 1];
    EXPECT_EQ(chosen->friendlyName, row.friendlyName);
    EXPECT_EQ(chosen->issuedTo, row.issuedTo);
    const std::string n = row.friendlyName == Ansi("Сертификат 0") ? "0" : "1";
    EXPECT_EQ(chosen->der, test::readText(home_.path() / ("c" + n + ".der")));
    ASSERT_TRUE(chosen->certificate);
}

INSTANTIATE_TEST_SUITE_P(Answers, StoreSelection,
                         ::testing::Values(SelectionCase{"no_database", false, 0, 0},
                                           SelectionCase{"cancelled", true, 0, 0},
                                           SelectionCase{"first_row", true, 1, 1},
                                           SelectionCase{"second_row", true, 2, 2},
                                           SelectionCase{"beyond_the_list", true, 3, 0},
                                           SelectionCase{"negative", true, -1, 0}),
                         test::CaseName());

}  // namespace
}  // namespace certdesk
