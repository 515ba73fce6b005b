// Each mechanism is the algorithm its number stands for, whole or in parts, and an operation
// ends as PKCS#11 says.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "token_fixture.h"

namespace softtoken {
namespace {

using certdesk::test::PrintTo;

struct DigestCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const char* opensslDigest;
};

class DigestTest : public TokenTest, public ::testing::WithParamInterface<DigestCase> {
  protected:
    // A partSize of 0 digests in a single C_Digest call. Any other value feeds C_DigestUpdate in
    // pieces of that size, the last one shorter; 1000 bytes in parts of 7 gives 142 parts plus one
    // of 6. The 64-byte buffer holds the longest digest and is trimmed to the length the token
    // reports.
    Bytes Digest(CK_SESSION_HANDLE s, const Bytes& data, std::size_t partSize) {
        CK_MECHANISM m = {GetParam().mechanism, nullptr, 0};
        EXPECT_EQ(gost->C_DigestInit(s, &m), CKR_OK);
        Bytes out(64);
        CK_ULONG length = out.size();
        if (partSize == 0) {
            EXPECT_EQ(gost->C_Digest(s, const_cast<unsigned char*>(data.data()), data.size(),
                                     out.data(), &length),
                      CKR_OK);
        } else {
            for (std::size_t at = 0; at < data.size(); at += partSize) {
                const std::size_t n = std::min(partSize, data.size() - at);
                EXPECT_EQ(gost->C_DigestUpdate(s, const_cast<unsigned char*>(data.data() + at), n),
                          CKR_OK);
            }
            EXPECT_EQ(gost->C_DigestFinal(s, out.data(), &length), CKR_OK);
        }
        out.resize(length);
        return out;
    }
};

// openssl's GOST engine computes the same digest, whole and fed in parts of any size.
TEST_P(DigestTest, IsTheAlgorithmItsNumberNames) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    Bytes data;
    for (int i = 0; i < 1000; ++i) {
        // The byte value wraps modulo 256, so i = 20 gives 260 - 256 = 4.
        data.push_back(static_cast<unsigned char>(i * 13));
    }
    const std::filesystem::path file = files.path() / "data";
    test::writeBytes(file, data);
    const test::CommandResult digest =
        test::runCommand({"openssl", "dgst", "-engine", "gost",
                          std::string("-") + GetParam().opensslDigest, "-r", file.string()});
    ASSERT_EQ(digest.exitCode, 0) << digest.output;
    const std::string& output = digest.output;
    // "<hex> *<file>" after the engine's own line.
    const std::size_t line = output.rfind('\n', output.size() - 2) + 1;
    // The hex digest runs up to the first space of that last line.
    const std::string expected = output.substr(line, output.find(' ', line) - line);
    // 999 bytes per part gives one part of 999 bytes and a final part of 1.
    for (std::size_t part : {0, 1, 7, 64, 999}) {
        EXPECT_EQ(test::hex(Digest(s, data, part)), expected) << "parts of " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, DigestTest,
    ::testing::Values(DigestCase{"Gost94", CKM_GOSTR3411, "md_gost94"},
                      DigestCase{"Streebog256", CKM_GOSTR3411_12_256, "md_gost12_256"},
                      DigestCase{"Streebog512", CKM_GOSTR3411_12_512, "md_gost12_512"}),
    test::CaseName());

struct HashSignCase {
    const char* name;
    CK_MECHANISM_TYPE signing;
    CK_MECHANISM_TYPE digest;
};

class HashSignTest : public TokenTest, public ::testing::WithParamInterface<HashSignCase> {};

// A sign-with-hash mechanism signs the digest of its own algorithm, whole or in parts: the
// bare GOST R 34.10 check of that digest accepts the signature.
TEST_P(HashSignTest, SignsTheDigestOfItsOwnAlgorithm) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    Bytes data = test::toBytes("the data signed in three parts of different sizes");
    CK_MECHANISM signing = {GetParam().signing, nullptr, 0};
    Bytes signature(64);
    CK_ULONG length = 64;
    ASSERT_EQ(gost->C_SignInit(s, &signing, priv), CKR_OK);
    // The three updates of 3, 20 and the remaining bytes feed one signing operation.
    ASSERT_EQ(gost->C_SignUpdate(s, data.data(), 3), CKR_OK);
    ASSERT_EQ(gost->C_SignUpdate(s, data.data() + 3, 20), CKR_OK);
    ASSERT_EQ(gost->C_SignUpdate(s, data.data() + 23, data.size() - 23), CKR_OK);
    ASSERT_EQ(gost->C_SignFinal(s, signature.data(), &length), CKR_OK);

