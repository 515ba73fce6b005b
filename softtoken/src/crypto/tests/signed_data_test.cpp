/*
 * Tests that CMS signed data made by MakeSignedData with a GOST key verifies under the certtool
 * and openssl command-line tools, carries the expected signed attributes and certificate, and that
 * wrong keys, missing data or non-DER certificates are refused. Each parameterized case gets a new
 * temporary directory, a test CA and a Signer, whose key pair is generated in process and whose
 * certificate the CA issues. The signature is checked by both tools, with the content passed back
 * beside it when the case is detached, and then dumped by openssl so its structure can be
 * searched. A separate test signs with a key that certtool generated, reading its private value
 * from certtool's own printout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "certdesk/gost_tools.h"
#include "crypto_test.h"
#include "gost_crypto.h"

namespace softtoken::crypto {
namespace {

using certdesk::test::PrintTo;

// Name/value pairs passed as the extensions of every Signer's certificate request.
const StringPairs kSignerExtensions{
    {"keyUsage", "digitalSignature,nonRepudiation"},
    {"extendedKeyUsage", "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2"},
};

// A key pair with the certificate certtool issued for it.
struct Signer {
    // Generates a CryptoPro-A key pair, makes a request with CN set to name, has the CA issue it,
    // and keeps the certificate as PEM and as DER. The initializers run in declaration order and
    // each one uses the one before it (keys, then pem, then der), so the fields must stay declared
    // in the order below.
    Signer(const test::TestCa& ca, const std::filesystem::path& dir, const std::string& name)
        : keys(GenerateKeyPair(kCryptoProA)),
          pem(ca.issuePem(test::toBytes(MakeCertificateRequest(
              kCryptoProA, keys.privateKey, keys.publicValue, {{"CN", name}}, kSignerExtensions)))),
          der(test::pemToDer("x509", pem)),
          pemPath(dir / (name + ".pem")) {
        // The PEM on disk is what certtool is pointed at as the trusted signer certificate.
        test::writeText(pemPath, pem);
    }
    KeyPair keys;
    std::string pem;
    Bytes der;
    std::filesystem::path pemPath;
};

// One signing case: the bytes to sign and whether the content is left out of the CMS, as the dump
// check at the end of the test confirms.
struct SignCase {
    const char* name;
    std::string data;
    bool detached;
};

// Fields are built in declaration order: the directory and CA must exist before the Signer, which
// asks the CA to issue and writes into the directory. gtest makes a new fixture for each test, so
// every case has its own key and CA.
class SignedDataTest : public ::testing::TestWithParam<SignCase> {
  protected:
    const test::TempDir dir_;
    const test::TestCa ca_{10};
    const Signer signer_{ca_, dir_.path(), "signer"};
};

TEST_P(SignedDataTest, VerifiesWithCerttoolAndOpenssl) {
    const auto& c = GetParam();
    // size() is passed along with the pointer, so the embedded NUL, CR and 0xff bytes of the
    // binary cases are signed as they stand.
    Bytes signature = MakeSignedData(kCryptoProA, signer_.keys.privateKey, signer_.der,
                                     reinterpret_cast<const unsigned char*>(c.data.data()),
                                     c.data.size(), c.detached);
    // A detached signature needs its content handed to the verifier; for an attached one no
    // content is passed and the tool reads it from the CMS.
    const auto detachedContent = [&](const std::string& data) {
        return c.detached ? std::optional<std::string>(data) : std::nullopt;
    };

    // certtool takes empty content, embedded or loaded, for no content at all.
    if (!c.data.empty()) {
        // The signer's own certificate is trusted, so this check depends on the signature and the
        // key matching the certificate.
        const test::CmsVerdict certtool = test::certtoolVerifiesCms(
            signature, signer_.pemPath, test::Trusted::Signer, detachedContent(c.data));
        EXPECT_TRUE(certtool.ok) << certtool.output;
    }

    // openssl is given the CA certificate instead, so the signer's certificate must chain to it;
    // the content it reports must equal the signed bytes, the empty cases included.
    const test::CmsVerdict openssl =
        test::opensslVerifiesCms(signature, ca_.certificateFile(), detachedContent(c.data));
    EXPECT_TRUE(openssl.ok) << openssl.output;
    EXPECT_EQ(openssl.content, c.data);

    // Only a detached signature lets the content be replaced; appending one byte must make
    // verification fail.
    if (c.detached) {
        const test::CmsVerdict tampered =
            test::opensslVerifiesCms(signature, ca_.certificateFile(), c.data + "x");
        EXPECT_FALSE(tampered.ok) << tampered.output;
    }

    const std::filesystem::path signatureFile = dir_.path() / "sig.der";
    test::writeBytes(signatureFile, signature);
    // -print dumps the parsed structure as text, which the checks below search; the gost engine is
    // loaded so openssl can parse the GOST algorithms.
    auto print = test::runCommand({"openssl", "cms", "-cmsout", "-print", "-noout", "-engine",
                                   "gost", "-inform", "DER", "-in", signatureFile.string()});
    ASSERT_EQ(print.exitCode, 0) << print.output;
    // Each of these signed attributes must appear by name.
    for (const char* attribute : {"contentType", "messageDigest", "signingTime"}) {
        EXPECT_NE(print.output.find("object: " + std::string(attribute)), std::string::npos)
            << attribute << "\n"
            << print.output;
    }
    // The dump must not mention SMIMECapabilities at all.
    EXPECT_EQ(print.output.find("SMIMECapabilities"), std::string::npos) << print.output;
    // The signer's certificate must be embedded, so its subject shows in the dump.
    EXPECT_NE(print.output.find("CN=signer"), std::string::npos) << "certificate included";
    // Comparing the found flag with c.detached checks both ways: absent content for detached
    // cases, present content for attached ones.
    EXPECT_EQ(print.output.find("eContent: <ABSENT>") != std::string::npos, c.detached)
        << print.output;
}

// Line ends must survive as they are: the data is signed as binary.
INSTANTIATE_TEST_SUITE_P(
    Data, SignedDataTest,
    ::testing::Values(SignCase{"EmptyDetached", "", true}, SignCase{"EmptyAttached", "", false},
                      SignCase{"TextDetached", "line one\nline two\n", true},
                      SignCase{"TextAttached", "line one\nline two\n", false},
                      SignCase{"BinaryAttached", std::string("\0\r\n\xff\x01", 5), false},
                      SignCase{"BinaryDetached", std::string("\0\r\n\xff\x01", 5), true}),
    test::CaseName());

// A key certtool made, its private value as certtool prints it: the first use of the engine in
// this process is a CMS signature, whose certificate must be read with the engine already there.
TEST(SignedDataKeyTest, KeyCerttoolMadeSignsFirstThingInAProcess) {
    const test::TempDir dir;
    const test::TestCa ca(10);
    const std::string keyFile = (dir.path() / "key.pem").string();
    const std::filesystem::path certificateFile = dir.path() / "cert.pem";
    // The CA issues a certificate for a key that is written to keyFile rather than made in
    // process.
    const std::string pem = ca.issuePemForNewKey(keyFile, "Certtool Key");
    test::writeText(certificateFile, pem);
    // certtool -k prints the key's details; the parameter set name must match kCryptoProA, which
    // MakeSignedData is given below.
    auto info = test::runCommand({"certtool", "-k", "--infile", keyFile});
    ASSERT_NE(info.output.find("CryptoPro-A"), std::string::npos) << info.output;
    // The hex block after the "private key:" label is converted by test::littleEndian32; the size
    // check catches a printout that did not parse into 32 bytes.
    Bytes privateKey = test::littleEndian32(test::hexBlockAfter(info.output, "private key:"));
    ASSERT_EQ(privateKey.size(), 32u) << info.output;

    // UTF-8 text with non-ASCII letters, signed detached by this process before anything else here
    // has used the engine.
    const std::string data = "подпись ключом certtool";
    Bytes signature =
        MakeSignedData(kCryptoProA, privateKey, test::pemToDer("x509", pem),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), true);
    const test::CmsVerdict verified =
        test::certtoolVerifiesCms(signature, certificateFile, test::Trusted::Signer, data);
    EXPECT_TRUE(verified.ok) << verified.output;
}

// The private key does not belong to the certificate's public key, and MakeSignedData must throw
// in both detached and attached form.
TEST(SignedDataRefusalTest, CertificateOfAnotherKeyIsRefused) {
    const test::TempDir dir;
    const test::TestCa ca(10);
    const Signer signer(ca, dir.path(), "signer");
    KeyPair other = GenerateKeyPair(kCryptoProA);
    // The array holds 5 bytes including its terminator; length 4 signs only the letters.
    const unsigned char data[] = "data";
    for (bool detached : {true, false}) {
        EXPECT_THROW(MakeSignedData(kCryptoProA, other.privateKey, signer.der, data, 4, detached),
                     Error);
    }
}

TEST(SignedDataRefusalTest, MissingDataIsRefused) {
    const test::TempDir dir;
    const test::TestCa ca(10);
    const Signer signer(ca, dir.path(), "signer");
    // A null data pointer with a nonzero length is refused rather than read.
    EXPECT_THROW(MakeSignedData(kCryptoProA, signer.keys.privateKey, signer.der, nullptr, 1, true),
                 Error);
    EXPECT_THROW(Streebog256(nullptr, 1), Error);
    // Null with zero length is empty input, so the digest still comes out at its full 32 bytes.
    EXPECT_EQ(Streebog256(nullptr, 0).size(), 32u);
}

TEST(SignedDataRefusalTest, CertificateThatIsNotDerIsRefused) {
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    const unsigned char data[] = "data";
    // Empty bytes, the text of a PEM header and 40 bytes of 0x30 are each not a usable DER
    // certificate.
    for (const Bytes& certificate :
         {Bytes(), test::toBytes("-----BEGIN CERTIFICATE-----"), Bytes(40, 0x30)}) {
        try {
            MakeSignedData(kCryptoProA, keys.privateKey, certificate, data, 4, true);
            // Reached only when no exception was thrown, which counts as a failure.
            ADD_FAILURE() << "signed with " << test::hex(certificate);
        } catch (const Error& e) {
            // The refusal must carry CKR_ARGUMENTS_BAD, not just any Error.
            EXPECT_EQ(e.rv(), static_cast<CK_RV>(CKR_ARGUMENTS_BAD));
        }
    }
}

}  // namespace
}  // namespace softtoken::crypto
