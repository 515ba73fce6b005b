// The token's store through the module's function list: objects kept across processes, PIN
// changes that keep the keys, no private bytes in the clear, and a damaged store reported and
// kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "token_fixture.h"

namespace softtoken {
namespace {

using StoreTest = TokenTest;

// Both handles kept from before the reload are compared again afterwards, so the module has to
// bring the objects back from the store file and not from memory; a separate util process then
// reads that file and adds a certificate that this module's open session finds.
TEST_F(StoreTest, ObjectsPersistAcrossFinalizeAndProcesses) {
    CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE pub, priv;
    ASSERT_EQ(GenerateKeyPair(s, "persisted-key", "id1", &pub, &priv), CKR_OK);
    Bytes publicValue = Attribute(s, pub, CKA_VALUE);
    // Finalize ends every session and the login, so a new session and a new login come before any
    // lookup.
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    // An empty template matches every object the logged-in user can see, and the two handles have
    // to come back with the same values and in the same order as before the reload.
    EXPECT_EQ(Find(s, {}), (std::vector<CK_OBJECT_HANDLE>{pub, priv}));
    EXPECT_EQ(Attribute(s, pub, CKA_VALUE), publicValue);
    // The private key still signs after the reload.
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    // A 32-byte digest and a 64-byte signature buffer are the sizes this test uses with
    // CKM_GOSTR3410, and length holds the buffer size that C_Sign may change.
    Bytes digest(32, 1), signature(64);
    CK_ULONG length = 64;
    ASSERT_EQ(gost->C_SignInit(s, &m, priv), CKR_OK);
    EXPECT_EQ(gost->C_Sign(s, digest.data(), 32, signature.data(), &length), CKR_OK);
    // Another process sees the objects and adds one this process sees.
    std::string output = store.util({"list"});
    EXPECT_NE(output.find("public-key label \"persisted-key\" id 696431 value 64 bytes"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("private-key"), std::string::npos) << "private without the PIN";
    const std::filesystem::path file = files.path() / "imported.der";
    Bytes der = test::selfSignedEcCertificate(file, "/CN=Imported");
    // import-cert reads the user PIN from standard input as one line ending in a newline.
    store.util({"import-cert", file.string(), "--label", "imported", "--id", "7777"},
               kUserPin + "\n");
    std::string label = "imported";
    // The session opened before the import still sees the new object, because this search starts
    // after the util has written it.
    auto found = Find(s, {{CKA_LABEL, label.data(), label.size()}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Attribute(s, found[0], CKA_VALUE), der);
    EXPECT_EQ(Attribute(s, found[0], CKA_ID), test::toBytes("7777"));
    output = store.util({"list"});
    EXPECT_NE(output.find("subject CN=Imported"), std::string::npos) << output;
}

// A refused change has to leave the first PIN in force, and each PIN that is accepted has to keep
// the private key usable.
TEST_F(StoreTest, PinChangesKeepTheKeys) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    // The lambda captures priv by reference, so it signs with the key generated above in whatever
    // session it is given.
    auto signs = [&](CK_SESSION_HANDLE session) {
        CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
        Bytes digest(32, 9), signature(64);
        CK_ULONG length = 64;
        return gost->C_SignInit(session, &m, priv) == CKR_OK &&
               gost->C_Sign(session, digest.data(), 32, signature.data(), &length) == CKR_OK;
    };
    const std::string second = "24681357";
    // The wrong old PIN gets CKR_PIN_INCORRECT, and a two-character new PIN gets
    // CKR_PIN_LEN_RANGE; neither of them may replace kUserPin.
    EXPECT_EQ(gost->C_SetPIN(s, test::utf8Text("9999"), 4, test::utf8Text(second), second.size()),
              CKR_PIN_INCORRECT);
    EXPECT_EQ(gost->C_SetPIN(s, test::utf8Text(kUserPin), kUserPin.size(), test::utf8Text("12"), 2),
              CKR_PIN_LEN_RANGE);
    ASSERT_EQ(gost->C_SetPIN(s, test::utf8Text(kUserPin), kUserPin.size(), test::utf8Text(second),
                             second.size()),
              CKR_OK);
    // Closing the only session ends its login, so the next Login checks the PIN against the store.
    ASSERT_EQ(gost->C_CloseSession(s), CKR_OK);
    s = Open();
    EXPECT_EQ(Login(s), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(s, second), CKR_OK);
    EXPECT_TRUE(signs(s));
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    // The SO sets a third PIN; the keys open under it too, and the SO can change its own.
    ASSERT_EQ(Login(s, kSoPin, CKU_SO), CKR_OK);
    const std::string third = "97531", newSo = "13572468";
    // As SO, C_InitPIN replaces the user PIN without the old one, and the signing check afterwards
    // shows the keys still open under it.
    ASSERT_EQ(gost->C_InitPIN(s, test::utf8Text(third), third.size()), CKR_OK);
    ASSERT_EQ(gost->C_SetPIN(s, test::utf8Text(kSoPin), kSoPin.size(), test::utf8Text(newSo),
                             newSo.size()),
              CKR_OK);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    // The old SO PIN has to fail after the SO has changed its own PIN.
    EXPECT_EQ(Login(s, kSoPin, CKU_SO), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(s, newSo, CKU_SO), CKR_OK);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    ASSERT_EQ(Login(s, third), CKR_OK);
    EXPECT_TRUE(signs(s));
}

// The key bytes are 0xC0 + i for i from 0 to 31, which gives C0 through DF; the test searches the
// raw store text for the upper-case hex of each secret and each PIN.
TEST_F(StoreTest, StoreWithoutPinHoldsNoPrivateBytes) {
    CK_SESSION_HANDLE s = UserSession();
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(0xC0 + i);
    }
    Bytes secretData = test::toBytes("secret data only the user may read");
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY, data = CKO_DATA;
    CK_KEY_TYPE gostKey = CKK_GOSTR3410;
    CK_BBOOL yes = CK_TRUE;
    Create(s, {{CKA_CLASS, &keyClass, sizeof keyClass},
               {CKA_KEY_TYPE, &gostKey, sizeof gostKey},
               {CKA_TOKEN, &yes, 1},
               {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(kCryptoProA.data()),
                kCryptoProA.size()},
               {CKA_VALUE, key.data(), key.size()}});
    CK_OBJECT_HANDLE privateData = Create(s, {{CKA_CLASS, &data, sizeof data},
                                              {CKA_TOKEN, &yes, 1},
                                              {CKA_PRIVATE, &yes, 1},
                                              {CKA_VALUE, secretData.data(), secretData.size()}});
    auto [pub, priv] = NewKeyPair(s);
    // The file is read while the session is still open, so the objects have to be in the file as
    // soon as they are created.
    const std::string stored = test::readText(StoreFile());
    const auto Hex = [](const Bytes& bytes) { return test::hex(bytes, test::LetterCase::Upper); };
    // Finding the public value shows that the same hex search would have found a secret written
    // the same way.
    EXPECT_NE(stored.find(Hex(Attribute(s, pub, CKA_VALUE))), std::string::npos)
        << "public values are stored as they are";
    EXPECT_EQ(stored.find(Hex(key)), std::string::npos);
    EXPECT_EQ(stored.find(Hex(secretData)), std::string::npos);
    EXPECT_EQ(stored.find(Hex(test::toBytes(kUserPin))), std::string::npos);
    EXPECT_EQ(stored.find(Hex(test::toBytes(kSoPin))), std::string::npos);
    EXPECT_EQ(Attribute(s, privateData, CKA_VALUE), secretData) << "the user reads it back";
}

using certdesk::test::PrintTo;

// name labels the test instance through test::CaseName, and damage turns the text of a sound store
// into the damaged text.
struct DamageCase {
    const char* name;
    std::function<std::string(const std::string&)> damage;
};

class DamagedStoreTest : public TokenTest, public ::testing::WithParamInterface<DamageCase> {};

// A store that cannot be used is reported with the codes the calls may return, never
// overwritten, and moved aside only when asked, after which a fresh token starts.
TEST_P(DamagedStoreTest, IsReportedKeptAndMovedAsideWhenAsked) {
    // An initialised token makes sure a store file exists, and Finalize comes before the file is
    // rewritten so the module is not using it.
    InitToken();
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    std::string damaged = GetParam().damage(test::readText(StoreFile()));
    test::writeText(StoreFile(), damaged);
    // Standard error is captured from Initialize on, so the module's report about the store can be
    // checked at the end.
    testing::internal::CaptureStderr();
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    // There is room for two slots, so one extra slot would show up as a count of 2 and fail the
    // check.
    CK_SLOT_ID slots[2];
    CK_ULONG count = 2;
    ASSERT_EQ(gost->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(gost->C_GetSlotInfo(slots[0], &slotInfo), CKR_OK);
    EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
    CK_TOKEN_INFO info;
    // The slot says a token is present, yet both token info and session opening answer
    // CKR_TOKEN_NOT_RECOGNIZED.
    EXPECT_EQ(gost->C_GetTokenInfo(slots[0], &info), CKR_TOKEN_NOT_RECOGNIZED);
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(gost->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &s),
              CKR_TOKEN_NOT_RECOGNIZED);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("token store"), std::string::npos) << message;

