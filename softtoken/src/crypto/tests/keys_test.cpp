/*
 * Tests GOST key generation and digest signing and checking. Generated keys must sign and verify
 * for each supported parameter set. Unsupported or malformed parameter sets, wrong-length inputs
 * and out-of-range key values must be refused with the expected result codes. Digests, signatures
 * and public values must agree with openssl and certtool run as separate commands. All values are
 * raw bytes: a 32-byte private key, a 64-byte public value, a 32-byte digest and a 64-byte
 * signature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "certdesk/gost_tools.h"
#include "crypto_test.h"
#include "gost_crypto.h"

namespace softtoken::crypto {
namespace {

using certdesk::test::PrintTo;

// A DER parameter set that must be refused, with a case name.
struct ParamSetCase {
    const char* name;
    Bytes der;
};

class KeyPairTest : public ::testing::TestWithParam<test::GostParamSet> {};

TEST_P(KeyPairTest, GeneratesKeysThatSignAndVerify) {
    const Bytes& params = GetParam().der;
    ASSERT_TRUE(IsSupportedParamSet(params));
    KeyPair keys = GenerateKeyPair(params);
    ASSERT_EQ(keys.privateKey.size(), 32u);
    ASSERT_EQ(keys.publicValue.size(), 64u);
    // A second generation must give a different private key, so generated keys are not fixed.
    EXPECT_NE(GenerateKeyPair(params).privateKey, keys.privateKey);

    Bytes digest = Streebog256(reinterpret_cast<const unsigned char*>("message"), 7);
    Bytes signature = SignDigest(params, keys.privateKey, digest);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(VerifyDigest(params, keys.publicValue, digest, signature));

    // Each of the three checks below changes one input (a signature bit, a digest bit, or the
    // key), and each must give false rather than throw.
    Bytes flipped = signature;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_FALSE(VerifyDigest(params, keys.publicValue, digest, flipped));
    Bytes otherDigest = digest;
    otherDigest[0] ^= 0x80;
    EXPECT_FALSE(VerifyDigest(params, keys.publicValue, otherDigest, signature));
    EXPECT_FALSE(VerifyDigest(params, GenerateKeyPair(params).publicValue, digest, signature));
}

// Runs once for every entry of test::kGostParamSets.
INSTANTIATE_TEST_SUITE_P(ParamSets, KeyPairTest, ::testing::ValuesIn(test::kGostParamSets),
                         test::CaseName());

class UnsupportedParamSetTest : public ::testing::TestWithParam<ParamSetCase> {};

TEST_P(UnsupportedParamSetTest, IsRefused) {
    const Bytes& params = GetParam().der;
    EXPECT_FALSE(IsSupportedParamSet(params));
    // GenerateKeyPair must throw Error carrying CKR_DOMAIN_PARAMS_INVALID; returning normally
    // fails the test.
    try {
        GenerateKeyPair(params);
        FAIL() << "a key was generated";
    } catch (const Error& e) {
        EXPECT_EQ(e.rv(), static_cast<CK_RV>(CKR_DOMAIN_PARAMS_INVALID));
    }
}

// Empty, Truncated and TrailingByte are broken encodings; the last two are well-formed sets that
// must still be refused.
INSTANTIATE_TEST_SUITE_P(
    ParamSets, UnsupportedParamSetTest,
    ::testing::Values(
        ParamSetCase{"Empty", {}},
        ParamSetCase{"Truncated", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23}},
        ParamSetCase{"TrailingByte", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01, 0x00}},
        ParamSetCase{"CryptoProTest", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x00}},
        ParamSetCase{"Tc26_512A",
                     {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}}),
    test::CaseName());

// An empty signature selects SignDigest, otherwise VerifyDigest runs; rv is the result the thrown
// Error must carry.
struct BadKeyCase {
    const char* name;
    Bytes digest;
    Bytes signature;
    CK_RV rv;
};

class BadSignatureInputTest : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(BadSignatureInputTest, IsRefusedWithItsResult) {
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    const auto& c = GetParam();
    try {
        if (c.signature.empty()) {
            SignDigest(kCryptoProA, keys.privateKey, c.digest);
        } else {
            VerifyDigest(kCryptoProA, keys.publicValue, c.digest, c.signature);
        }
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.rv(), c.rv);
    }
}

// Digests of 31 or 33 bytes give CKR_DATA_LEN_RANGE in either call. Signatures of 63 or 65 bytes,
// with a proper 32-byte digest, give CKR_SIGNATURE_LEN_RANGE.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadSignatureInputTest,
    ::testing::Values(
        BadKeyCase{"ShortDigestSign", Bytes(31), {}, CKR_DATA_LEN_RANGE},
        BadKeyCase{"LongDigestSign", Bytes(33), {}, CKR_DATA_LEN_RANGE},
        BadKeyCase{"ShortDigestVerify", Bytes(31), Bytes(64, 1), CKR_DATA_LEN_RANGE},
        BadKeyCase{"ShortSignature", Bytes(32), Bytes(63, 1), CKR_SIGNATURE_LEN_RANGE},
        BadKeyCase{"LongSignature", Bytes(32), Bytes(65, 1), CKR_SIGNATURE_LEN_RANGE}),
    test::CaseName());

TEST(KeyValueTest, PrivateValuesOutsideTheGroupAreRefused) {
    Bytes digest(32, 7);
    Bytes order(32, 0xFF);  // above the CryptoPro A group order
    // Zero, a 31-byte value and a value above the group order must each make signing throw.
    for (const Bytes& value : {Bytes(32, 0), Bytes(31, 1), order}) {
        EXPECT_THROW(SignDigest(kCryptoProA, value, digest), Error) << test::hex(value);
    }
}

TEST(KeyValueTest, PublicValueOffTheCurveIsRefused) {
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    Bytes digest(32, 7);
    Bytes signature = SignDigest(kCryptoProA, keys.privateKey, digest);
    Bytes offCurve = keys.publicValue;
    // Byte 40 lies in the Y half. The altered point, and a 63-byte value, must be refused by a
    // throw rather than a false result.
    offCurve[40] ^= 0x01;
    EXPECT_THROW(VerifyDigest(kCryptoProA, offCurve, digest, signature), Error);
    EXPECT_THROW(VerifyDigest(kCryptoProA, Bytes(63, 1), digest, signature), Error);
}

// Streebog-256 and the signature layout checked by openssl's own digest and verification.
struct DataCase {
    const char* name;
    std::string data;
};

class OpensslAgreementTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(OpensslAgreementTest, DigestAndSignatureVerifyWithOpenssl) {
    const test::TempDir dir;
    const std::string& data = GetParam().data;
    const std::string dataFile = (dir.path() / "data").string();
    test::writeText(dataFile, data);
    // The digest is taken directly from Streebog256 and compared in the byte order it returns.
    Bytes digest = Streebog256(reinterpret_cast<const unsigned char*>(data.data()), data.size());

    auto dgst =
        test::runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost12_256", "-r", dataFile});
    ASSERT_EQ(dgst.exitCode, 0) << dgst.output;
    // openssl dgst -r prints the hex digest followed by a space, so hex plus space must appear in
    // its output.
    EXPECT_NE(dgst.output.find(test::hex(digest) + " "), std::string::npos) << dgst.output;

    // A certificate for the key carries its public value the way openssl reads it.
    const test::TestCa ca(10);
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    const std::string certificateFile = (dir.path() / "cert.pem").string();
    const std::string publicKeyFile = (dir.path() / "pub.pem").string();
    const std::string signatureFile = (dir.path() / "sig").string();
    test::writeText(certificateFile,
                    ca.issuePem(test::toBytes(MakeCertificateRequest(
                        kCryptoProA, keys.privateKey, keys.publicValue, {{"CN", "Signer"}}, {}))));
    auto pub = test::runCommand({"openssl", "x509", "-engine", "gost", "-pubkey", "-noout", "-in",
                                 certificateFile, "-out", publicKeyFile});
    ASSERT_EQ(pub.exitCode, 0) << pub.output;
    // openssl dgst -verify hashes the file itself and checks this signature against that digest,
    // so success shows SignDigest's layout is what openssl expects.
    test::writeBytes(signatureFile, SignDigest(kCryptoProA, keys.privateKey, digest));
    auto verify =
        test::runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost12_256", "-verify",
                          publicKeyFile, "-signature", signatureFile, dataFile});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;
}

// Covers empty input, a short one, and one longer than a 64-byte block ending in a zero byte.
INSTANTIATE_TEST_SUITE_P(Data, OpensslAgreementTest,
                         ::testing::Values(DataCase{"Empty", ""}, DataCase{"Short", "abc"},
                                           DataCase{"LongWithZero",
                                                    std::string(1000, 'Z') + std::string(1, '\0')}),
                         test::CaseName());

// The public value is the certificate's OCTET STRING: X then Y, each little-endian; certtool
// prints both coordinates big-endian.
TEST(PublicValueLayoutTest, MatchesTheCertificateCerttoolIssues) {
    const test::TestCa ca(10);
    const test::TempDir dir;
    KeyPair keys = GenerateKeyPair(kCryptoProA);
    const Bytes request = test::toBytes(MakeCertificateRequest(
        kCryptoProA, keys.privateKey, keys.publicValue, {{"CN", "Layout"}}, {}));
    const std::string certificateFile = (dir.path() / "cert.pem").string();
    test::writeText(certificateFile, ca.issuePem(request));
    auto info = test::runCommand({"certtool", "-i", "--infile", certificateFile});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // Coordinates from certtool's output are converted before X and Y are joined.
    Bytes x = test::littleEndian32(test::hexBlockAfter(info.output, "X:"));
    Bytes y = test::littleEndian32(test::hexBlockAfter(info.output, "Y:"));
    ASSERT_EQ(x.size(), 32u) << info.output;
    ASSERT_EQ(y.size(), 32u) << info.output;
    x.insert(x.end(), y.begin(), y.end());
    // The joined 64 bytes must equal publicValue, and DecodeCertificate must read the same bytes
    // back from the issued certificate.
    EXPECT_EQ(test::hex(x), test::hex(keys.publicValue));

    auto fields = DecodeCertificate(test::pemToDer("x509", test::readText(certificateFile)));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(test::hex(fields->publicValue), test::hex(keys.publicValue));
}

}  // namespace
}  // namespace softtoken::crypto
