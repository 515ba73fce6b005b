// The call journal, injected failures, the export list and the two partitions side by side.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "token_fixture.h"

namespace softtoken {
namespace {

using certdesk::test::PrintTo;

using FacilitiesTest = TokenTest;

TEST_F(FacilitiesTest, JournalRecordsEveryCallWithItsResult) {
    InitToken();
    std::string journal = (files.path() / "journal").string();
    // The journal is switched on only after InitToken, so only the calls between this line and the
    // unsetenv below are recorded. C_Finalize comes after the unsetenv and is therefore missing
    // from the expected lines.
    setenv("SOFTTOKEN_JOURNAL", journal.c_str(), 1);
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(Login(s, "0000"), CKR_PIN_INCORRECT);
    ASSERT_EQ(gost->C_CloseSession(s), CKR_OK);
    CK_BYTE_PTR nothing = nullptr;
    auto freeBuffer = gost.symbol<CK_RV (*)(CK_BYTE_PTR)>("freeBuffer");
    // freeBuffer with a null pointer returns CKR_OK, and the extension is journaled like any
    // PKCS#11 function, under the same partition name.
    ASSERT_EQ(freeBuffer(nothing), CKR_OK);
    unsetenv("SOFTTOKEN_JOURNAL");
    EXPECT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    // Each line holds the partition, the function and its result as eight uppercase hex digits;
    // CKR_PIN_INCORRECT, for example, is written as 0x000000A0.
    EXPECT_EQ(
        test::lines(test::readText(journal)),
        (std::vector<std::string>{"gost C_OpenSession 0x00000000", "gost C_Login 0x000000A0",
                                  "gost C_CloseSession 0x00000000", "gost freeBuffer 0x00000000"}));
}

struct FailCase {
    const char* name;
    // The value given to SOFTTOKEN_FAIL: comma-separated entries of the form function=result,
    // optionally preceded by a partition and followed by /once.
    std::string setting;
    std::vector<CK_RV> expectedLogins;  // three C_Login calls in a row
};

class FailInjectionTest : public TokenTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailInjectionTest, NamedFunctionReturnsTheChosenResult) {
    InitToken();
    // The session is opened before SOFTTOKEN_FAIL is set, so only the C_Login calls fall under the
    // injected setting.
    CK_SESSION_HANDLE s = Open();
    std::string journal = (files.path() / "journal").string();
    setenv("SOFTTOKEN_JOURNAL", journal.c_str(), 1);
    setenv("SOFTTOKEN_FAIL", GetParam().setting.c_str(), 1);
    std::vector<CK_RV> results;
    std::vector<std::string> expectedLines;
    for (int i = 0; i < 3; ++i) {
        CK_RV rv = Login(s);
        results.push_back(rv);
        // A successful login is undone at once, so the next C_Login starts from a logged-out
        // session again.
        if (rv == CKR_OK) {
            EXPECT_EQ(gost->C_Logout(s), CKR_OK);
        }
        char line[64];
        // The line is built exactly as the journal writes it: "%08lX" gives eight uppercase hex
        // digits of the returned CK_RV.
        std::snprintf(line, sizeof line, "gost C_Login 0x%08lX", rv);
        expectedLines.push_back(line);
        if (rv == CKR_OK) {
            expectedLines.push_back("gost C_Logout 0x00000000");
        }
    }
    unsetenv("SOFTTOKEN_FAIL");
    unsetenv("SOFTTOKEN_JOURNAL");
    EXPECT_EQ(results, GetParam().expectedLogins);
    EXPECT_EQ(test::lines(test::readText(journal)), expectedLines)
        << "injected results are journaled";
    // Three C_Login results of CKR_PIN_INCORRECT in the Always case must come from the injection
    // alone and not count against the PIN.
    EXPECT_FALSE(TokenInfo().flags & CKF_USER_PIN_COUNT_LOW) << "no PIN was tried";
}

// Results may be written in hex or in decimal (6 is CKR_FUNCTION_FAILED, 5 is CKR_GENERAL_ERROR).
// A "gost:" prefix applies the entry here, while "pki:" leaves this partition alone. A function
// name must match exactly, so "C_Logi" has no effect. An entry with an unreadable result is
// skipped, and the entries after it still apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailInjectionTest,
    ::testing::Values(FailCase{"Always",
                               "C_Login=0xA0",
                               {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT}},
                      FailCase{"Once", "C_Login=0x000000A4/once", {CKR_PIN_LOCKED, CKR_OK, CKR_OK}},
                      FailCase{"Decimal",
                               "C_Login=6",
                               {CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED}},
                      FailCase{"ThisPartition",
                               "gost:C_Login=5",
                               {CKR_GENERAL_ERROR, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR}},
                      FailCase{"OtherPartition", "pki:C_Login=5", {CKR_OK, CKR_OK, CKR_OK}},
                      FailCase{"OtherFunction", "C_Logi=5,C_Sign=6", {CKR_OK, CKR_OK, CKR_OK}},
                      FailCase{"BadEntryIgnored",
                               "C_Login=oops,C_Login=0x30/once",
                               {CKR_DEVICE_ERROR, CKR_OK, CKR_OK}}),
    test::CaseName());