    // init has to exit with code 1, point to move-damaged-store, and leave the damaged file
    // unchanged byte for byte.
    test::CommandResult util = store.run({"init"}, kInitPins);
    EXPECT_EQ(util.exitCode, 1);
    EXPECT_NE(util.output.find("move-damaged-store"), std::string::npos) << util.output;
    EXPECT_EQ(test::readText(StoreFile()), damaged);

    const std::string output = store.util({"move-damaged-store"});
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(StoreFile().parent_path())) {
        // rfind with a start position of 0 only matches at the start, so this keeps file names
        // that begin with "store.damaged-".
        if (entry.path().filename().string().rfind("store.damaged-", 0) == 0) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u) << output;
    EXPECT_EQ(test::readText(kept[0]), damaged);
    // After the move, with no reinitialize, the module already answers for slot 0 with a token
    // that is not initialised.
    ASSERT_EQ(gost->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED) << "a fresh token";
    // A second move finds a sound store and exits 1 without moving it.
    util = store.run({"move-damaged-store"});
    EXPECT_EQ(util.exitCode, 1) << "a sound store stays: " << util.output;
    // The module is finalized around the util init and initialized again, then logging in with the
    // default user PIN shows the fresh token works.
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    store.util({"init"}, kInitPins);
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    EXPECT_EQ(Login(s), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStoreTest,
    ::testing::Values(
        DamageCase{"LaterVersion",
                   [](std::string text) { return text.replace(0, 17, "softtoken-store 3"); }},
        DamageCase{"ChangedByte",
                   [](std::string text) {
                       // Offset 8 is the length of "token 1 ", so this flips the low bit of the
                       // character right after that text.
                       text[text.find("token 1 ") + 8] ^= 1;
                       return text;
                   }},
        DamageCase{"Truncated", [](std::string text) { return text.substr(0, text.size() / 2); }},
        DamageCase{"Empty", [](std::string) { return std::string(); }},
        DamageCase{"NotAStore",
                   [](std::string) {
                       // Bytes that are not store text at all.
                       return std::string(
                           "\x7f"
                           "ELF\1\1");
                   }}),
    test::CaseName());

}  // namespace
}  // namespace softtoken
