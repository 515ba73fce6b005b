/*
 * Tests the store's primitives: random bytes, password key derivation checked against published
 * PBKDF2 vectors, and Seal/Open. Sealed output is a 12-byte nonce, then the ciphertext, then a
 * 16-byte tag; Open returns an empty optional for any changed byte, truncation or wrong key, and
 * throws only for a key that is not 32 bytes.
 */
#include <gtest/gtest.h>

#include "certdesk/gost_tools.h"
#include "crypto_test.h"
#include "gost_crypto.h"

namespace softtoken::crypto {
namespace {

TEST(RandomBytesTest, GivesTheCountAskedForAndDiffers) {
    EXPECT_TRUE(RandomBytes(0).empty());
    Bytes a = RandomBytes(32);
    ASSERT_EQ(a.size(), 32u);
    // Two 32-byte draws are expected to differ; equal results would point to a fixed or repeated
    // source.
    EXPECT_NE(a, RandomBytes(32));
}

// PBKDF2-HMAC-SHA256 vectors of RFC 7914, first 32 bytes.
TEST(DeriveKeyTest, MatchesPublishedVectors) {
    EXPECT_EQ(test::hex(DeriveKey("passwd", test::toBytes("salt"), 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    EXPECT_EQ(test::hex(DeriveKey("Password", test::toBytes("NaCl"), 80000)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
    // A different salt must give a different key.
    EXPECT_NE(DeriveKey("passwd", test::toBytes("salt2"), 1),
              DeriveKey("passwd", test::toBytes("salt"), 1));
    // Zero iterations is refused with an Error rather than deriving anything.
    EXPECT_THROW(DeriveKey("passwd", test::toBytes("salt"), 0), Error);
}

class SealTest : public ::testing::Test {
  protected:
    Bytes key_ = RandomBytes(32);
};

TEST_F(SealTest, OpensWhatItSealed) {
    for (const Bytes& plain : {Bytes(), Bytes{1}, RandomBytes(1000)}) {
        Bytes sealed = Seal(key_, plain);
        // For 1000 plain bytes the sealed size is 12 + 1000 + 16 = 1028; for empty input it is 28.
        EXPECT_EQ(sealed.size(), 12 + plain.size() + 16);
        auto opened = Open(key_, sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plain);
    }
    // Equal key and plaintext must still give different output, since the nonce is drawn anew.
    EXPECT_NE(Seal(key_, Bytes(16, 1)), Seal(key_, Bytes(16, 1))) << "fresh nonce each time";
}

TEST_F(SealTest, AnyChangedByteOrWrongKeyOpensNothing) {
    Bytes sealed = Seal(key_, test::toBytes("private key value"));
    // First nonce byte, last nonce byte, ciphertext, first and last tag byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed.size() - 16,
                           sealed.size() - 1}) {
        Bytes changed = sealed;
        changed[at] ^= 0x01;
        EXPECT_FALSE(Open(key_, changed).has_value()) << "byte " << at;
    }
    EXPECT_FALSE(Open(RandomBytes(32), sealed).has_value());
    // Cutting off the last tag byte must fail too.
    EXPECT_FALSE(Open(key_, Bytes(sealed.begin(), sealed.end() - 1)).has_value());
    // 27 bytes is one short of the 28-byte minimum of nonce and tag, so nothing can open.
    EXPECT_FALSE(Open(key_, Bytes(27)).has_value());
}

TEST_F(SealTest, KeyOfWrongSizeIsRefused) {
    EXPECT_THROW(Seal(Bytes(16), Bytes(4)), Error);
    // A key of the wrong size throws from Open as well, unlike a wrong 32-byte key, which only
    // yields no value.
    EXPECT_THROW(Open(Bytes(31), Seal(key_, Bytes(4))), Error);
}

}  // namespace
}  // namespace softtoken::crypto
