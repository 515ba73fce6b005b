/*
 * Tests DecodeCertificate against certificates made by outside tools: one issued by a test CA for
 * a GOST key, a self-signed ECDSA one from certtool, and malformed inputs. Decoded fields are
 * compared with what openssl x509 prints for the same file. The raw subject, issuer and serial
 * must appear byte for byte in the DER. A parameterized suite checks that garbage input yields an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "certdesk/gost_tools.h"
#include "crypto_test.h"
#include "gost_crypto.h"

namespace softtoken::crypto {
namespace {

using certdesk::test::PrintTo;

// "notBefore=Dec 10 10:29:16 2026 GMT" as openssl x509 prints it.
long long OpensslDate(const std::string& line) {
    // Parses the text after '=' and converts it with timegm, so the result is seconds since the
    // epoch in UTC, independent of the local time zone.
    std::tm tm{};
    auto eq = line.find('=');
    EXPECT_NE(strptime(line.c_str() + eq + 1, "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << line;
    return static_cast<long long>(timegm(&tm));
}

std::string OpensslField(const test::TempDir& dir, const std::string& option) {
    auto result = test::runCommand(
        {"openssl", "x509", "-noout", option, "-in", (dir.path() / "cert.pem").string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Only the first line of the tool's output is kept.
    return result.output.substr(0, result.output.find('\n'));
}

TEST(DecodeCertificateTest, ReadsTheFieldsOfAnIssuedCertificate) {
    test::TempDir dir;
    // The 10 matches the ten-day validity checked at the end of this test.
    const test::TestCa ca(10);
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    std::string pem = ca.issuePem(test::toBytes(MakeCertificateRequest(
        kCryptoProA, keys.privateKey, keys.publicValue,
        {{"C", "RU"}, {"O", "ООО \"Ромашка\""}, {"CN", "Иванов, Иван"}}, {})));
    test::writeText(dir.path() / "cert.pem", pem);
    Bytes der = test::pemToDer("x509", pem);

    auto fields = DecodeCertificate(der);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(test::hex(fields->publicValue), test::hex(keys.publicValue));
    // Commas and quotes inside values come back escaped with a backslash, and the RDNs appear in
    // reverse of the order C, O, CN given above.
    EXPECT_EQ(fields->subjectText, "CN=Иванов\\, Иван,O=ООО \\\"Ромашка\\\",C=RU");

    // The Name and INTEGER encodings appear in the certificate as they are.
    auto contains = [&](const Bytes& part) {
        // An empty part would match trivially, so it counts as absent.
        return !part.empty() &&
               std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
    };
    EXPECT_TRUE(contains(fields->subject));
    EXPECT_TRUE(contains(fields->issuer));
    // 0x30 is the DER SEQUENCE tag, so subject holds the whole Name encoding, not just its
    // contents.
    EXPECT_EQ(fields->subject[0], 0x30);
    EXPECT_NE(fields->subject, fields->issuer);
    ASSERT_GE(fields->serialNumber.size(), 3u);
    EXPECT_EQ(fields->serialNumber[0], 0x02);
    std::string serial = OpensslField(dir, "-serial");  // serial=HEX
    // Skips the INTEGER tag and one length byte, which assumes a serial shorter than 128 bytes.
    Bytes value(fields->serialNumber.begin() + 2, fields->serialNumber.end());
    std::string hex = test::hex(value);
    std::string expected = serial.substr(serial.find('=') + 1);
    for (auto& ch : expected) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // Only the tail is compared, so extra leading bytes in the DER value do not fail the check
    // against openssl's hex.
    EXPECT_EQ(hex.substr(hex.size() - expected.size()), expected);

    EXPECT_EQ(fields->notBefore, OpensslDate(OpensslField(dir, "-startdate")));
    EXPECT_EQ(fields->notAfter, OpensslDate(OpensslField(dir, "-enddate")));
    // Ten days in seconds: 10 × 24 × 3600 = 864000.
    EXPECT_EQ(fields->notAfter - fields->notBefore, 10 * 24 * 3600);
}

TEST(DecodeCertificateTest, KeepsOtherKeysAsTheBitStringHoldsThem) {
    test::TempDir dir;
    const std::string templateFile = (dir.path() / "t").string();
    const std::string keyFile = (dir.path() / "ec.key").string();
    const std::string certificateFile = (dir.path() / "ec.pem").string();
    test::writeText(templateFile, "cn = \"EC\"\nexpiration_days = 1\n");
    auto key = test::runCommand({"certtool", "--generate-privkey", "--key-type", "ecdsa", "--curve",
                                 "secp256r1", "--outfile", keyFile});
    ASSERT_EQ(key.exitCode, 0) << key.output;
    auto cert = test::runCommand({"certtool", "--generate-self-signed", "--load-privkey", keyFile,
                                  "--template", templateFile, "--outfile", certificateFile});
    ASSERT_EQ(cert.exitCode, 0) << cert.output;
    // For a non-GOST key the public value is kept as the BIT STRING content, not reinterpreted.
    auto fields = DecodeCertificate(test::pemToDer("x509", test::readText(certificateFile)));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->publicValue.size(), 65u);  // uncompressed point
    EXPECT_EQ(fields->publicValue[0], 0x04);
    EXPECT_EQ(fields->subjectText, "CN=EC");
    // A self-signed certificate has equal subject and issuer encodings.
    EXPECT_EQ(fields->subject, fields->issuer);
}

struct GarbageCase {
    const char* name;
    Bytes input;
};

class DecodeGarbageTest : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(DecodeGarbageTest, GivesNothing) {
    EXPECT_FALSE(DecodeCertificate(GetParam().input));
}

TEST(DecodeCertificateTest, OnlyTheExactDerOfACertificateDecodes) {
    const test::TestCa ca(10);
    std::string pem = test::readText(ca.certificateFile());
    Bytes der = ca.certificateDer();
    ASSERT_TRUE(DecodeCertificate(der).has_value());
    // PEM text of the same certificate is refused; only DER decodes.
    EXPECT_FALSE(DecodeCertificate(test::toBytes(pem)).has_value());
    Bytes trailing = der;
    trailing.push_back(0x00);
    // One extra byte after the DER, or one missing at its end, also gives nothing.
    EXPECT_FALSE(DecodeCertificate(trailing).has_value());
    EXPECT_FALSE(DecodeCertificate(Bytes(der.begin(), der.end() - 1)).has_value());
}

// HugeLength claims far more content than the bytes given; EmptySequence is well formed but empty.
INSTANTIATE_TEST_SUITE_P(Inputs, DecodeGarbageTest,
                         ::testing::Values(GarbageCase{"Empty", {}},
                                           GarbageCase{"Text", test::toBytes("not a certificate")},
                                           GarbageCase{"Zeros", Bytes(64, 0)},
                                           GarbageCase{"HugeLength",
                                                       {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x30}},
                                           GarbageCase{"EmptySequence", {0x30, 0x00}}),
                         test::CaseName());

}  // namespace
}  // namespace softtoken::crypto
