// The objects of a token through the module's function list: what creation takes, what the
// search finds, what may change and how long objects live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "token_fixture.h"

namespace softtoken {
namespace {

using ObjectTest = TokenTest;

TEST_F(ObjectTest, CertificatesGetTheirTypeAndNamesFromTheirValue) {
    CK_SESSION_HANDLE s = UserSession();
    // The helper writes a self-signed certificate with subject CN=Holder under the fixture's file
    // directory and returns its DER.
    Bytes der = test::selfSignedEcCertificate(files.path() / "holder.der", "/CN=Holder");
    ASSERT_FALSE(der.empty());
    CK_OBJECT_HANDLE cert = CreateCertificate(s, "c", der);
    // With no type given, the certificate is X.509 and not private, and its value is kept byte for
    // byte.
    EXPECT_EQ(Attribute(s, cert, CKA_CERTIFICATE_TYPE), UlongBytes(CKC_X_509));
    EXPECT_EQ(Attribute(s, cert, CKA_PRIVATE), Bytes{CK_FALSE});
    EXPECT_EQ(Attribute(s, cert, CKA_VALUE), der);
    Bytes subject = Attribute(s, cert, CKA_SUBJECT);
    // Subject and issuer are derived from the value. A self-signed certificate gives the same
    // bytes for both.
    EXPECT_EQ(subject, Attribute(s, cert, CKA_ISSUER)) << "self-signed";
    std::string text(subject.begin(), subject.end());
    EXPECT_NE(text.find("Holder"), std::string::npos);
    EXPECT_FALSE(Attribute(s, cert, CKA_SERIAL_NUMBER).empty());
    // A value that does not decode is kept as it is, without derived names.
    CK_OBJECT_HANDLE junk = CreateCertificate(s, "j", Bytes(9000, 0xAB));
    EXPECT_EQ(Attribute(s, junk, CKA_VALUE), Bytes(9000, 0xAB));
    EXPECT_TRUE(Attribute(s, junk, CKA_SUBJECT).empty());
}

using certdesk::test::PrintTo;

// One row of the creation table: a name identifying the case, the template, and the code
// C_CreateObject must return.
struct CreateCase {
    const char* name;
    std::vector<CK_ATTRIBUTE> attributes;
    CK_RV expected;
};

// The templates in the table point into these objects, so they need static storage that outlives
// every test parameter.
CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
CK_OBJECT_CLASS dataClass = CKO_DATA;
CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
CK_CERTIFICATE_TYPE attributeCertificate = CKC_X_509_ATTR_CERT;
CK_BBOOL trueValue = CK_TRUE;
CK_ULONG wideBool = 1;
// Only the first byte of each array is set; the rest are zero.
unsigned char bytes32[32] = {1};
unsigned char bytes128[128] = {2};
unsigned char someBytes[5] = {3};

class CreateObjectTest : public TokenTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateObjectTest, ChecksTheTemplate) {
    CK_SESSION_HANDLE s = UserSession();
    std::vector<CK_ATTRIBUTE> attributes = GetParam().attributes;
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(gost->C_CreateObject(s, attributes.data(), attributes.size(), &object),
              GetParam().expected);
    // Exactly one object exists after a successful creation and none after a refused one, so a
    // failed C_CreateObject leaves nothing behind.
    EXPECT_EQ(Find(s, {}).size(), GetParam().expected == CKR_OK ? 1u : 0u);
}

// Public keys of 32 or 128 bytes and data objects are accepted, with or without CKA_TOKEN. A
// missing class or certificate value makes the template incomplete. Attribute certificates and
// secret keys are refused as bad values, and so is a boolean that is not one byte. An attribute
// the class lacks is an invalid type. A length without a pointer is a bad argument. CKA_LOCAL is
// read-only to callers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateObjectTest,
    ::testing::Values(
        CreateCase{"PublicKey32Bytes",
                   {{CKA_CLASS, &publicKeyClass, sizeof publicKeyClass},
                    {CKA_TOKEN, &trueValue, 1},
                    {CKA_VALUE, bytes32, sizeof bytes32}},
                   CKR_OK},
        CreateCase{"PublicKey128Bytes",
                   {{CKA_CLASS, &publicKeyClass, sizeof publicKeyClass},
                    {CKA_VALUE, bytes128, sizeof bytes128}},
                   CKR_OK},
        CreateCase{
            "Data",
            {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_VALUE, someBytes, sizeof someBytes}},
            CKR_OK},
        CreateCase{"NoClass", {{CKA_VALUE, someBytes, sizeof someBytes}}, CKR_TEMPLATE_INCOMPLETE},
        CreateCase{"CertificateWithoutValue",
                   {{CKA_CLASS, &certificateClass, sizeof certificateClass}},
                   CKR_TEMPLATE_INCOMPLETE},
        CreateCase{"AttributeCertificate",
                   {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                    {CKA_CERTIFICATE_TYPE, &attributeCertificate, sizeof attributeCertificate},
                    {CKA_VALUE, someBytes, sizeof someBytes}},
                   CKR_ATTRIBUTE_VALUE_INVALID},
        CreateCase{"SecretKey",
                   {{CKA_CLASS, &secretClass, sizeof secretClass}},
                   CKR_ATTRIBUTE_VALUE_INVALID},
        CreateCase{
            "AttributeTheClassLacks",
            {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_MODULUS, someBytes, sizeof someBytes}},
            CKR_ATTRIBUTE_TYPE_INVALID},
        CreateCase{
            "BooleanOfWrongSize",
            {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &wideBool, sizeof wideBool}},
            CKR_ATTRIBUTE_VALUE_INVALID},
        CreateCase{"ValueWithoutPointer",
                   {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_VALUE, nullptr, 4}},
                   CKR_ARGUMENTS_BAD},
        CreateCase{
            "TokenSetsLocal",
            {{CKA_CLASS, &publicKeyClass, sizeof publicKeyClass}, {CKA_LOCAL, &trueValue, 1}},
            CKR_ATTRIBUTE_READ_ONLY}),
    test::CaseName());