TEST_F(FacilitiesTest, OnceRearmsWhenTheSettingChanges) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    // With /once, only the first call under this setting fails with CKR_DEVICE_ERROR.
    setenv("SOFTTOKEN_FAIL", "C_GetSessionInfo=0x30/once", 1);
    CK_SESSION_INFO info;
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_DEVICE_ERROR);
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_OK);
    // A changed setting counts as new, so its /once fires again even though the earlier one has
    // been used.
    setenv("SOFTTOKEN_FAIL", "C_GetSessionInfo=0x31/once", 1);
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_DEVICE_MEMORY);
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_OK);
    unsetenv("SOFTTOKEN_FAIL");
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_OK);
    // This is the same text as the previous setting, but it fires again because the variable was
    // unset in between.
    setenv("SOFTTOKEN_FAIL", "C_GetSessionInfo=0x31/once", 1);
    EXPECT_EQ(gost->C_GetSessionInfo(s, &info), CKR_DEVICE_MEMORY) << "unset in between";
    unsetenv("SOFTTOKEN_FAIL");
}

TEST(ExportsTest, OnlyThePkcs11FunctionsAndTheExtensionsAreExported) {
    const std::set<std::string> expected = {"C_Initialize",
                                            "C_Finalize",
                                            "C_GetInfo",
                                            "C_GetFunctionList",
                                            "C_GetSlotList",
                                            "C_GetSlotInfo",
                                            "C_GetTokenInfo",
                                            "C_GetMechanismList",
                                            "C_GetMechanismInfo",
                                            "C_InitToken",
                                            "C_InitPIN",
                                            "C_SetPIN",
                                            "C_OpenSession",
                                            "C_CloseSession",
                                            "C_CloseAllSessions",
                                            "C_GetSessionInfo",
                                            "C_GetOperationState",
                                            "C_SetOperationState",
                                            "C_Login",
                                            "C_Logout",
                                            "C_CreateObject",
                                            "C_CopyObject",
                                            "C_DestroyObject",
                                            "C_GetObjectSize",
                                            "C_GetAttributeValue",
                                            "C_SetAttributeValue",
                                            "C_FindObjectsInit",
                                            "C_FindObjects",
                                            "C_FindObjectsFinal",
                                            "C_EncryptInit",
                                            "C_Encrypt",
                                            "C_EncryptUpdate",
                                            "C_EncryptFinal",
                                            "C_DecryptInit",
                                            "C_Decrypt",
                                            "C_DecryptUpdate",
                                            "C_DecryptFinal",
                                            "C_DigestInit",
                                            "C_Digest",
                                            "C_DigestUpdate",
                                            "C_DigestKey",
                                            "C_DigestFinal",
                                            "C_SignInit",
                                            "C_Sign",
                                            "C_SignUpdate",
                                            "C_SignFinal",
                                            "C_SignRecoverInit",
                                            "C_SignRecover",
                                            "C_VerifyInit",
                                            "C_Verify",
                                            "C_VerifyUpdate",
                                            "C_VerifyFinal",
                                            "C_VerifyRecoverInit",
                                            "C_VerifyRecover",
                                            "C_DigestEncryptUpdate",
                                            "C_DecryptDigestUpdate",
                                            "C_SignEncryptUpdate",
                                            "C_DecryptVerifyUpdate",
                                            "C_GenerateKey",
                                            "C_GenerateKeyPair",
                                            "C_WrapKey",
                                            "C_UnwrapKey",
                                            "C_DeriveKey",
                                            "C_SeedRandom",
                                            "C_GenerateRandom",
                                            "C_GetFunctionStatus",
                                            "C_CancelFunction",
                                            "C_WaitForSlotEvent",
                                            "createCSR",
                                            "pkcs7Sign",
                                            "freeBuffer"};
    // Both libraries must export the same list, nothing more and nothing less.
    for (const char* library : {SOFTTOKEN_MODULE_PATH, SOFTTOKEN_PKI_MODULE_PATH}) {
        const test::CommandResult symbols =
            test::runCommand({"nm", "-D", "--defined-only", library});
        ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
        std::set<std::string> exported;
        for (const std::string& line : test::lines(symbols.output)) {
            std::istringstream fields(line);
            std::string address, kind, name;
            // Each line of nm is made of an address, a kind and a name, and only the name is kept.
            fields >> address >> kind >> name;
            exported.insert(name);
        }
        EXPECT_EQ(exported, expected) << library;
    }
}

