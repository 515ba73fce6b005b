// The argument and state checks of createCSR, pkcs7Sign and freeBuffer; what the request and
// the signature hold is checked by tools nobody here wrote, in external/.
#include <gtest/gtest.h>

#include <cstring>

#include "token_fixture.h"

namespace softtoken {
namespace {

using CreateCsr = decltype(&createCSR);
using Pkcs7Sign = decltype(&pkcs7Sign);
using FreeBuffer = decltype(&freeBuffer);

// Resolves the three extension entry points from the loaded module, opens a user session and
// generates a key pair with both IDs set to "7707083893". Several cases depend on that ID.
class ExtensionChecksTest : public TokenTest {
  protected:
    void SetUp() override {
        TokenTest::SetUp();
        makeRequest = gost.symbol<CreateCsr>("createCSR");
        sign = gost.symbol<Pkcs7Sign>("pkcs7Sign");
        release = gost.symbol<FreeBuffer>("freeBuffer");
        // If any symbol is missing, the assertion in SetUp ends the test before the null pointers
        // could be called.
        ASSERT_TRUE(makeRequest && sign && release);
        session = UserSession();
        ASSERT_EQ(GenerateKeyPair(session, "7707083893", "7707083893", &publicKey, &privateKey),
                  CKR_OK);
    }

    // Always sends the same subject and keyUsage pair. subjectCount alone varies, so the odd and
    // zero cases run against the same valid array.
    CK_RV Request(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ULONG subjectCount,
                  CK_BYTE_PTR* out, CK_ULONG* length) {
        return makeRequest(s, key, const_cast<char**>(subject), subjectCount, out, length, 0,
                           nullptr, 0, const_cast<char**>(extensions), 2);
    }