TEST_F(ObjectTest, TokenObjectsNeedAReadWriteSession) {
    InitToken();
    CK_SESSION_HANDLE ro = Open(nullptr, false);
    CK_OBJECT_CLASS c = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &c, sizeof c}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE object;
    // A read-only session cannot create token objects.
    EXPECT_EQ(gost->C_CreateObject(ro, t, 2, &object), CKR_SESSION_READ_ONLY);
    CK_ATTRIBUTE privateData[] = {{CKA_CLASS, &c, sizeof c}, {CKA_PRIVATE, &yes, 1}};
    // A private object needs a login even when it is only a session object.
    EXPECT_EQ(gost->C_CreateObject(ro, privateData, 2, &object), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ObjectTest, FindMatchesBytesExactlyInCreationOrder) {
    CK_SESSION_HANDLE s = UserSession();
    std::vector<CK_OBJECT_HANDLE> made;
    // Two certificates share the label "alpha", and "alphabet" only starts with it.
    for (const char* label : {"alpha", "alphabet", "alpha", "beta"}) {
        made.push_back(CreateCertificate(s, label, test::toBytes(label)));
    }
    std::string alpha = "alpha";
    CK_OBJECT_CLASS c = CKO_CERTIFICATE;
    // Both attributes must match, byte for byte. Results come back in creation order, and
    // "alphabet" is not matched.
    auto found = Find(s, {{CKA_LABEL, alpha.data(), alpha.size()}, {CKA_CLASS, &c, sizeof c}});
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{made[0], made[2]}));
    EXPECT_EQ(Find(s, {}), made);
    std::string none = "alph";
    // "alph" matches nothing, because matching is never by prefix.
    EXPECT_TRUE(Find(s, {{CKA_LABEL, none.data(), none.size()}}).empty());
    // Further calls go on where the last one stopped.
    ASSERT_EQ(gost->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE batch[3];
    CK_ULONG count = 0;
    // Four objects come back in batches of 3 and then 1. After that a call returns 0 and still
    // succeeds.
    ASSERT_EQ(gost->C_FindObjects(s, batch, 3, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(gost->C_FindObjects(s, batch, 3, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(batch[0], made[3]);
    ASSERT_EQ(gost->C_FindObjects(s, batch, 3, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    // A search still active blocks a new C_FindObjectsInit. Once C_FindObjectsFinal has run,
    // C_FindObjects has nothing to continue.
    EXPECT_EQ(gost->C_FindObjectsInit(s, nullptr, 0), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(gost->C_FindObjectsFinal(s), CKR_OK);
    EXPECT_EQ(gost->C_FindObjects(s, batch, 3, &count), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(ObjectTest, PrivateObjectsShowOnlyToTheUser) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    EXPECT_EQ(Find(s, {}).size(), 2u);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    // After logout, the private key no longer shows in searches.
    EXPECT_EQ(Find(s, {}), std::vector<CK_OBJECT_HANDLE>{pub});
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    // Its handle is reported as invalid rather than sensitive.
    EXPECT_EQ(gost->C_GetAttributeValue(s, priv, &label, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectTest, HundredsOfCertificatesAreAllFound) {
    CK_SESSION_HANDLE s = UserSession();
    std::vector<CK_OBJECT_HANDLE> made;
    for (int i = 0; i < 130; ++i) {
        // Each of the 130 certificates has a 700-byte value filled with its own index.
        made.push_back(CreateCertificate(s, "c" + std::to_string(i), Bytes(700, i & 0xFF)));
    }
    CK_OBJECT_CLASS c = CKO_CERTIFICATE;
    // Every one of them is found, in creation order.
    EXPECT_EQ(Find(s, {{CKA_CLASS, &c, sizeof c}}), made);
}

TEST_F(ObjectTest, LabelAndIdCanBeChangedAndOthersNot) {
    CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE cert = CreateCertificate(s, "old", test::toBytes("value"));
    std::string label = "new label", id = "new id";
    CK_ATTRIBUTE change[] = {{CKA_LABEL, label.data(), label.size()},
                             {CKA_ID, id.data(), id.size()}};
    // CKA_LABEL and CKA_ID may be changed together in one call, but CKA_VALUE is read-only.
    ASSERT_EQ(gost->C_SetAttributeValue(s, cert, change, 2), CKR_OK);
    CK_ATTRIBUTE value{CKA_VALUE, label.data(), label.size()};
    EXPECT_EQ(gost->C_SetAttributeValue(s, cert, &value, 1), CKR_ATTRIBUTE_READ_ONLY);
    // The store is read again as a new process would read it. The same handle still names the
    // certificate and shows the new label and id with the old value.
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    EXPECT_EQ(Attribute(s, cert, CKA_LABEL), test::toBytes(label));
    EXPECT_EQ(Attribute(s, cert, CKA_ID), test::toBytes(id));
    EXPECT_EQ(Attribute(s, cert, CKA_VALUE), test::toBytes("value"));
}

TEST_F(ObjectTest, DestroyedObjectsAreGone) {
    CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE a = CreateCertificate(s, "a", test::toBytes("a"));
    CK_OBJECT_HANDLE b = CreateCertificate(s, "b", test::toBytes("b"));
    ASSERT_EQ(gost->C_DestroyObject(s, a), CKR_OK);
    // A destroyed handle is invalid, so destroying it twice fails, and the other certificate
    // remains.
    EXPECT_EQ(gost->C_DestroyObject(s, a), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Find(s, {}), std::vector<CK_OBJECT_HANDLE>{b});
}

TEST_F(ObjectTest, SessionObjectsLiveAsLongAsTheirSession) {
    CK_SESSION_HANDLE s = UserSession();
    CK_SESSION_HANDLE other = Open();
    CK_OBJECT_CLASS c = CKO_DATA;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &c, sizeof c}};
    CK_OBJECT_HANDLE object;
    // A session object created in another session is visible from s while that session lives.
    ASSERT_EQ(gost->C_CreateObject(other, t, 1, &object), CKR_OK);
    EXPECT_EQ(Find(s, {}).size(), 1u);
    // Closing that session destroys the object.
    ASSERT_EQ(gost->C_CloseSession(other), CKR_OK);
    EXPECT_TRUE(Find(s, {}).empty());
    // Either no store file exists, or it holds no object line, so the session object was never
    // written to the store.
    EXPECT_FALSE(std::filesystem::exists(StoreFile()) &&
                 test::readText(StoreFile()).find("object") != std::string::npos);
}

}  // namespace
}  // namespace softtoken
