/*
 * Runs each export against a software token whose journal, named by SOFTTOKEN_JOURNAL, records
 * every call as partition, name and return value, and whose SOFTTOKEN_FAIL makes chosen calls
 * return chosen codes. Each FrameCase pairs an export, an injected failure and whether slot 0's
 * token is removed with the expected result and the exact calls expected. From this the tests
 * check the order of initialise, slot lookup, session, login, work and teardown, where each
 * failure stops the frame, and that teardown still runs. A separate test checks that only slot 0's
 * token is used when two slots hold tokens.
 */
#include "certdesk/pkcs11_module.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <sstream>

namespace certdesk::test {
namespace {

using certdesk::test::PrintTo;

using ::testing::ElementsAreArray;

// Which export call runs; signUnknown signs with a certificate value that is not on the token.
enum class Export {
    install,
    generate,
    generateEku,
    sign,
    signEx,
    signUnknown,
    certificates,
    certificatesPki,
    keys
};

// Placed in both partitions by the fixture, so signing and listing find it. kUnknownCertificate
// differs in its bytes, so the value search for it returns nothing.
const Bytes kCertificate{0x30, 0x82, 0x01, 0x00, 'c', 'e', 'r', 't'};
const Bytes kUnknownCertificate{0x30, 0x82, 0x01, 0x00, 'o', 't', 'h', 'e', 'r'};

// Coded exports give their code; listings the number of records they return.
int call(const KeyPorterLibrary& kp, Export which) {
    // Every branch builds the subject, buffer and data, though only some of them use each.
    std::vector<char*> subject = pointersTo(sampleSubject());
    unsigned char* buffer = nullptr;
    CK_ULONG length = 0;
    const Bytes data{'d', 'a', 't', 'a'};
    int result = 0;
    switch (which) {
        case Export::install:
            // Installation returns no buffer, so it returns its code directly.
            return kp.installCertificate(kDefaultPin, "tag", "tag", kCertificate.data(),
                                         kCertificate.size());
        case Export::generate:
            result = kp.genCertRequests(kDefaultPin, "tag", "tag", subject.data(), subject.size(),
                                        &buffer, &length);
            break;
        case Export::generateEku:
            result = kp.genCertRequestsEKU(kDefaultPin, "tag", "tag", "1.2.643.1", subject.data(),
                                           subject.size(), &buffer, &length);
            break;
        case Export::signEx:
            result = kp.getSignEx(kDefaultPin, kCertificate.data(), kCertificate.size(),
                                  data.data(), data.size(), 0, &buffer, &length);
            break;
        case Export::sign:
        case Export::signUnknown: {
            const Bytes& certificate = which == Export::sign ? kCertificate : kUnknownCertificate;
            result = kp.getSign(kDefaultPin, certificate.data(), certificate.size(), data.data(),
                                data.size(), &buffer, &length);
            break;
        }
        case Export::certificates:
            // Listings return a record count rather than a code, so a failed frame shows as 0.
            return static_cast<int>(kp.certificates().size());
        case Export::certificatesPki:
            return static_cast<int>(kp.certificates(true).size());
        case Export::keys:
            return static_cast<int>(kp.publicKeys().size());
    }
    // Reached by each buffer-returning export, whatever its code.
    kp.freeBuffMemory(buffer);
    return result;
}

// The journal as "name" for a call that succeeded and "name!" for one that failed.
std::vector<std::string> journalCalls(const std::filesystem::path& file,
                                      const std::string& partition) {
    // A journal that was never written reads as no calls.
    std::istringstream lines(std::filesystem::exists(file) ? readText(file) : "");
    std::vector<std::string> calls;
    std::string linePartition, name, rv;
    // Each journal entry is three whitespace-separated fields; entries of other partitions are
    // dropped.
    while (lines >> linePartition >> name >> rv) {
        if (linePartition == partition) {
            // The return value is compared as text, so only the exact form "0x00000000" counts as
            // success.
            calls.push_back(name + (rv == "0x00000000" ? "" : "!"));
        }
    }
    return calls;
}

using Calls = std::vector<std::string>;

// Joins call lists so that expected journals can be built from shared pieces.
Calls operator+(Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Opening a session: the first C_GetSlotList gets the count, the second the list. Listings stop
// here, since they never log in.
const Calls kOpen{"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_OpenSession"};
// The PKI listing also begins with C_GetFunctionList and reads the token info before opening its
// session.
const Calls kOpenPki{"C_GetFunctionList", "C_Initialize",   "C_GetSlotList",
                     "C_GetSlotList",     "C_GetTokenInfo", "C_OpenSession"};
const Calls kLogin = kOpen + Calls{"C_Login"};
// Teardown for exports that logged in. kListingEnd has no C_Logout, because listings never call
// C_Login.
const Calls kCodedEnd{"C_Logout", "C_CloseSession", "C_Finalize"};
const Calls kListingEnd{"C_CloseSession", "C_Finalize"};
// One C_GetAttributeValue, because each partition holds exactly one object of the class being
// listed.
const Calls kReadAll{"C_FindObjectsInit", "C_FindObjects", "C_GetAttributeValue",
                     "C_FindObjectsFinal"};

struct FrameCase {
    const char* name;
    Export which;
    const char* fail;  // SOFTTOKEN_FAIL while the export runs; "" for none
    // When set, slot 0's token is removed before the export runs.
    bool removeToken;
    // A RES_ code for coded exports, or a record count for listings.
    int expected;
    // The full journal expected for the case's partition, in order.
    Calls calls;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {
  protected:
    FrameTest() {
        // Two partitions: the default one and "pki", read through libasepkcs.so.
        store.initToken();
        store.initToken("pki", kDefaultPin, 0, "pki");
        {
            // The inner scope closes this session before the PKI module session opens. The default
            // partition gets one certificate and one 64-byte public key.
            ModuleSession gost;
            gost.addCertificate(kCertificate);
            gost.addPublicKey(Bytes(64, 0x42));
        }
        ModuleSession pki(binDir() / "libasepkcs.so");
        pki.addCertificate(kCertificate);
    }

    SoftTokenStore store;
    KeyPorterLibrary kp;
    TempDir dir;
};

TEST_P(FrameTest, StepsAndTeardownAsJournaled) {
    const FrameCase& c = GetParam();
    // The removal runs before the journal variable is set, so it leaves no journal entries.
    if (c.removeToken) {
        store.util({"remove-token", "--slot", "0"});
    }
    const std::filesystem::path journal = dir.path() / "journal";
    int result = 0;
    {
        // Both variables are scoped to the export call alone; a case with no failure passes
        // nullopt for SOFTTOKEN_FAIL.
        ScopedEnv journalEnv("SOFTTOKEN_JOURNAL", journal.string());
        ScopedEnv failEnv("SOFTTOKEN_FAIL",
                          c.fail[0] != '\0' ? std::optional<std::string>(c.fail) : std::nullopt);
        result = call(kp, c.which);
    }
    EXPECT_EQ(result, c.expected);
    // Only the PKI listing runs against the "pki" partition; every other export is checked against
    // "gost".
    const std::string partition = c.which == Export::certificatesPki ? "pki" : "gost";
    EXPECT_THAT(journalCalls(journal, partition), ElementsAreArray(c.calls));
}

// Failing the second C_GetSlotList: the first is made to succeed without doing its work.
constexpr const char* kSecondSlotList = "C_GetSlotList=0x0/once,C_GetSlotList=0x5";

// In these cases, a failure before a session opens leaves only C_Finalize, which still runs even
// after a failed C_Initialize. A failed login still calls C_Logout and C_CloseSession. A removed
// token ends after both slot list calls with RES_ERR_NO_TOKEN, or with 0 for listings. A failed
// attribute read leaves a listing empty. NoGostTokenPkiStillListed shows the PKI listing does not
// depend on slot 0's token.
INSTANTIATE_TEST_SUITE_P(
    Steps, FrameTest,
    ::testing::Values(
        FrameCase{"InstallSucceeds", Export::install, "", false, RES_OK,
                  kLogin + Calls{"C_CreateObject"} + kCodedEnd},
        FrameCase{"InitializeFails",
                  Export::install,
                  "C_Initialize=0x5",
                  false,
                  RES_ERR_INITIALIZE,
                  {"C_Initialize!", "C_Finalize!"}},
        FrameCase{"SlotCountFails",
                  Export::install,
                  "C_GetSlotList=0x5",
                  false,
                  RES_ERR_SLOT_COUNT,
                  {"C_Initialize", "C_GetSlotList!", "C_Finalize"}},
        FrameCase{"SlotListFails",
                  Export::install,
                  kSecondSlotList,
                  false,
                  RES_ERR_SLOT_LIST,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList!", "C_Finalize"}},
        FrameCase{"NoTokenInstall",
                  Export::install,
                  "",
                  true,
                  RES_ERR_NO_TOKEN,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{
            "OpenSessionFails",
            Export::install,
            "C_OpenSession=0x5",
            false,
            RES_ERR_OPEN_SESSION,
            {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_OpenSession!", "C_Finalize"}},
        FrameCase{"LoginFails", Export::install, "C_Login=0xA0", false, RES_ERR_LOGIN,
                  kOpen + Calls{"C_Login!", "C_Logout!", "C_CloseSession", "C_Finalize"}},
        FrameCase{"CreateObjectFails", Export::install, "C_CreateObject=0x5", false,
                  RES_ERR_CREATE_OBJECT, kLogin + Calls{"C_CreateObject!"} + kCodedEnd},
        FrameCase{
            "GenerateSucceeds", Export::generate, "", false, RES_OK,
            kLogin + Calls{"C_GenerateKeyPair", "createCSR"} + kCodedEnd + Calls{"freeBuffer"}},
        FrameCase{"GenerateKeyPairFails", Export::generate, "C_GenerateKeyPair=0x5", false,
                  RES_ERR_GENERATE_KEY_PAIR, kLogin + Calls{"C_GenerateKeyPair!"} + kCodedEnd},
        FrameCase{"CreateRequestFails", Export::generate, "createCSR=0x5", false,
                  RES_ERR_CREATE_REQUEST,
                  kLogin + Calls{"C_GenerateKeyPair", "createCSR!"} + kCodedEnd},
        FrameCase{"NoTokenGenerate",
                  Export::generate,
                  "",
                  true,
                  RES_ERR_NO_TOKEN,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"SignLoginFails", Export::sign, "C_Login=0xA0", false, RES_ERR_LOGIN,
                  kOpen + Calls{"C_Login!", "C_Logout!", "C_CloseSession", "C_Finalize"}},
        FrameCase{"SearchInitFails", Export::sign, "C_FindObjectsInit=0x5", false,
                  RES_ERR_CERT_NOT_FOUND, kLogin + Calls{"C_FindObjectsInit!"} + kCodedEnd},
        // A search that was opened is closed, also when it fails.
        FrameCase{"SearchFails", Export::sign, "C_FindObjects=0x5", false, RES_ERR_CERT_NOT_FOUND,
                  kLogin + Calls{"C_FindObjectsInit", "C_FindObjects!", "C_FindObjectsFinal"} +
                      kCodedEnd},
        FrameCase{
            "CertificateNotFound", Export::signUnknown, "", false, RES_ERR_CERT_NOT_FOUND,
            kLogin + Calls{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"} + kCodedEnd},
        FrameCase{
            "SigningFails", Export::sign, "pkcs7Sign=0x5", false, RES_ERR_SIGN,
            kLogin +
                Calls{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "pkcs7Sign!"} +
                kCodedEnd},
        FrameCase{"NoTokenSign",
                  Export::sign,
                  "",
                  true,
                  RES_ERR_NO_TOKEN,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"NoTokenGenerateEku",
                  Export::generateEku,
                  "",
                  true,
                  RES_ERR_NO_TOKEN,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"NoTokenSignEx",
                  Export::signEx,
                  "",
                  true,
                  RES_ERR_NO_TOKEN,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"EkuCreateRequestFails", Export::generateEku, "createCSR=0x5", false,
                  RES_ERR_CREATE_REQUEST,
                  kLogin + Calls{"C_GenerateKeyPair", "createCSR!"} + kCodedEnd},
        FrameCase{
            "SignExSigningFails", Export::signEx, "pkcs7Sign=0x5", false, RES_ERR_SIGN,
            kLogin +
                Calls{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "pkcs7Sign!"} +
                kCodedEnd},
        FrameCase{"NoGostTokenPkiStillListed", Export::certificatesPki, "", true, 1,
                  kOpenPki + kReadAll + kListingEnd},
        FrameCase{"ListingSucceeds", Export::certificates, "", false, 1,
                  kOpen + kReadAll + kListingEnd},
        FrameCase{"ListingInitializeFails",
                  Export::certificates,
                  "C_Initialize=0x5",
                  false,
                  0,
                  {"C_Initialize!", "C_Finalize!"}},
        FrameCase{"ListingSlotListFails",
                  Export::certificates,
                  kSecondSlotList,
                  false,
                  0,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList!", "C_Finalize"}},
        FrameCase{
            "ListingOpenSessionFails",
            Export::certificates,
            "C_OpenSession=0x5",
            false,
            0,
            {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_OpenSession!", "C_Finalize"}},
        FrameCase{"ListingSearchInitFails", Export::certificates, "C_FindObjectsInit=0x5", false, 0,
                  kOpen + Calls{"C_FindObjectsInit!"} + kListingEnd},
        FrameCase{"ListingSearchFails", Export::certificates, "C_FindObjects=0x5", false, 0,
                  kOpen + Calls{"C_FindObjectsInit", "C_FindObjects!", "C_FindObjectsFinal"} +
                      kListingEnd},
        FrameCase{"ListingReadFails", Export::certificates, "C_GetAttributeValue=0x150", false, 0,
                  kOpen +
                      Calls{"C_FindObjectsInit", "C_FindObjects", "C_GetAttributeValue!",
                            "C_FindObjectsFinal"} +
                      kListingEnd},
        FrameCase{"NoTokenListing",
                  Export::certificates,
                  "",
                  true,
                  0,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"KeysSucceed", Export::keys, "", false, 1, kOpen + kReadAll + kListingEnd},
        FrameCase{"KeysSlotCountFails",
                  Export::keys,
                  "C_GetSlotList=0x5",
                  false,
                  0,
                  {"C_Initialize", "C_GetSlotList!", "C_Finalize"}},
        FrameCase{"NoTokenKeys",
                  Export::keys,
                  "",
                  true,
                  0,
                  {"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_Finalize"}},
        FrameCase{"PkiSucceeds", Export::certificatesPki, "", false, 1,
                  kOpenPki + kReadAll + kListingEnd},
        FrameCase{"PkiInitializeFails",
                  Export::certificatesPki,
                  "pki:C_Initialize=0x5",
                  false,
                  0,
                  {"C_GetFunctionList", "C_Initialize!", "C_Finalize!"}},
        FrameCase{"PkiTokenInfoFails",
                  Export::certificatesPki,
                  "pki:C_GetTokenInfo=0x5",
                  false,
                  0,
                  {"C_GetFunctionList", "C_Initialize", "C_GetSlotList", "C_GetSlotList",
                   "C_GetTokenInfo!", "C_Finalize"}},
        FrameCase{"PkiOpenSessionFails",
                  Export::certificatesPki,
                  "pki:C_OpenSession=0x5",
                  false,
                  0,
                  {"C_GetFunctionList", "C_Initialize", "C_GetSlotList", "C_GetSlotList",
                   "C_GetTokenInfo", "C_OpenSession!", "C_Finalize"}}),
    test::CaseName());

// Two slots with a token each: listing, installing and generating must touch only the first.
TEST(FrameTwoTokens, OnlyTheFirstSlotsTokenIsUsed) {
    SoftTokenStore store;
    store.initToken("first");
    store.util({"add-slot"});
    // The second token is placed in slot 1, created by the add-slot step.
    store.initToken("second", kDefaultPin, 1);
    const Bytes onFirst{0x30, 0x01, 'A'};
    const Bytes onSecond{0x30, 0x01, 'B'};
    {
        ModuleSession first;
        first.addCertificate(onFirst);
    }
    {
        ModuleSession second(binDir() / "libsofttoken.so", kDefaultPin, 1);
        second.addCertificate(onSecond);
    }
    KeyPorterLibrary kp;
    // Only the first slot's certificate is listed.
    EXPECT_EQ(kp.certificates(), std::vector<Bytes>{onFirst});
    EXPECT_EQ(call(kp, Export::install), RES_OK);
    EXPECT_EQ(call(kp, Export::generate), RES_OK);

    {
        ModuleSession first;
        // Two certificates: onFirst and the one just installed. The single public key comes from
        // the generated key pair.
        EXPECT_EQ(first.find(CKO_CERTIFICATE).size(), 2u);
        EXPECT_EQ(first.find(CKO_PUBLIC_KEY).size(), 1u);
    }
    ModuleSession second(binDir() / "libsofttoken.so", kDefaultPin, 1);
    // The second token is unchanged: still its one certificate and no public key.
    EXPECT_EQ(second.find(CKO_CERTIFICATE).size(), 1u);
    EXPECT_TRUE(second.find(CKO_PUBLIC_KEY).empty());
}

}  // namespace
}  // namespace certdesk::test