    // Names and values alternate, so two attributes take four strings and a valid count is even.
    const char* subject[4] = {"CN", "Test holder", "C", "RU"};
    const char* extensions[2] = {"keyUsage", "digitalSignature"};
    CreateCsr makeRequest = nullptr;
    Pkcs7Sign sign = nullptr;
    FreeBuffer release = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
};

// freeBuffer accepts a module buffer exactly once. A second release, or a pointer the module never
// handed out, gives CKR_ARGUMENTS_BAD, while nullptr returns CKR_OK.
TEST_F(ExtensionChecksTest, RequestComesInAFreeableBuffer) {
    CK_BYTE_PTR request = nullptr;
    CK_ULONG length = 0;
    ASSERT_EQ(Request(session, publicKey, 4, &request, &length), CKR_OK);
    std::string pem(reinterpret_cast<char*>(request), length);
    // rfind from position 0 checks only that the text begins with the PEM header.
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u) << pem;
    EXPECT_EQ(release(request), CKR_OK);
    EXPECT_EQ(release(request), CKR_ARGUMENTS_BAD) << "released once only";
    unsigned char foreign[4];
    EXPECT_EQ(release(foreign), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(release(nullptr), CKR_OK);
}

TEST_F(ExtensionChecksTest, BufferOutlivesFinalize) {
    CK_BYTE_PTR request = nullptr;
    CK_ULONG length = 0;
    ASSERT_EQ(Request(session, publicKey, 4, &request, &length), CKR_OK);
    // The buffer is released only after the module has been finalized.
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(release(request), CKR_OK) << "the bridge releases after its teardown";
    // Initializes again so the module is left in the state the rest of the test expects.
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
}

TEST_F(ExtensionChecksTest, RequestRefusesAndCreatesNothing) {
    // A certificate whose value does not decode serves as an object that is not a key.
    CK_OBJECT_HANDLE certificate = CreateCertificate(session, "cert", test::toBytes("not DER"));
    // A public key whose private half is not on the token.
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE k = CKK_GOSTR3410;
    Bytes value(64, 0x11);
    std::string id = "7707083893";
    CK_OBJECT_HANDLE orphan = Create(
        session,
        {{CKA_CLASS, &keyClass, sizeof keyClass},
         {CKA_KEY_TYPE, &k, sizeof k},
         {CKA_ID, id.data(), id.size()},
         {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(kCryptoProA.data()), kCryptoProA.size()},
         {CKA_VALUE, value.data(), value.size()}});
    // A real pair whose ID names another key pair.
    CK_OBJECT_HANDLE otherPublic, otherPrivate;
    ASSERT_EQ(GenerateKeyPair(session, "other", "other", &otherPublic, &otherPrivate), CKR_OK);
    CK_ATTRIBUTE relabel{CKA_ID, id.data(), id.size()};
    // Giving the second public key the first pair's ID makes a lookup by ID reach a private key
    // that does not belong to it.
    ASSERT_EQ(gost->C_SetAttributeValue(session, otherPublic, &relabel, 1), CKR_OK);
    // Counted before the failing calls so the final count can show whether any of them left an
    // object behind.
    std::size_t objects = Find(session, {}).size();
    CK_SESSION_HANDLE loggedOut = Open();
    struct Case {
        const char* name;
        CK_SESSION_HANDLE session;
        CK_OBJECT_HANDLE key;
        CK_ULONG count;
        CK_RV expected;
    };
    // Each case must fail with its own code and leave request null.
    for (const Case& t : std::vector<Case>{
             {"InvalidSession", 9999, publicKey, 4, CKR_SESSION_HANDLE_INVALID},
             {"UnknownHandle", session, 9999, 4, CKR_KEY_HANDLE_INVALID},
             {"NotAKey", session, certificate, 4, CKR_KEY_TYPE_INCONSISTENT},
             {"PrivateKey", session, privateKey, 4, CKR_KEY_TYPE_INCONSISTENT},
             {"NoPrivateKey", session, orphan, 4, CKR_KEY_HANDLE_INVALID},
             {"PrivateKeyOfAnotherPair", session, otherPublic, 4, CKR_KEY_HANDLE_INVALID},
             {"OddCount", session, publicKey, 3, CKR_ARGUMENTS_BAD},
             {"ZeroCount", session, publicKey, 0, CKR_ARGUMENTS_BAD}}) {
        CK_BYTE_PTR request = nullptr;
        CK_ULONG length = 0;
        EXPECT_EQ(Request(t.session, t.key, t.count, &request, &length), t.expected) << t.name;
        EXPECT_EQ(request, nullptr) << t.name;
    }
    // A PKCS#11 logout ends the login for all of the application's sessions, so loggedOut has no
    // user from here on.
    ASSERT_EQ(gost->C_Logout(session), CKR_OK);
    CK_BYTE_PTR request = nullptr;
    CK_ULONG length = 0;
    EXPECT_EQ(Request(loggedOut, publicKey, 4, &request, &length), CKR_USER_NOT_LOGGED_IN);
    // Logs in again because private objects are only found while logged in; otherwise the count
    // would differ for that reason alone.
    ASSERT_EQ(Login(session), CKR_OK);
    EXPECT_EQ(Find(session, {}).size(), objects);
}

// These arguments are well formed as far as the module's own checks go, but the request they
// describe is refused deeper down: a two-digit INN and an unknown usage name.
TEST_F(ExtensionChecksTest, RequestReportsWhatCryptoRefuses) {
    const char* badSubject[2] = {"INN", "12"};
    CK_BYTE_PTR request = nullptr;
    CK_ULONG length = 0;
    EXPECT_NE(makeRequest(session, publicKey, const_cast<char**>(badSubject), 2, &request, &length,
                          0, nullptr, 0, nullptr, 0),
              CKR_OK);
    const char* badUsage[2] = {"keyUsage", "noSuchUsage"};
    EXPECT_NE(makeRequest(session, publicKey, const_cast<char**>(subject), 4, &request, &length, 0,
                          nullptr, 0, const_cast<char**>(badUsage), 2),
              CKR_OK);
    // Neither refusal may leave a buffer behind.
    EXPECT_EQ(request, nullptr);
}

TEST_F(ExtensionChecksTest, SignatureNeedsTheCertificatesOwnKey) {
    CK_OBJECT_HANDLE junk = CreateCertificate(session, "7707083893", test::toBytes("not DER"));
    Bytes data = test::toBytes("data");
    CK_BYTE_PTR signature = nullptr;
    CK_ULONG length = 0;
    struct Case {
        const char* name;
        CK_SESSION_HANDLE session;
        CK_OBJECT_HANDLE certificate;
        CK_ULONG flags;
        CK_RV expected;
    };
    // Flags 1 is accepted and 2 is not. UnknownFlags uses the undecodable certificate yet expects
    // CKR_ARGUMENTS_BAD, so the flags must be checked before the certificate is decoded.
    for (const Case& t :
         std::vector<Case>{{"InvalidSession", 9999, junk, 1, CKR_SESSION_HANDLE_INVALID},
                           {"UnknownHandle", session, 9999, 1, CKR_OBJECT_HANDLE_INVALID},
                           {"NotACertificate", session, publicKey, 1, CKR_OBJECT_HANDLE_INVALID},
                           {"ValueDoesNotDecode", session, junk, 1, CKR_ATTRIBUTE_VALUE_INVALID},
                           {"UnknownFlags", session, junk, 2, CKR_ARGUMENTS_BAD}}) {
        EXPECT_EQ(sign(t.session, data.data(), data.size(), t.certificate, &signature, &length, 0,
                       nullptr, 0, t.flags),
                  t.expected)
            << t.name;
        EXPECT_EQ(signature, nullptr) << t.name;
    }
    ASSERT_EQ(gost->C_Logout(session), CKR_OK);
    // Even with a valid session, signing needs a logged-in user.
    EXPECT_EQ(sign(session, data.data(), data.size(), junk, &signature, &length, 0, nullptr, 0, 1),
              CKR_USER_NOT_LOGGED_IN);
}

// A decodable certificate for a key made outside the token, filed under the token key's ID. The ID
// alone must not select a key, so no key is found.
TEST_F(ExtensionChecksTest, CertificateOfAKeyElsewhereFindsNoKey) {
    const Bytes other = test::selfSignedEcCertificate(files.path() / "other.der", "/CN=Other");
    CK_OBJECT_HANDLE certificate = CreateCertificate(session, "7707083893", other);
    Bytes data = test::toBytes("data");
    CK_BYTE_PTR signature = nullptr;
    CK_ULONG length = 0;
    EXPECT_EQ(
        sign(session, data.data(), data.size(), certificate, &signature, &length, 0, nullptr, 0, 1),
        CKR_KEY_HANDLE_INVALID);
}

}  // namespace
}  // namespace softtoken