TEST_F(FacilitiesTest, EachPartitionAnswersFromItsOwnStore) {
    const test::LoadedModule pki(SOFTTOKEN_PKI_MODULE_PATH);
    // The two libraries must give distinct function lists, or the comparisons that follow would
    // prove nothing.
    ASSERT_NE(pki.get(), gost.get());
    // The pki library needs its own C_Initialize before any other call to it.
    ASSERT_EQ(pki->C_Initialize(nullptr), CKR_OK);
    InitToken("GOST token");
    // The token in slot 0 of pki is given a label that differs from the gost token's.
    ASSERT_EQ(InitToken(pki.get(), 0, "PKI token"), CKR_OK);
    CK_SESSION_HANDLE g = Open();
    ASSERT_EQ(Login(g), CKR_OK);
    CK_SESSION_HANDLE p = Open(pki.get());
    ASSERT_EQ(pki->C_Login(p, CKU_USER, test::utf8Text(kUserPin), kUserPin.size()), CKR_OK);
    CreateCertificate(g, "gost-cert", test::toBytes("g"));
    CreateCertificate(p, "pki-cert-1", test::toBytes("p1"), pki.get());
    CreateCertificate(p, "pki-cert-2", test::toBytes("p2"), pki.get());
    // Each session finds only the certificates of its own library (one and two), so the libraries
    // do not share a store.
    EXPECT_EQ(Find(g, {}).size(), 1u);
    EXPECT_EQ(Find(p, {}, pki.get()).size(), 2u);
    CK_TOKEN_INFO info;
    ASSERT_EQ(pki->C_GetTokenInfo(0, &info), CKR_OK);
    // Only as many characters as the label text has are compared, leaving out the padding of the
    // fixed label field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 9), "PKI token");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(TokenInfo().label), 10), "GOST token");
    EXPECT_TRUE(std::filesystem::exists(StoreFile("pki")));
    // Finalising one leaves the other working.
    ASSERT_EQ(pki->C_Finalize(nullptr), CKR_OK);
    // The gost session still finds its certificate after pki is finalised.
    EXPECT_EQ(Find(g, {}).size(), 1u);
}

}  // namespace
}  // namespace softtoken
