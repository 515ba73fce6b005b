// The client over the real KeyPorter and the software token, bound by its ordinary file name.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/gost_tools.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"

namespace certdesk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The same file name the client binds by default, so IsLoaded asks about the very library the
// client would load.
constexpr const char* kLibrary = "libKeyPorter.so";
constexpr const char* kPin = test::kDefaultPin;
constexpr const char* kTag = "007701234567-770101001";
constexpr const char* kOrganisation = "ООО «Ромашка»";  // reaches the token as UTF-8

// Attribute types and values alternate, three pairs in all, and the organisation value carries
// non-ASCII text.
const std::vector<std::string> kSubject = {"CN", kOrganisation,       "C",
                                           "RU", "1.2.643.3.131.1.1", "007701234567"};

// With RTLD_NOLOAD, dlopen gives a handle only when the library is already in the process, and
// that handle adds one reference. The dlclose gives the reference back, so the check itself never
// keeps the library loaded.
bool IsLoaded() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

// The raised message in UTF-8, so that a mismatch reads plainly.
std::string ErrorOf(const std::function<void()>& operation) {
    return Utf8FromAnsi(test::raised<Error>(operation));
}

std::string Text(const test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

test::Bytes BytesOf(const std::string& text) {
    return test::Bytes(text.begin(), text.end());
}

// The length a DER encoding's header announces, header included.
std::size_t DerLength(const std::string& der) {
    // A second byte below 0x80 is the length itself: 30 05 gives 2 + 5 = 7. Otherwise its low
    // seven bits count the length octets that follow, read big-endian: 30 82 01 00 gives 2 + 2 +
    // 256 = 260. Equality with the string size therefore catches trailing or missing bytes.
    const auto byte = [&der](std::size_t index) { return static_cast<unsigned char>(der[index]); };
    if (der.size() < 2) {
        return 0;
    }
    if (byte(1) < 0x80) {
        return 2 + byte(1);
    }
    const std::size_t octets = byte(1) & 0x7f;
    std::size_t length = 0;
    // The loop stops at the end of the string, so a header cut short still yields a length, just
    // one that will not match the size.
    for (std::size_t index = 0; index < octets && 2 + index < der.size(); ++index) {
        length = length * 256 + byte(2 + index);
    }
    return 2 + octets + length;
}

// The DER bytes of a request the token gave in PEM or in DER; empty when PEM does not decode or
// text follows the PEM block.
std::string RequestDer(const std::string& request) {
    // rfind at position 0 is a prefix test, so anything that does not start with the PEM marker is
    // returned unchanged as DER.
    if (request.rfind("-----BEGIN", 0) != 0) {
        return request;
    }
    BIO* bio = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    std::string der;
    // The block must carry the request label, and BIO_pending of 0 means nothing is left after it,
    // so trailing text makes the result empty.
    if (PEM_read_bio(bio, &name, &header, &data, &length) == 1 &&
        std::string(name) == "CERTIFICATE REQUEST" && BIO_pending(bio) == 0) {
        der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    // The frees run whether or not the read succeeded.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    return der;
}

class KeyPorterClientTest : public ::testing::Test {
  protected:
    // Each test starts from a freshly initialised software token.
    void SetUp() override { store_.initToken(); }
    // An ASSERT that leaves a test early would otherwise carry a held pin into the next test.
    void TearDown() override { TokenLibraryUnpin(); }

    // A certificate of the test CA for a new key pair, written to the token.
    std::string InstalledCertificate() {
        // The key pair made for the request stays on the token under kTag. Installing the issued
        // certificate under the same label and id pairs it with that key.
        const std::string request = TokenGenCertRequests(kPin, kTag, kTag, kSubject);
        const std::string certificate = Text(ca_.issue(BytesOf(request)));
        TokenInstallCertificate(kPin, kTag, kTag, certificate);
        return certificate;
    }

    test::SoftTokenStore store_;
    test::TestCa ca_;
};

TEST_F(KeyPorterClientTest, FreshTokenListsNothing) {
    // The "earlier" entries show that listing appends and that an empty token leaves the list
    // untouched.
    std::vector<std::string> keys = {"earlier"};
    std::vector<std::string> certificates = {"earlier"};
    TokenGetPublicKeys(keys);
    TokenGetCertificates(certificates, TokenPartition::Gost);
    EXPECT_THAT(keys, ElementsAre("earlier"));
    EXPECT_THAT(certificates, ElementsAre("earlier"));
}

struct RequestCase {
    const char* name;
    bool withEku;
    const char* ekuList;
    const char* usage;        // a key purpose certtool must show in the request
    const char* absentUsage;  // and one it must not
};

class KeyPorterRequest : public KeyPorterClientTest,
                         public ::testing::WithParamInterface<RequestCase> {};

TEST_P(KeyPorterRequest, CopiesTheWholeRequestAndListsItsKey) {
    const RequestCase& param = GetParam();
    const std::string request =
        param.withEku ? TokenGenCertRequestsEKU(kPin, kTag, kTag, param.ekuList, kSubject)
                      : TokenGenCertRequests(kPin, kTag, kTag, kSubject);

    const std::string der = RequestDer(request);
    ASSERT_FALSE(der.empty()) << request;
    // 0x30 is the DER SEQUENCE tag that opens a request.
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);
    EXPECT_EQ(DerLength(der), der.size());
    EXPECT_THAT(der, HasSubstr(kOrganisation));

    std::vector<std::string> keys;
    TokenGetPublicKeys(keys);
    ASSERT_THAT(keys, SizeIs(1));
    EXPECT_THAT(keys[0], SizeIs(64));
    // The 64 listed key bytes must appear verbatim inside the request.
    EXPECT_THAT(der, HasSubstr(keys[0])) << "the listed key is the request's key";

    test::TempDir dir;
    test::writeBytes(dir.path() / "request.der", BytesOf(der));
    const test::CommandResult info = test::runCommand(
        {"certtool", "--crq-info", "--inder", "--infile", (dir.path() / "request.der").string()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr(param.usage));
    EXPECT_THAT(info.output, Not(HasSubstr(param.absentUsage)));
    // Every call loaded the library for itself and unloaded it again.
    EXPECT_FALSE(IsLoaded());
}

// EmptyUsageList expects the same usages as BuiltInUsages, so an empty list passed to the EKU
// export still yields the library's built-in usages.
INSTANTIATE_TEST_SUITE_P(
    Exports, KeyPorterRequest,
    ::testing::Values(
        RequestCase{"BuiltInUsages", false, "", "1.2.643.3.6.0.15", "1.2.643.3.6.0.6"},
        RequestCase{"EmptyUsageList", true, "", "1.2.643.3.6.0.15", "1.2.643.3.6.0.6"},
        RequestCase{"SixMonths", true, "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.3.6.0.6",
                    "1.2.643.3.6.0.6", "1.2.643.3.6.0.15"}),
    test::CaseName());

TEST_F(KeyPorterClientTest, InstalledCertificateIsListedAndSigns) {
    const std::string certificate = InstalledCertificate();

    std::vector<std::string> certificates;
    TokenGetCertificates(certificates, TokenPartition::Gost);
    EXPECT_THAT(certificates, ElementsAre(certificate));

    const std::string signature = TokenSign(kPin, "TestData", certificate);
    EXPECT_GT(signature.size(), certificate.size());
    EXPECT_EQ(DerLength(signature), signature.size());

    // certtool checks the CMS signature over the same data, with the test CA as the trusted
    // issuer.
    const test::CmsVerdict verified = test::certtoolVerifiesCms(
        BytesOf(signature), ca_.certificateFile(), test::Trusted::Issuer, "TestData");
    EXPECT_TRUE(verified.ok) << verified.output;
    EXPECT_FALSE(IsLoaded());
}

TEST_F(KeyPorterClientTest, TokenFailuresRaiseTheirMessages) {
    const std::string certificate = InstalledCertificate();
    // The CA's own certificate has no key on the token, so signing with it must hit the
    // not-installed message.
    const std::string foreign = Text(test::readBytes(ca_.certificateFile()));

    // A PIN other than the token's fails at login, for request generation and for installing
    // alike.
    EXPECT_EQ(ErrorOf([] { TokenGenCertRequests("0000", kTag, kTag, kSubject); }),
              "Ошибка подключения к токену");
    EXPECT_EQ(ErrorOf([&] { TokenInstallCertificate("0000", kTag, kTag, certificate); }),
              "Ошибка подключения к токену");
    EXPECT_EQ(ErrorOf([&] { TokenSign(kPin, "TestData", foreign); }),
              "Указанный сертификат не установлен на jaCarta!");
    // Once the token is removed, installing fails earlier, at finding a slot.
    store_.util({"remove-token"});
    EXPECT_EQ(ErrorOf([&] { TokenInstallCertificate(kPin, kTag, kTag, certificate); }),
              "Ошибка получения слота с доступным токеном");
    EXPECT_FALSE(IsLoaded());
}

TEST_F(KeyPorterClientTest, PkiPartitionIsListedThroughItsOwnLibrary) {
    const test::Bytes certificate = test::readBytes(ca_.certificateFile());
    // A second token labelled pki receives the certificate through its own PKCS#11 module. The
    // inner scope closes that session before the client lists.
    store_.initToken("pki", kPin, 0, "pki");
    {
        test::ModuleSession pki(test::binDir() / "libasepkcs.so");
        pki.addCertificate(certificate);
    }
    std::vector<std::string> certificates = {"earlier"};
    TokenGetCertificates(certificates, TokenPartition::Pki);
    EXPECT_THAT(certificates, ElementsAre("earlier", Text(certificate)));

    certificates.clear();
    TokenGetCertificates(certificates, TokenPartition::Gost);
    // The PKI certificate must not appear in the GOST partition.
    EXPECT_THAT(certificates, IsEmpty());
}

TEST_F(KeyPorterClientTest, PinnedLibraryStaysForTheWholeSequence) {
    ASSERT_TRUE(TokenHasEKUSupport());
    ASSERT_TRUE(IsLoaded());
    // The NOLOAD dlopen adds one reference and the two dlcloses drop it and one more. Reaching
    // unloaded proves TokenHasEKUSupport left exactly one reference behind.
    void* probed = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    dlclose(probed);
    dlclose(probed);
    ASSERT_FALSE(IsLoaded()) << "the probe holds one reference";

    // While pinned, request generation, install and listing all share one loaded library, and it
    // leaves only at the unpin.
    TokenLibraryPin();
    InstalledCertificate();
    std::vector<std::string> keys;
    TokenGetPublicKeys(keys);
    EXPECT_THAT(keys, SizeIs(1));
    EXPECT_TRUE(IsLoaded());
    TokenLibraryUnpin();
    EXPECT_FALSE(IsLoaded());
}

}  // namespace
}  // namespace certdesk
