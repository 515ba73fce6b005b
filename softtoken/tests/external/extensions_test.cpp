/*
 * Drives the module's request and signing extensions the way the bridge calls them, and judges the
 * results with certtool, openssl and a test CA. Each test opens an ExtendedSession, which loads
 * the module. Request generates a fresh key pair and asks for its certificate request with the
 * bridge's exact extension strings. The CA then issues a certificate for that request, and the
 * signing tests store it under the key's ID before calling pkcs7Sign. Module-allocated output is
 * collected through ModuleBuffer objects bound to the session.
 */
#include <gtest/gtest.h>

#include <optional>

#include "certdesk/keyporter_library.h"
#include "module_fixture.h"

namespace external {
namespace {

using certdesk::test::PrintTo;

// The strings the bridge passes to createCSR, exactly.
const std::vector<std::string> kExtensions{
    "keyUsage",
    "digitalSignature,keyEncipherment,dataEncipherment,nonRepudiation",
    "extendedKeyUsage",
    "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.5.1.28.2,1.2.643.5.1.28.3,"
    "1.2.643.5.1.28.4,1.2.643.3.6.0.15,1.2.643.3.6.78.4.5",
    "1.2.643.100.111",
    "DER:0C59D0A1D09AD097D09820C2ABD09AD180D0B8D0BFD182D0BED182D0BED0BAD0B5D0BDC2BB20D0B220D181D0"
    "BED181D182D0B0D0B2D0B520D0B8D0B7D0B4D0B5D0BBD0B8D18F20C2AB4A61436172746120D093D09ED0A1D0A2C2"
    "BB",
    "2.5.29.32",
    "DER:3014300806062A8503647101300806062A8503647102",
};

class ExtensionsTest : public TokenTest {
  protected:
    // A request for a new key pair, as the bridge makes it.
    std::string Request(ExtendedSession& module, const std::string& id, CK_RV* rv = nullptr) {
        // Generates a new pair on every call, with both IDs set to id, so several requests in one
        // session name different keys.
        auto [publicKey, privateKey] = module.generateKeyPair(id, id);
        auto subject = test::pointersTo(test::sampleSubject());
        auto extensions = test::pointersTo(kExtensions);
        ModuleBuffer request(module);
        CK_RV result = module.createCsr(module.handle(), publicKey, subject.data(), subject.size(),
                                        &request.data, &request.length, 0, nullptr, 0,
                                        extensions.data(), extensions.size());
        // rv is optional. The result is checked here as well, so a failure is reported even when
        // the caller ignores it.
        if (rv != nullptr) {
            *rv = result;
        }
        EXPECT_EQ(result, static_cast<CK_RV>(CKR_OK));
        return request.Text();
    }

    std::string CerttoolInfo(const std::string& pem) {
        // The request is written to a file in the test folder. A non-zero certtool exit is
        // recorded as a failure, and the listing is returned either way.
        test::writeText(File("request.pem"), pem);
        auto info = test::runCommand({"certtool", "--crq-info", "--infile", File("request.pem")});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        return info.output;
    }

    // A certificate object for the PEM certificate, under the tag `id`.
    static CK_OBJECT_HANDLE AddCertificate(ExtendedSession& module, const std::string& pem,
                                           const std::string& id) {
        // The certificate's PEM is converted to DER first; the object's other string is built from
        // id as "cert-" + id.
        return module.addCertificate(test::pemToDer("x509", pem), "cert-" + id, id);
    }

    Bytes Sign(ExtendedSession& module, CK_OBJECT_HANDLE certificate, const std::string& data,
               CK_ULONG flags, CK_RV* rv) {
        ModuleBuffer signature(module);
        *rv = module.pkcs7Sign(
            module.handle(), reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data())),
            data.size(), certificate, &signature.data, &signature.length, 0, nullptr, 0, flags);
        // CertificateOfAnotherKeyMakesPkcs7SignFail expects this to be empty whenever rv is not
        // CKR_OK.
        return signature.Value();
    }

    const test::TestCa ca_{10};
};

