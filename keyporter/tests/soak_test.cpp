/*
 * Runs each export a thousand times, and two exports at once from two threads, against a token
 * that already holds a key pair and its certificate. The software token logs each PKCS#11 call to
 * the journal named by SOFTTOKEN_JOURNAL. The soak test counts those entries per partition, "gost"
 * and "pki", and requires every C_Initialize to be matched by C_Finalize and every C_OpenSession
 * by C_CloseSession. Cases that add objects under a label remove them every ten calls.
 */
#include "certdesk/pkcs11_module.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace certdesk::test {
namespace {

using certdesk::test::PrintTo;

// A token with a key pair and its installed certificate, so that every export can succeed.
class ReadyTokenTest : public InstalledCertificateTest {
  public:
    ReadyTokenTest() : InstalledCertificateTest("7701234567") {
        // A second token, "pki", holds the same certificate, so that the PKI listing finds exactly
        // one.
        store.initToken("pki", kDefaultPin, 0, "pki");
        ModuleSession pki(binDir() / "libasepkcs.so");
        pki.addCertificate(certificate);
    }

    // Only the return code is kept, and the signature buffer is released at once.
    int sign() const {
        unsigned char* signature = nullptr;
        CK_ULONG length = 0;
        const int code = kp.getSign(kDefaultPin, certificate.data(), certificate.size(),
                                    data.data(), data.size(), &signature, &length);
        kp.freeBuffMemory(signature);
        return code;
    }

    const Bytes data{'s', 'o', 'a', 'k'};
};

struct SoakCase {
    const char* name;
    // One call of the export; true when its result is the one expected.
    std::function<bool(ReadyTokenTest&)> once;
    // Objects the calls add under this label are removed now and then, so that the store
    // stays small.
    const char* addedLabel = nullptr;
};

// Destroys public keys, private keys and certificates under the label through a direct session.
void removeObjects(const char* label) {
    ModuleSession token;
    for (CK_OBJECT_CLASS objectClass : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_CERTIFICATE}) {
        for (CK_OBJECT_HANDLE object : token.find(objectClass, label)) {
            token.destroy(object);
        }
    }
}

class SoakTest : public ReadyTokenTest, public ::testing::WithParamInterface<SoakCase> {};

// A null ekuList selects genCertRequests; any other value selects genCertRequestsEKU. A call
// counts as success only with RES_OK and a non-empty request.
bool generate(ReadyTokenTest& t, const char* ekuList) {
    std::vector<char*> subject = pointersTo(sampleSubject());
    unsigned char* request = nullptr;
    CK_ULONG length = 0;
    const int code =
        ekuList == nullptr
            ? t.kp.genCertRequests(kDefaultPin, "soak", "soak", subject.data(), subject.size(),
                                   &request, &length)
            : t.kp.genCertRequestsEKU(kDefaultPin, "soak", "soak", ekuList, subject.data(),
                                      subject.size(), &request, &length);
    t.kp.freeBuffMemory(request);
    return code == RES_OK && length > 0;
}

TEST_P(SoakTest, ThousandCallsLeaveNothingBehind) {
    const std::filesystem::path journal = store.dir() / "journal";
    ScopedEnv journalEnv("SOFTTOKEN_JOURNAL", journal.string());
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        failures += GetParam().once(*this) ? 0 : 1;
        // i % 10 == 9 prunes after calls 10, 20, … 1000, which is 100 removals.
        if (GetParam().addedLabel != nullptr && i % 10 == 9) {
            removeObjects(GetParam().addedLabel);
        }
    }
    EXPECT_EQ(failures, 0);

    // Every initialisation finalised, every session closed.
    std::map<std::string, int> counts;
    // Each journal entry is read as three whitespace-separated fields: partition, function name
    // and return value. The return value is ignored.
    std::istringstream lines(readText(journal));
    std::string partition, name, rv;
    while (lines >> partition >> name >> rv) {
        ++counts[partition + " " + name];
    }
    for (const char* part : {"gost", "pki"}) {
        const std::string p = part;
        EXPECT_EQ(counts[p + " C_Initialize"], counts[p + " C_Finalize"]) << p;
        EXPECT_EQ(counts[p + " C_OpenSession"], counts[p + " C_CloseSession"]) << p;
    }
    // Summed over both partitions, there must be at least as many initialisations as calls.
    EXPECT_GE(counts["gost C_Initialize"] + counts["pki C_Initialize"], 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, SoakTest,
    ::testing::Values(
        SoakCase{"GenCertRequests", [](ReadyTokenTest& fx) { return generate(fx, nullptr); },
                 "soak"},
        SoakCase{"GenCertRequestsEKU",
                 [](ReadyTokenTest& fx) { return generate(fx, "1.3.6.1.5.5.7.3.2"); }, "soak"},
        SoakCase{"InstallCertificate",
                 [](ReadyTokenTest& fx) {
                     // The value is a short byte sequence that installCertificate must accept.
                     const Bytes value{0x30, 0x01, 0x00};
                     return fx.kp.installCertificate(kDefaultPin, "soak", "soak", value.data(),
                                                     value.size()) == RES_OK;
                 },
                 "soak"},
        SoakCase{"GetTokenCertificates",
                 [](ReadyTokenTest& fx) { return !fx.kp.certificates().empty(); }},
        SoakCase{"GetTokenCertificatesPKI",
                 [](ReadyTokenTest& fx) { return fx.kp.certificates(true).size() == 1; }},
        SoakCase{"GetTokenPublicKeys",
                 [](ReadyTokenTest& fx) { return fx.kp.publicKeys().size() == 1; }},
        SoakCase{"GetSign", [](ReadyTokenTest& fx) { return fx.sign() == RES_OK; }}),
    test::CaseName());

TEST_F(ReadyTokenTest, TwoThreadsAtOnceGetCorrectResults) {
    // Both threads add to wrong, so the counter is atomic.
    std::atomic<int> wrong{0};
    std::thread lister([&] {
        for (int i = 0; i < 100; ++i) {
            // The listing must be exactly the one certificate on every pass while signing runs in
            // parallel.
            wrong += kp.certificates() == std::vector<Bytes>{certificate} ? 0 : 1;
            wrong += kp.publicKeys().size() == 1 ? 0 : 1;
        }
    });
    std::thread signer([&] {
        for (int i = 0; i < 100; ++i) {
            wrong += sign() == RES_OK ? 0 : 1;
        }
    });
    lister.join();
    signer.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace certdesk::test
