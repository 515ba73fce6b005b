// The module's PKCS#11 behaviour, through its function list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "token_fixture.h"

namespace softtoken {
namespace {

using certdesk::test::PrintTo;

// Wraps a fixed-width PKCS#11 text field as exactly size bytes, with no terminator looked for, so
// the trailing blanks are kept and take part in the comparison.
std::string Padded(const unsigned char* field, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(field), size);
}
// Pads text with spaces up to size, matching how PKCS#11 blank-pads its fixed fields; text must be
// no longer than size. For example, Blank("Fresh", 32) is "Fresh" followed by 27 spaces.
std::string Blank(const std::string& text, std::size_t size) {
    return text + std::string(size - text.size(), ' ');
}

using ModuleTest = TokenTest;

TEST_F(ModuleTest, InfoNamesTheLibrary) {
    CK_INFO info;
    ASSERT_EQ(gost->C_GetInfo(&info), CKR_OK);
    // The module reports Cryptoki version 2.40, and both of its text fields are compared at their
    // full 32-byte width.
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    EXPECT_EQ(Padded(info.manufacturerID, 32), Blank("CertDesk", 32));
    EXPECT_EQ(Padded(info.libraryDescription, 32), Blank("CertDesk software token", 32));
}

TEST_F(ModuleTest, InitializeAndFinalizeFollowTheStandard) {
    // The fixture has already initialised the module, so a second C_Initialize is refused rather
    // than counted.
    EXPECT_EQ(gost->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    int marker = 0;
    // C_Finalize accepts only a null reserved pointer. A non-null one is rejected and leaves the
    // module initialised, which is why the next call still succeeds.
    EXPECT_EQ(gost->C_Finalize(&marker), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(gost->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ULONG count = 0;
    // Once finalised, other calls such as C_GetSlotList report that the module is not initialised
    // instead of touching any state.
    EXPECT_EQ(gost->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_C_INITIALIZE_ARGS args{};
    // Initialising again, this time with arguments that allow OS locking, succeeds and leaves the
    // module running.
    args.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(gost->C_Initialize(&args), CKR_OK);
}

TEST_F(ModuleTest, SlotListUsesTheTwoCallProtocol) {
    // A null count pointer is rejected even when only a length query is wanted.
    EXPECT_EQ(gost->C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The count is preset to 99 so the check shows that the call overwrites it with the real
    // number of slots.
    CK_ULONG count = 99;
    ASSERT_EQ(gost->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // The slots are filled with 77 so that any write into a buffer the call calls too small would
    // show up.
    CK_SLOT_ID slots[4] = {77, 77, 77, 77};
    count = 0;
    // A buffer declared as holding zero entries gets CKR_BUFFER_TOO_SMALL. The count becomes the
    // one entry needed, and slots[0] keeps its 77.
    EXPECT_EQ(gost->C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 77u);
    // With room for 4 entries the call succeeds, shrinks the count to the 1 slot present, and
    // writes slot id 0.
    count = 4;
    ASSERT_EQ(gost->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 0u);
}

TEST_F(ModuleTest, FreshStoreHoldsOneUninitialisedToken) {
    // Before any initialisation the slot already holds a token, but neither it nor its user PIN is
    // initialised.
    CK_TOKEN_INFO info = TokenInfo();
    EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_INITIALIZED);
    CK_SESSION_HANDLE s;
    // A session cannot be opened on a token that was never initialised.
    EXPECT_EQ(gost->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s),
              CKR_TOKEN_NOT_RECOGNIZED);
    // Only queries have run so far, and they must not create the store file.
    EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "reading writes nothing";
    // After InitToken the token is initialised, has a user PIN set and requires login, so
    // InitToken sets both PINs.
    InitToken("Fresh");
    info = TokenInfo();
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);
    EXPECT_EQ(Padded(info.label, 32), Blank("Fresh", 32));
    EXPECT_EQ(Padded(info.manufacturerID, 32), Blank("CertDesk", 32));
    // Keeps only the permission bits, so file type and special bits do not affect the comparisons
    // below.
    auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };
    // The store file is readable and writable by its owner alone, and its directory is open to its
    // owner alone.
    EXPECT_EQ(mode(StoreFile()),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(mode(StoreFile().parent_path()), std::filesystem::perms::owner_all);
}

TEST_F(ModuleTest, SlotsAndTokensSetUpByTheUtilityAreSeenAtOnce) {
    InitToken();
    // The utility adds slot 1, initialises a token labelled Second in it with kInitPins as input,
    // then removes the token from slot 0. The running module then sees these changes without being
    // reinitialised.
    store.util({"add-slot"});
    store.util({"init", "--slot", "1", "--label", "Second"}, kInitPins);
    store.util({"remove-token", "--slot", "0"});
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    // With tokenPresent set to true, only slot 1 is listed, because slot 0 is now empty.
    ASSERT_EQ(gost->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 1u);
    EXPECT_EQ(Padded(TokenInfo(1).label, 32), Blank("Second", 32));
    count = 4;
    // With tokenPresent set to false, both slots are listed, the empty one included.
    ASSERT_EQ(gost->C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    CK_TOKEN_INFO info;
    // Slot 0 still exists, so C_GetSlotInfo succeeds with the present flag clear, but its token
    // info is refused. Slot 2 was never added.
    EXPECT_EQ(gost->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(gost->C_GetSlotInfo(0, &slotInfo), CKR_OK);
    EXPECT_FALSE(slotInfo.flags & CKF_TOKEN_PRESENT);
    EXPECT_EQ(gost->C_GetSlotInfo(2, &slotInfo), CKR_SLOT_ID_INVALID);
    // After the token is inserted again, both slots list a token. Slot 0's label from InitToken at
    // the start of this test survived the removal.
    store.util({"insert-token", "--slot", "0"});
    count = 4;
    ASSERT_EQ(gost->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Padded(TokenInfo(0).label, 32), Blank("Test", 32)) << "kept while removed";
}

TEST_F(ModuleTest, MechanismsListedAndDescribed) {
    CK_ULONG count = 0;
    // The first call passes a null list and only learns the count. The second call fills a vector
    // of exactly that size.
    ASSERT_EQ(gost->C_GetMechanismList(0, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(count);
    ASSERT_EQ(gost->C_GetMechanismList(0, list.data(), &count), CKR_OK);
    // Each GOST mechanism must be somewhere in the list; their order is not checked.
    for (CK_MECHANISM_TYPE type :
         {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3410_WITH_GOSTR3411}) {
        EXPECT_NE(std::find(list.begin(), list.end(), type), list.end()) << type;
    }
    CK_MECHANISM_INFO info;
    ASSERT_EQ(gost->C_GetMechanismInfo(0, CKM_GOSTR3410, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_SIGN);
    ASSERT_EQ(gost->C_GetMechanismInfo(0, CKM_GOSTR3410_KEY_PAIR_GEN, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_GENERATE_KEY_PAIR);
    // A mechanism outside the supported set, RSA here, is refused with CKR_MECHANISM_INVALID
    // rather than described.
    EXPECT_EQ(gost->C_GetMechanismInfo(0, CKM_RSA_PKCS, &info), CKR_MECHANISM_INVALID);
}

TEST_F(ModuleTest, SessionsNeedTheSerialFlagAndKnowTheirState) {
    InitToken();
    CK_SESSION_HANDLE s;
    // Omitting CKF_SERIAL_SESSION is refused as a parallel session, as PKCS#11 requires. Slot 5
    // does not exist.
    EXPECT_EQ(gost->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &s),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(gost->C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &s),
              CKR_SLOT_ID_INVALID);
    // Passing false yields a read-only session, which starts in the RO public state.
    CK_SESSION_HANDLE ro = Open(nullptr, false);
    CK_SESSION_HANDLE rw = Open();
    CK_SESSION_INFO info;
    ASSERT_EQ(gost->C_GetSessionInfo(ro, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    // Logging in on the read-write session also moves the read-only session to the user state,
    // because login belongs to the token, not to one session.
    ASSERT_EQ(Login(rw), CKR_OK);
    ASSERT_EQ(gost->C_GetSessionInfo(ro, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS) << "login is per token";
    ASSERT_EQ(gost->C_GetSessionInfo(rw, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    // A second user login on any session is already-logged-in. An SO login while the user is
    // logged in is refused as another user.
    EXPECT_EQ(Login(ro), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(Login(ro, kSoPin, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(gost->C_CloseSession(ro), CKR_OK);
    // Once closed, a handle is invalid, so closing it twice fails.
    EXPECT_EQ(gost->C_CloseSession(ro), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(gost->C_Logout(rw), CKR_OK);
    // A second logout finds no user logged in.
    EXPECT_EQ(gost->C_Logout(rw), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(rw), CKR_OK);
    // Closing every session of slot 0 also ends the login, so a session opened afterwards is
    // public again.
    ASSERT_EQ(gost->C_CloseAllSessions(0), CKR_OK);
    CK_SESSION_HANDLE again = Open();
    ASSERT_EQ(gost->C_GetSessionInfo(again, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION) << "closing every session logs out";
}

// One row of the login table: a name identifying the case, the user type, the PIN text, and the
// code C_Login must return for them.
struct LoginCase {
    const char* name;
    CK_USER_TYPE user;
    std::string pin;
    CK_RV expected;
};

class LoginTest : public TokenTest, public ::testing::WithParamInterface<LoginCase> {};

// Each row runs against a freshly initialised token with a new read-write session, so earlier
// wrong PINs never add to the count.
TEST_P(LoginTest, ChecksThePin) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(Login(s, GetParam().pin, GetParam().user), GetParam().expected);
}

// Wrong, empty and shortened user PINs are all reported as incorrect, and so is the user PIN given
// for the SO. An empty PIN gives no argument error. Type 7 is neither CKU_USER nor CKU_SO, so it
// is refused as an invalid user type.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTest,
    ::testing::Values(LoginCase{"UserRight", CKU_USER, kUserPin, CKR_OK},
                      LoginCase{"UserWrong", CKU_USER, "5829301747", CKR_PIN_INCORRECT},
                      LoginCase{"UserEmpty", CKU_USER, "", CKR_PIN_INCORRECT},
                      LoginCase{"UserPrefix", CKU_USER, "582930174", CKR_PIN_INCORRECT},
                      LoginCase{"SoRight", CKU_SO, kSoPin, CKR_OK},
                      LoginCase{"SoWithUserPin", CKU_SO, kUserPin, CKR_PIN_INCORRECT},
                      LoginCase{"UnknownUserType", 7, kUserPin, CKR_USER_TYPE_INVALID}),
    test::CaseName());

TEST_F(ModuleTest, WrongUserPinsLockThePinUntilTheSoSetsANewOne) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    // These are the three flags that track wrong user PINs. On a fresh token none of them is set.
    const CK_FLAGS pinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    EXPECT_EQ(TokenInfo().flags & pinFlags, 0u);
    // With a limit of 10, attempts 1 to 8 leave only COUNT_LOW set. Attempt 9 adds FINAL_TRY, as
    // one try is left. Attempt 10 leaves LOCKED alone, with COUNT_LOW cleared.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_EQ(Login(s, "0000"), CKR_PIN_INCORRECT) << attempt;
        CK_FLAGS flags = TokenInfo().flags & pinFlags;
        if (attempt < 9) {
            EXPECT_EQ(flags, CKF_USER_PIN_COUNT_LOW) << attempt;
        } else if (attempt == 9) {
            EXPECT_TRUE(flags & CKF_USER_PIN_FINAL_TRY);
        } else {
            EXPECT_EQ(flags, CKF_USER_PIN_LOCKED);
        }
    }
    // Once locked, even the right PIN is refused with CKR_PIN_LOCKED.
    EXPECT_EQ(Login(s), CKR_PIN_LOCKED) << "the right PIN no longer opens it";
    // The count lives in the store, not in this process.
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    EXPECT_EQ(Login(s), CKR_PIN_LOCKED);
    // The SO logs in and sets a new user PIN with C_InitPIN. This clears all three flags, and
    // afterwards only the new PIN opens the token.
    ASSERT_EQ(Login(s, kSoPin, CKU_SO), CKR_OK);
    const std::string fresh = "1111";
    ASSERT_EQ(gost->C_InitPIN(s, test::utf8Text(fresh), fresh.size()), CKR_OK);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    EXPECT_EQ(TokenInfo().flags & pinFlags, 0u);
    EXPECT_EQ(Login(s), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(s, fresh), CKR_OK);
}

TEST_F(ModuleTest, RightPinResetsTheCount) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    // Nine wrong PINs stop one short of the limit of 10.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(Login(s, "0000"), CKR_PIN_INCORRECT);
    }
    // The right PIN on the last try succeeds and clears COUNT_LOW. A tenth wrong PIN would
    // otherwise lock, so the login after one more wrong PIN proves the count restarted from zero.
    ASSERT_EQ(Login(s), CKR_OK);
    EXPECT_FALSE(TokenInfo().flags & CKF_USER_PIN_COUNT_LOW);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    EXPECT_EQ(Login(s, "0000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(s), CKR_OK) << "nine more tries, not one";
}

class KeyGenerationTest : public TokenTest,
                          public ::testing::WithParamInterface<test::GostParamSet> {};

// Key generation succeeds here, while a session that is not logged in is refused, so UserSession
// yields a logged-in session.
TEST_P(KeyGenerationTest, BridgeTemplateMakesAGostKeyPairWithTheTokenDefaults) {
    CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // The same tag string is given as label and as id, together with the DER parameters of the
    // current parameter set.
    ASSERT_EQ(GenerateKeyPair(s, "7707083893-773601001", "7707083893-773601001", &pub, &priv,
                              GetParam().der),
              CKR_OK);
    // PKCS#11 booleans are single bytes. streebog is the CKA_GOSTR3411_PARAMS value the token
    // fills in for both keys when the template gives none.
    const Bytes yes = {CK_TRUE}, no = {CK_FALSE};
    const Bytes streebog = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
    const Bytes tag = test::toBytes("7707083893-773601001");
    struct Expected {
        CK_ATTRIBUTE_TYPE type;
        Bytes publicValue;
        Bytes privateValue;
    };
    // These attributes are expected on both keys. Only CKA_PRIVATE differs: false on the public
    // key, true on the private key. CKA_TOKEN, CKA_LOCAL and CKA_KEY_GEN_MECHANISM are token
    // defaults, since the template sets none of them.
    for (const Expected& e :
         std::vector<Expected>{{CKA_CLASS, UlongBytes(CKO_PUBLIC_KEY), UlongBytes(CKO_PRIVATE_KEY)},
                               {CKA_KEY_TYPE, UlongBytes(CKK_GOSTR3410), UlongBytes(CKK_GOSTR3410)},
                               {CKA_TOKEN, yes, yes},
                               {CKA_PRIVATE, no, yes},
                               {CKA_LABEL, tag, tag},
                               {CKA_ID, tag, tag},
                               {CKA_GOSTR3410_PARAMS, GetParam().der, GetParam().der},
                               {CKA_GOSTR3411_PARAMS, streebog, streebog},
                               {CKA_LOCAL, yes, yes},
                               {CKA_KEY_GEN_MECHANISM, UlongBytes(CKM_GOSTR3410_KEY_PAIR_GEN),
                                UlongBytes(CKM_GOSTR3410_KEY_PAIR_GEN)}}) {
        EXPECT_EQ(Attribute(s, pub, e.type), e.publicValue) << "public " << e.type;
        EXPECT_EQ(Attribute(s, priv, e.type), e.privateValue) << "private " << e.type;
    }
    // These attributes are checked on the private key only. It must be sensitive and
    // non-extractable and must always have been so.
    for (auto [type, value] :
         std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>{{CKA_SENSITIVE, yes},
                                                          {CKA_EXTRACTABLE, no},
                                                          {CKA_SIGN, yes},
                                                          {CKA_ALWAYS_SENSITIVE, yes},
                                                          {CKA_NEVER_EXTRACTABLE, yes}}) {
        EXPECT_EQ(Attribute(s, priv, type), value) << "private " << type;
    }
    EXPECT_EQ(Attribute(s, pub, CKA_VERIFY), yes);
    // The public key value is 64 bytes long.
    EXPECT_EQ(Attribute(s, pub, CKA_VALUE).size(), 64u);
    // Reading the private value fails with CKR_ATTRIBUTE_SENSITIVE, and the call sets its length
    // to CK_UNAVAILABLE_INFORMATION.
    CK_ATTRIBUTE secret{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(gost->C_GetAttributeValue(s, priv, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

// One test instance runs for each entry of kGostParamSets.
INSTANTIATE_TEST_SUITE_P(ParamSets, KeyGenerationTest, ::testing::ValuesIn(test::kGostParamSets),
                         test::CaseName());

TEST_F(ModuleTest, KeyGenerationRefusesWhatItCannotDo) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE pub, priv;
    // Generating a key pair requires a user login.
    EXPECT_EQ(GenerateKeyPair(s, "a", "a", &pub, &priv), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(s), CKR_OK);
    // DER parameters the token does not know are refused as invalid domain parameters.
    EXPECT_EQ(GenerateKeyPair(s, "a", "a", &pub, &priv, {0x06, 0x03, 0x2A, 0x03, 0x04}),
              CKR_DOMAIN_PARAMS_INVALID);
    CK_MECHANISM rsa = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    EXPECT_EQ(gost->C_GenerateKeyPair(s, &rsa, nullptr, 0, nullptr, 0, &pub, &priv),
              CKR_MECHANISM_INVALID);
    CK_MECHANISM gen = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    // With empty templates no parameter set is named, so the template is incomplete.
    EXPECT_EQ(gost->C_GenerateKeyPair(s, &gen, nullptr, 0, nullptr, 0, &pub, &priv),
              CKR_TEMPLATE_INCOMPLETE);
    // None of the refused calls above left an object behind.
    EXPECT_TRUE(Find(s, {}).empty());
}

TEST_F(ModuleTest, SignsADigestThatItsPublicKeyVerifies) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    // CKM_GOSTR3410 signs a ready digest, so the input is exactly 32 bytes.
    Bytes digest(32, 0x5A);
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(gost->C_SignInit(s, &m, priv), CKR_OK);
    // While a sign operation is active, a second C_SignInit is refused.
    EXPECT_EQ(gost->C_SignInit(s, &m, priv), CKR_OPERATION_ACTIVE);
    CK_ULONG length = 0;
    // A null signature buffer is only a length query for 64 bytes, and the operation stays active.
    ASSERT_EQ(gost->C_Sign(s, digest.data(), digest.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    Bytes signature(64);
    // A 10-byte buffer is too small. The operation still stays active, so the 64-byte call that
    // follows signs without a new C_SignInit.
    length = 10;
    EXPECT_EQ(gost->C_Sign(s, digest.data(), digest.size(), signature.data(), &length),
              CKR_BUFFER_TOO_SMALL);
    length = 64;
    ASSERT_EQ(gost->C_Sign(s, digest.data(), digest.size(), signature.data(), &length), CKR_OK);
    ASSERT_EQ(gost->C_VerifyInit(s, &m, pub), CKR_OK);
    EXPECT_EQ(gost->C_Verify(s, digest.data(), digest.size(), signature.data(), 64), CKR_OK);
    // Flipping one bit makes verification fail. A fresh C_VerifyInit is needed because each
    // C_Verify ends its operation.
    signature[7] ^= 1;
    ASSERT_EQ(gost->C_VerifyInit(s, &m, pub), CKR_OK);
    EXPECT_EQ(gost->C_Verify(s, digest.data(), digest.size(), signature.data(), 64),
              CKR_SIGNATURE_INVALID);
    ASSERT_EQ(gost->C_SignInit(s, &m, priv), CKR_OK);
    length = 64;
    // A 31-byte digest is refused with CKR_DATA_LEN_RANGE. That error ends the operation, so the
    // following 32-byte call finds nothing initialised.
    EXPECT_EQ(gost->C_Sign(s, digest.data(), 31, signature.data(), &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(gost->C_Sign(s, digest.data(), 32, signature.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
    // A public key cannot sign, and handle 12345 names no object.
    EXPECT_EQ(gost->C_SignInit(s, &m, pub), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(gost->C_SignInit(s, &m, 12345), CKR_KEY_HANDLE_INVALID);
}

TEST_F(ModuleTest, HashingMechanismSignsInOneOrManyParts) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    CK_MECHANISM m = {CKM_GOSTR3410_WITH_GOSTR3411, nullptr, 0};
    Bytes data = test::toBytes("any length of data to be hashed first");
    Bytes signature(64);
    CK_ULONG length = 64;
    ASSERT_EQ(gost->C_SignInit(s, &m, priv), CKR_OK);
    // The data is fed in two parts, split at byte 10. A single-part C_Verify over the whole data
    // accepts the result, so the hash does not depend on how the data is split.
    ASSERT_EQ(gost->C_SignUpdate(s, data.data(), 10), CKR_OK);
    ASSERT_EQ(gost->C_SignUpdate(s, data.data() + 10, data.size() - 10), CKR_OK);
    ASSERT_EQ(gost->C_SignFinal(s, signature.data(), &length), CKR_OK);
    ASSERT_EQ(gost->C_VerifyInit(s, &m, pub), CKR_OK);
    EXPECT_EQ(gost->C_Verify(s, data.data(), data.size(), signature.data(), 64), CKR_OK);
}

TEST_F(ModuleTest, AttributeReadsFollowTheLengthProtocol) {
    CK_SESSION_HANDLE s = UserSession();
    // The certificate's label is the 5-byte "label" and its value is 100 bytes.
    CK_OBJECT_HANDLE cert = CreateCertificate(s, "label", Bytes(100, 0x30));
    char small[3];
    char big[200];
    // Four cases are read in one call: a length query, a buffer too short, an attribute
    // certificates lack, and CKA_ID. The last two share the buffer big.
    CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 0},
                        {CKA_VALUE, small, sizeof small},
                        {CKA_MODULUS, big, sizeof big},
                        {CKA_ID, big, sizeof big}};
    // When a buffer is too small and an attribute type is unknown in the same call, the call
    // returns CKR_BUFFER_TOO_SMALL.
    EXPECT_EQ(gost->C_GetAttributeValue(s, cert, t, 4), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(t[0].ulValueLen, 5u) << "length query";
    EXPECT_EQ(t[1].ulValueLen, 100u) << "a short buffer learns the length it needs";
    EXPECT_EQ(t[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // CKA_ID reads back as "label", so CreateCertificate gives the id the same bytes as the label.
    EXPECT_EQ(t[3].ulValueLen, 5u) << "the attributes after a failing one are still read";
    EXPECT_EQ(std::string(big, 5), "label");
    CK_ATTRIBUTE unknown{CKA_MODULUS, nullptr, 0};
    // Asked for alone, the missing attribute makes the call fail with CKR_ATTRIBUTE_TYPE_INVALID.
    // Handle 4242 names no object.
    EXPECT_EQ(gost->C_GetAttributeValue(s, cert, &unknown, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(gost->C_GetAttributeValue(s, 4242, &unknown, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ModuleTest, UnsupportedFunctionsSaySo) {
    CK_SESSION_HANDLE s = UserSession();
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    // Encryption, key wrapping and slot events are refused outright.
    EXPECT_EQ(gost->C_EncryptInit(s, &m, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(gost->C_WrapKey(s, &m, 1, 2, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(gost->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    Bytes random(40, 0);
    // C_GenerateRandom fills all 40 bytes, so the buffer no longer equals all zeros.
    ASSERT_EQ(gost->C_GenerateRandom(s, random.data(), random.size()), CKR_OK);
    EXPECT_NE(random, Bytes(40, 0));
}

}  // namespace
}  // namespace softtoken