// The request must start as PEM, read back in certtool with a verified self-signature, pass
// openssl's own verification, and lead to a certificate that keeps the subject.
TEST_F(ExtensionsTest, RequestReadsInCerttoolAndOpensslAndGetsACertificate) {
    ExtendedSession module;
    std::string pem = Request(module, "7701234567");
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u) << pem;

    std::string info = CerttoolInfo(pem);
    // certtool shows the last RDN first.
    EXPECT_NE(info.find("Subject: INN=007701234567,OGRN=1027700132195,"
                        "title=Генеральный директор,O=ООО «Ромашка»,L=Москва,ST=77 г. Москва,"
                        "C=RU,givenName=Иван Петрович,surName=Иванов,CN=ООО «Ромашка»\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Self signature: verified"), std::string::npos) << info;
    // std::nullopt means firstOutOfOrder found nothing to report in certtool's listing against
    // kBridgeExtensionsShown.
    EXPECT_EQ(test::firstOutOfOrder(info, test::kBridgeExtensionsShown), std::nullopt) << info;
    auto verify = test::runCommand(
        {"openssl", "req", "-engine", "gost", "-verify", "-noout", "-in", File("request.pem")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;

    test::writeText(File("cert.pem"), ca_.issuePem(test::toBytes(pem)));
    auto certificate =
        test::runCommand({"certtool", "--certificate-info", "--infile", File("cert.pem")});
    EXPECT_NE(certificate.output.find("Subject: INN=007701234567,OGRN=1027700132195,"
                                      "title=Генеральный директор"),
              std::string::npos)
        << certificate.output;
}

TEST_F(ExtensionsTest, RequestIsForTheKeyOfTheGivenHandle) {
    ExtendedSession module;
    std::string first = Request(module, "1111");
    std::string second = Request(module, "2222");
    // Takes the first line of certtool's listing that contains "sha256:", from that point to the
    // line's end. Different lines show each request carries its own key.
    auto publicKeyLine = [this](const std::string& pem) {
        std::string info = CerttoolInfo(pem);
        auto start = info.find("sha256:");
        return info.substr(start, info.find('\n', start) - start);
    };
    EXPECT_NE(publicKeyLine(first), publicKeyLine(second));
}

// The bridge loads and unloads token libraries within one process; the GOST engine the first
// load set up must serve the next one.
TEST_F(ExtensionsTest, ModuleLoadedAgainInTheSameProcessStillMakesRequests) {
    // Each iteration opens a separate ExtendedSession, loading the module again in the same
    // process.
    for (const char* id : {"first", "second"}) {
        ExtendedSession module;
        std::string pem = Request(module, id);
        EXPECT_NE(CerttoolInfo(pem).find("Self signature: verified"), std::string::npos) << id;
    }
}

// name gives each parameterized case its test name through CaseName.
struct SignCase {
    const char* name;
    std::string data;
    CK_ULONG flags;
};

class Pkcs7SignTest : public ExtensionsTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(Pkcs7SignTest, VerifiesWithCerttoolAgainstTheIssuedCertificate) {
    const auto& c = GetParam();
    ExtendedSession module;
    // The certificate is issued for a fresh request, so it holds the public key of a pair on the
    // token.
    const std::string pem = ca_.issuePem(test::toBytes(Request(module, "7701234567")));
    test::writeText(File("cert.pem"), pem);
    CK_OBJECT_HANDLE certificate = AddCertificate(module, pem, "7701234567");
    CK_RV rv = CKR_GENERAL_ERROR;
    Bytes signature = Sign(module, certificate, c.data, c.flags, &rv);
    ASSERT_EQ(rv, static_cast<CK_RV>(CKR_OK));
    // A detached signature carries no content, so the verifiers are given the data separately; an
    // attached one supplies its own.
    const auto detachedContent =
        c.flags == SOFTTOKEN_PKCS7_DETACHED ? std::optional<std::string>(c.data) : std::nullopt;

    // certtool takes empty content, embedded or loaded, for no content at all.
    if (!c.data.empty()) {
        const test::CmsVerdict certtool = test::certtoolVerifiesCms(
            signature, File("cert.pem"), test::Trusted::Signer, detachedContent);
        EXPECT_TRUE(certtool.ok) << certtool.output;
    }

    // openssl checks the chain up to the CA's certificate and must give back content equal to the
    // signed data in every case, including the empty ones.
    const test::CmsVerdict openssl =
        test::opensslVerifiesCms(signature, ca_.certificateFile(), detachedContent);
    EXPECT_TRUE(openssl.ok) << openssl.output;
    EXPECT_EQ(openssl.content, c.data);
}

// Cyrillic text, binary data built with an explicit length of 9 so the leading zero byte is kept,
// and empty data, each in one of the two modes.
INSTANTIATE_TEST_SUITE_P(Flags, Pkcs7SignTest,
                         ::testing::Values(SignCase{"Detached", "Тестовая подпись\n",
                                                    SOFTTOKEN_PKCS7_DETACHED},
                                           SignCase{"Attached", std::string("\0\r\nbinary", 9),
                                                    SOFTTOKEN_PKCS7_ATTACHED},
                                           SignCase{"EmptyDetached", "", SOFTTOKEN_PKCS7_DETACHED},
                                           SignCase{"EmptyAttached", "", SOFTTOKEN_PKCS7_ATTACHED}),
                         test::CaseName());

// The program learns from this failure that a certificate does not belong to a key on the token.
TEST_F(ExtensionsTest, CertificateOfAnotherKeyMakesPkcs7SignFail) {
    ExtendedSession module;
    // Puts a key with ID 7701234567 on the token; its request is not used.
    Request(module, "7701234567");
    // certtool's own key, with a certificate that carries the token key's ID.
    const std::string other = ca_.issuePemForNewKey(File("other.key"), "Other");
    // The first ID names a token key and the second names none; both must make signing fail.
    for (const char* id : {"7701234567", "no-such-key"}) {
        CK_OBJECT_HANDLE certificate = AddCertificate(module, other, id);
        for (CK_ULONG flags : {SOFTTOKEN_PKCS7_DETACHED, SOFTTOKEN_PKCS7_ATTACHED}) {
            CK_RV rv = CKR_OK;
            Bytes signature = Sign(module, certificate, "data", flags, &rv);
            EXPECT_NE(rv, static_cast<CK_RV>(CKR_OK)) << id;
            EXPECT_TRUE(signature.empty());
        }
    }
}

}  // namespace
}  // namespace external