    CK_MECHANISM digesting = {GetParam().digest, nullptr, 0};
    // Both digest mechanisms in these cases produce 32 bytes, the length that the bare mechanism
    // takes.
    Bytes digest(32);
    CK_ULONG digestLength = 32;
    ASSERT_EQ(gost->C_DigestInit(s, &digesting), CKR_OK);
    ASSERT_EQ(gost->C_Digest(s, data.data(), data.size(), digest.data(), &digestLength), CKR_OK);
    CK_MECHANISM bare = {CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(gost->C_VerifyInit(s, &bare, pub), CKR_OK);
    EXPECT_EQ(gost->C_Verify(s, digest.data(), 32, signature.data(), 64), CKR_OK);
    // The same signature must also pass a verification with the hashing mechanism, this time fed
    // in two parts.
    ASSERT_EQ(gost->C_VerifyInit(s, &signing, pub), CKR_OK);
    ASSERT_EQ(gost->C_VerifyUpdate(s, data.data(), 30), CKR_OK);
    ASSERT_EQ(gost->C_VerifyUpdate(s, data.data() + 30, data.size() - 30), CKR_OK);
    EXPECT_EQ(gost->C_VerifyFinal(s, signature.data(), 64), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, HashSignTest,
    ::testing::Values(HashSignCase{"Gost94", CKM_GOSTR3410_WITH_GOSTR3411, CKM_GOSTR3411},
                      HashSignCase{"Streebog256", CKM_GOSTR3410_WITH_GOSTR3411_12_256,
                                   CKM_GOSTR3411_12_256}),
    test::CaseName());

// A failed update ends its operation; the final step then finds none.
TEST_F(TokenTest, AFailedUpdateEndsTheOperation) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    CK_MECHANISM digest = {CKM_GOSTR3411_12_256, nullptr, 0};
    CK_MECHANISM hashSign = {CKM_GOSTR3410_WITH_GOSTR3411_12_256, nullptr, 0};
    CK_MECHANISM bare = {CKM_GOSTR3410, nullptr, 0};
    Bytes out(64), long33(33, 1);
    CK_ULONG length = out.size();

    ASSERT_EQ(gost->C_DigestInit(s, &digest), CKR_OK);
    // A null pointer with a nonzero length is rejected, and the rejection ends the digest
    // operation.
    EXPECT_EQ(gost->C_DigestUpdate(s, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(gost->C_DigestFinal(s, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(gost->C_SignInit(s, &hashSign, priv), CKR_OK);
    EXPECT_EQ(gost->C_SignUpdate(s, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(gost->C_SignFinal(s, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    // The bare mechanism takes one digest, so a part beyond 32 bytes fails its update.
    ASSERT_EQ(gost->C_VerifyInit(s, &bare, pub), CKR_OK);
    // 33 bytes is one more than the single 32-byte digest the bare mechanism takes.
    EXPECT_EQ(gost->C_VerifyUpdate(s, long33.data(), long33.size()), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(gost->C_VerifyFinal(s, out.data(), 64), CKR_OPERATION_NOT_INITIALIZED);

    // A length query and a buffer too small leave the operation going.
    ASSERT_EQ(gost->C_DigestInit(s, &digest), CKR_OK);
    length = 0;
    // A null buffer is a length query. It reports the 32 bytes and keeps the operation, so the
    // calls below can still finish it.
    EXPECT_EQ(gost->C_DigestFinal(s, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    length = 3;
    // After CKR_BUFFER_TOO_SMALL the digest is still pending, so the next call with 64 bytes
    // succeeds.
    EXPECT_EQ(gost->C_DigestFinal(s, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    length = 64;
    EXPECT_EQ(gost->C_DigestFinal(s, out.data(), &length), CKR_OK);
    EXPECT_EQ(length, 32u);
}

}  // namespace
}  // namespace softtoken
