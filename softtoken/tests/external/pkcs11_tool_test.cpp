/*
 * Runs the stock pkcs11-tool, openssl's GOST engine and GnuTLS's p11tool against the module, each
 * as a separate process, on the fresh token that TokenTest sets up for every test. Pkcs11ToolTest
 * wraps each pkcs11-tool run so that a failed exit fails the test and the output comes back for
 * searching. The tests check slots and mechanisms, key generation on four curves, signatures that
 * openssl verifies, digests that match openssl's, certificate objects, and what p11tool accepts.
 * Files pass between the tools through the test's own directory, so each tool only ever sees what
 * another one wrote.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "module_fixture.h"

namespace external {
namespace {

using certdesk::test::PrintTo;

class Pkcs11ToolTest : public TokenTest {
  protected:
    // What pkcs11-tool prints; the test fails when it does not succeed.
    std::string Expect(const std::vector<std::string>& arguments) const {
        auto result = Pkcs11Tool(arguments);
        // EXPECT rather than ASSERT, so a failed run still returns its output and the caller's own
        // checks go on to report what was printed.
        EXPECT_EQ(result.exitCode, 0) << arguments.front() << "\n" << result.output;
        return result.output;
    }
    // The same, logged in as the user.
    std::string ExpectLoggedIn(std::vector<std::string> arguments) const {
        // The login options go in front of the caller's arguments, so the command always starts
        // with them.
        arguments.insert(arguments.begin(), {"--login", "--pin", kPin});
        return Expect(arguments);
    }
};

TEST_F(Pkcs11ToolTest, ListsSlotsAndMechanisms) {
    std::string slots = Expect({"--list-slots"});
    EXPECT_NE(slots.find("token label        : External"), std::string::npos) << slots;
    EXPECT_NE(slots.find("token initialized"), std::string::npos) << slots;
    std::string mechanisms = Expect({"--list-mechanisms"});
    // The trailing ", " on the bare names makes each search match only that mechanism's own entry,
    // not the longer names that begin the same way.
    for (const char* name : {"GOSTR3410-KEY-PAIR-GEN", "GOSTR3410, ", "GOSTR3410-WITH-GOSTR3411, ",
                             "GOSTR3410-WITH-GOSTR3411-12-256", "GOSTR3411, ", "GOSTR3411-12-256",
                             "GOSTR3411-12-512"}) {
        EXPECT_NE(mechanisms.find(name), std::string::npos) << name << "\n" << mechanisms;
    }
}

TEST_F(Pkcs11ToolTest, WrongPinIsRefused) {
    // Any PIN other than kPin must be refused, and the module's return code must appear in
    // pkcs11-tool's message.
    auto result = Pkcs11Tool({"--login", "--pin", "99990000", "--list-objects"});
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("CKR_PIN_INCORRECT"), std::string::npos) << result.output;
}

struct KeyTypeCase {
    const char* name;
    const char* keyType;  // as pkcs11-tool takes it
    const char* params;   // the DER of the curve OID the key must get
};

class Pkcs11ToolKeyTest : public Pkcs11ToolTest,
                          public ::testing::WithParamInterface<KeyTypeCase> {};

// The DER SubjectPublicKeyInfo of a GOST R 34.10-2012 256 key with Streebog-256.
Bytes PublicKeyInfo(const Bytes& params, const Bytes& value) {
    Bytes algorithm = test::fromHex("06082a85030701010101");
    Bytes parameters = params;
    Bytes streebog = test::fromHex("06082a85030701010202");
    parameters.insert(parameters.end(), streebog.begin(), streebog.end());
    // The size is read before the header is inserted, so it counts only the contents. Each length
    // is a single byte, so every part built here has to stay below 128 bytes.
    parameters.insert(parameters.begin(), {0x30, static_cast<unsigned char>(parameters.size())});
    algorithm.insert(algorithm.end(), parameters.begin(), parameters.end());
    algorithm.insert(algorithm.begin(), {0x30, static_cast<unsigned char>(algorithm.size())});
    // This fixed header fits exactly 64 value bytes, which the test asserts before calling.
    Bytes bits{0x03, 0x43, 0x00, 0x04, 0x40};
    bits.insert(bits.end(), value.begin(), value.end());
    Bytes out = algorithm;
    out.insert(out.end(), bits.begin(), bits.end());
    out.insert(out.begin(), {0x30, static_cast<unsigned char>(out.size())});
    return out;
}

TEST_P(Pkcs11ToolKeyTest, GeneratesAKeyWhoseSignaturesOpensslVerifies) {
    const auto& c = GetParam();
    std::string generated =
        ExpectLoggedIn({"--keypairgen", "--key-type", c.keyType, "--id", "01", "--label", "Key"});
    // The generated key must report the curve OID of its case, in hex, as its parameters.
    EXPECT_NE(generated.find(std::string("PARAMS OID: ") + c.params), std::string::npos)
        << generated;

    std::string objects = ExpectLoggedIn({"--list-objects"});
    // "VALUE:" and the hex of the public key's value on two lines.
    auto at = objects.find("VALUE:", objects.find("Public Key Object;"));
    ASSERT_NE(at, std::string::npos) << objects;
    std::string digits;
    // The loop starts just past the six characters of "VALUE:". It keeps only hex digits and stops
    // after the second newline, so the value's line and the one after it are read.
    for (std::size_t i = at + 6, lines = 0; i < objects.size() && lines < 2; ++i) {
        if (objects[i] == '\n') {
            ++lines;
        } else if (std::isxdigit(static_cast<unsigned char>(objects[i]))) {
            digits += objects[i];
        }
    }
    Bytes value = test::fromHex(digits);
    ASSERT_EQ(value.size(), 64u) << objects;
    EXPECT_NE(objects.find("Private Key Object"), std::string::npos) << objects;
    // The public key goes to a DER file so that openssl can verify with it, independently of the
    // token.
    test::writeBytes(File("pub.der"), PublicKeyInfo(test::fromHex(c.params), value));

    // The two texts differ by a single period, so the second one shows that a signature does not
    // verify for other data.
    test::writeText(File("data"), "Данные для подписи\n");
    test::writeText(File("other"), "Данные для подписи.\n");
    // The bare GOSTR3410 mechanism signs a digest that is already computed, so openssl's
    // Streebog-256 digest of the data is what gets signed.
    auto digest = test::runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost12_256",
                                    "-binary", "-out", File("digest"), File("data")});
    ASSERT_EQ(digest.exitCode, 0) << digest.output;

    ExpectLoggedIn(
        {"--sign", "-m", "GOSTR3410", "--id", "01", "-i", File("digest"), "-o", File("raw.sig")});
    // Each hashing mechanism hashes with its own algorithm: Streebog under TC26's number,
    // GOST R 34.11-94 under PKCS#11's own.
    ExpectLoggedIn({"--sign", "-m", "GOSTR3410-WITH-GOSTR3411-12-256", "--id", "01", "-i",
                    File("data"), "-o", File("streebog.sig")});
    // This signature is checked with openssl's 34.11-94 digest below, not with Streebog.
    ExpectLoggedIn({"--sign", "-m", "GOSTR3410-WITH-GOSTR3411", "--id", "01", "-i", File("data"),
                    "-o", File("gost94.sig")});
    // Both signatures are checked against the same Streebog-256 digest. The raw one was made from
    // openssl's digest, and the other shows that the hashing mechanism hashed with that same
    // algorithm.
    for (const char* signature : {"raw.sig", "streebog.sig"}) {
        auto verify = [&](const char* data) {
            return test::runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost12_256",
                                     "-keyform", "DER", "-verify", File("pub.der"), "-signature",
                                     File(signature), File(data)});
        };
        auto good = verify("data");
        EXPECT_NE(good.output.find("Verified OK"), std::string::npos) << signature << good.output;
        // The same signature must not verify for the text that has the extra period.
        EXPECT_EQ(verify("other").output.find("Verified OK"), std::string::npos) << signature;
    }
    // openssl pairs a 2012 key with Streebog only, so the 34.11-94 digest is checked whole.
    for (const char* data : {"data", "other"}) {
        auto hashed = test::runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost94",
                                        "-binary", "-out", File("digest94"), File(data)});
        ASSERT_EQ(hashed.exitCode, 0) << hashed.output;
        auto checked = test::runCommand({"openssl", "pkeyutl", "-engine", "gost", "-verify",
                                         "-pubin", "-keyform", "DER", "-inkey", File("pub.der"),
                                         "-in", File("digest94"), "-sigfile", File("gost94.sig")});
        // Success must occur for "data" and only for it. Comparing the two booleans also catches a
        // signature that verifies for the changed text.
        EXPECT_EQ(checked.output.find("Signature Verified Successfully") != std::string::npos,
                  std::string(data) == "data")
            << data << checked.output;
    }
    // The token must also verify its own raw signature over openssl's digest.
    ExpectLoggedIn({"--verify", "-m", "GOSTR3410", "--id", "01", "-i", File("digest"),
                    "--signature-file", File("raw.sig")});
}

// Each case pairs pkcs11-tool's key type string with the DER curve OID that the generated key must
// report. The same hex is also used to build the public key file for openssl.
INSTANTIATE_TEST_SUITE_P(
    KeyTypes, Pkcs11ToolKeyTest,
    ::testing::Values(KeyTypeCase{"Tc26A", "GOSTR3410-2012-256:A", "06092a8503070102010101"},
                      KeyTypeCase{"CryptoProA", "GOSTR3410-2012-256:B", "06072a850302022301"},
                      KeyTypeCase{"CryptoProB", "GOSTR3410-2012-256:C", "06072a850302022302"},
                      KeyTypeCase{"CryptoProC", "GOSTR3410-2012-256:D", "06072a850302022303"}),
    test::CaseName());

// pkcs11-tool's own test of a token passes, and its digests of data larger than one part are
// what openssl's GOST engine computes.
TEST_F(Pkcs11ToolTest, SelfTestAndDigestsPass) {
    // A key pair is generated first, so that pkcs11-tool's --test runs with a key on the token.
    ExpectLoggedIn(
        {"--keypairgen", "--key-type", "GOSTR3410-2012-256:B", "--id", "01", "--label", "Key"});
    std::string selfTest = ExpectLoggedIn({"--test"});
    EXPECT_NE(selfTest.find("No errors"), std::string::npos) << selfTest;
    EXPECT_NE(selfTest.find("digest functions seem to work"), std::string::npos) << selfTest;

    std::string data;
    // The values are 100000 bytes of a varying pattern, truncated to char; for example, i = 7
    // gives 217 + 1 = 218.
    for (int i = 0; i < 100000; ++i) {
        data += static_cast<char>(i * 31 + i / 7);
    }
    test::writeText(File("data"), data);
    for (const auto& [mechanism, digest] :
         {std::pair{"GOSTR3411", "md_gost94"}, std::pair{"GOSTR3411-12-256", "md_gost12_256"},
          std::pair{"GOSTR3411-12-512", "md_gost12_512"}}) {
        // No login is used, so the digests run in a public session. The same output file is
        // overwritten for each mechanism.
        Expect({"--hash", "-m", mechanism, "-i", File("data"), "-o", File("hash")});
        auto expected =
            test::runCommand({"openssl", "dgst", "-engine", "gost", "-binary",
                              std::string("-") + digest, "-out", File("expected"), File("data")});
        ASSERT_EQ(expected.exitCode, 0) << expected.output;
        // Both binary outputs are read as text and compared byte for byte.
        EXPECT_EQ(test::readText(File("hash")), test::readText(File("expected"))) << mechanism;
    }
}

// GnuTLS's p11tool lists the token and its key; it cannot sign with it, since GnuTLS 3.7 does
// not take GOST keys from PKCS#11 (CKK_GOSTR3410 is "an unknown algorithm" to it).
TEST_F(Pkcs11ToolTest, GnutlsP11toolListsTheTokenButTakesNoGostKey) {
    if (!ModuleToolEnvironment().empty()) {
        GTEST_SKIP() << "p11tool hangs in p11-kit's exit handler with the sanitizer runtime";
    }
    ExpectLoggedIn(
        {"--keypairgen", "--key-type", "GOSTR3410-2012-256:B", "--id", "01", "--label", "Key"});
    // The PIN reaches p11tool through GNUTLS_PIN in its environment, since no PIN is passed on the
    // command line.
    const auto p11tool = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"p11tool", "--provider", kModule});
        return test::runCommand(arguments, {"GNUTLS_PIN=" + kPin});
    };
    auto tokens = p11tool({"--list-tokens"});
    EXPECT_NE(tokens.output.find("token=External"), std::string::npos) << tokens.output;
    // The URI limits the listing to the token labelled External, and the login makes its private
    // key visible.
    auto objects = p11tool({"--login", "--list-all", "pkcs11:token=External"});
    EXPECT_NE(objects.output.find("Type: Private key"), std::string::npos) << objects.output;
    auto signing =
        p11tool({"--login", "--test-sign", "pkcs11:token=External;object=Key;type=private"});
    EXPECT_NE(signing.exitCode, 0);
    EXPECT_NE(signing.output.find("algorithm or protocol is unknown"), std::string::npos)
        << signing.output;
}

TEST_F(Pkcs11ToolTest, WritesListsAndReadsACertificate) {
    const test::TestCa ca(10);
    // The certificate is issued for a newly made key, whose private part goes to user.key. Only
    // the certificate is written to the token.
    const std::string pem = ca.issuePemForNewKey(File("user.key"), "Token User");
    test::writeBytes(File("user.der"), test::pemToDer("x509", pem));

    // The ID is given in hex, and the listing below shows it in the same form.
    ExpectLoggedIn({"--write-object", File("user.der"), "--type", "cert", "--id", "0a0b", "--label",
                    "UserCert"});
    std::string objects = Expect({"--list-objects"});  // certificates are public
    EXPECT_NE(objects.find("Certificate Object; type = X.509 cert"), std::string::npos) << objects;
    EXPECT_NE(objects.find("label:      UserCert"), std::string::npos) << objects;
    EXPECT_NE(objects.find("subject:    DN: CN=Token User"), std::string::npos) << objects;
    EXPECT_NE(objects.find("ID:         0a0b"), std::string::npos) << objects;

    Expect({"--read-object", "--type", "cert", "--id", "0a0b", "-o", File("read.der")});
    // The object read back must be byte-identical to the DER that was written.
    EXPECT_EQ(test::readText(File("read.der")), test::readText(File("user.der")));

    ExpectLoggedIn({"--delete-object", "--type", "cert", "--id", "0a0b"});
    // After the deletion, the label no longer appears anywhere in the public listing.
    EXPECT_EQ(Expect({"--list-objects"}).find("UserCert"), std::string::npos);
}

}  // namespace
}  // namespace external
