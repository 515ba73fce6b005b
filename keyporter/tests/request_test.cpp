/*
 * Tests the KeyPorter request exports against the software token. Each request is parsed with
 * readRequest and compared with the expected subject and extensions, and certtool reads the same
 * bytes as an independent check. Other tests open a ModuleSession on the token afterwards to see
 * which key objects the calls left behind, including when building the request fails. The
 * TokenTest fixture supplies kp and makeRequest.
 */
#include "certdesk/pkcs11_module.h"
#include "certdesk/request_info.h"
#include "fixtures.h"

#include <gmock/gmock.h>

namespace certdesk::test {
namespace {

using certdesk::test::PrintTo;

using ::testing::ElementsAreArray;

// Extended key usages a request carries when no list is given, in the order readRequest reports
// them; the "Empty" case below expects the same list.
const std::vector<std::string> kBuiltInUsage{
    "1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6", "1.2.643.5.1.28.2",
    "1.2.643.5.1.28.3",  "1.2.643.5.1.28.4",  "1.2.643.3.6.0.15", "1.2.643.3.6.78.4.5"};

// sampleSubject alternates attribute type and value, so the strings are paired two at a time and
// each known short name is swapped for its OID.
std::vector<std::pair<std::string, std::string>> expectedSubject() {
    // Short names come back as the OIDs they stand for.
    const std::map<std::string, std::string> oids{{"CN", "2.5.4.3"}, {"C", "2.5.4.6"},
                                                  {"ST", "2.5.4.8"}, {"L", "2.5.4.7"},
                                                  {"O", "2.5.4.10"}, {"OU", "2.5.4.11"}};
    const std::vector<std::string>& strings = sampleSubject();
    std::vector<std::pair<std::string, std::string>> subject;
    // The i + 1 bound drops a trailing type that has no value: with five strings, pairs start at 0
    // and 2 only.
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
        auto known = oids.find(strings[i]);
        // Types missing from the map are kept exactly as written.
        subject.emplace_back(known == oids.end() ? strings[i] : known->second, strings[i + 1]);
    }
    return subject;
}

TEST_F(TokenTest, RequestCarriesSubjectBytesAndFourExtensions) {
    const Bytes request = makeRequest("7701234567-770101001");
    const RequestInfo info = readRequest(request);

    EXPECT_THAT(info.subject, ElementsAreArray(expectedSubject()));
    // This is ASSERT, not EXPECT, so a wrong count stops here; extensions.at below still throws,
    // failing the test, if an expected OID is absent.
    ASSERT_EQ(info.extensions.size(), 4u);
    // digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment
    EXPECT_EQ(hex(info.extensions.at("2.5.29.15")), "030204f0");
    EXPECT_THAT(info.extendedKeyUsage, ElementsAreArray(kBuiltInUsage));
    // The raw extension bytes are compared as hex, so any change in string type or encoding shows
    // up.
    EXPECT_EQ(hex(info.extensions.at("1.2.643.100.111")),
              "0c59d0a1d09ad097d09820c2abd09ad180d0b8d0bfd182d0bed182d0bed0bad0b5d0bdc2bb20d0b2"
              "20d181d0bed181d182d0b0d0b2d0b520d0b8d0b7d0b4d0b5d0bbd0b8d18f20c2ab4a61436172746120"
              "d093d09ed0a1d0a2c2bb");
    EXPECT_EQ(hex(info.extensions.at("2.5.29.32")), "3014300806062a8503647101300806062a8503647102");

    // An independent reader sees the same request.
    TempDir dir;
    // certtool reads the request from a file, so it is written into a temporary directory first.
    writeBytes(dir.path() / "request.req", request);
    const CommandResult shown =
        runCommand({"certtool", "--crq-info", "--infile", (dir.path() / "request.req").string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    // Each phrase is searched for on its own, in any order. The missing phrase and the full output
    // are printed with the failure.
    for (const char* expected :
         {"Self signature: verified", "Digital signature.", "Key encipherment.",
          "Data encipherment.", "Non repudiation.", "Email protection.", "TLS WWW Client.",
          "1.2.643.3.6.78.4.5", "Subject Signing Tool",
          "СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»", "1.2.643.100.113.1",
          "1.2.643.100.113.2", "surName=Иванов", "title=Генеральный директор"}) {
        EXPECT_NE(shown.output.find(expected), std::string::npos) << expected << "\n"
                                                                  << shown.output;
    }
}

// ekuList is the comma-separated list passed to makeRequest; expectedUsage is what readRequest
// must report for it.
struct EkuCase {
    const char* name;
    const char* ekuList;
    std::vector<std::string> expectedUsage;
};

class ExtendedKeyUsageTest : public TokenTest, public ::testing::WithParamInterface<EkuCase> {};

TEST_P(ExtendedKeyUsageTest, ListReplacesOnlyTheExtendedKeyUsage) {
    // A request made without a list is the baseline that every non-EKU extension is compared
    // against.
    const RequestInfo plain = readRequest(makeRequest("tag"));
    const RequestInfo withList = readRequest(makeRequest("tag", GetParam().ekuList));

    EXPECT_THAT(withList.extendedKeyUsage, ElementsAreArray(GetParam().expectedUsage));
    // The map is taken by value, so erasing the extended key usage entry leaves both originals
    // intact.
    auto others = [](std::map<std::string, Bytes> extensions) {
        extensions.erase("2.5.29.37");
        return extensions;
    };
    EXPECT_EQ(others(withList.extensions), others(plain.extensions));
    // The count stays at four, so the list replaces the built-in extension and is never added
    // beside it.
    EXPECT_EQ(withList.extensions.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ExtendedKeyUsageTest,
    ::testing::Values(EkuCase{"Empty", "", kBuiltInUsage},
                      EkuCase{"Given",
                              "1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.100.114.36",
                              {"1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6", "1.2.643.100.114.36"}}),
    test::CaseName());

// Two calls with one tag must add a second pair, not replace the first. Every key gets the tag's
// bytes as both label and ID.
TEST_F(TokenTest, EachCallAddsAKeyPairWithLabelAndId) {
    const std::string tag = "7701234567-770101001";
    makeRequest(tag);
    makeRequest(tag);

    // ModuleSession opens the token directly, so the check does not depend on KeyPorter's own
    // listing.
    ModuleSession token;
    for (CK_OBJECT_CLASS objectClass : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        const std::vector<CK_OBJECT_HANDLE> keys = token.find(objectClass);
        ASSERT_EQ(keys.size(), 2u) << "class " << objectClass;
        for (CK_OBJECT_HANDLE key : keys) {
            EXPECT_EQ(token.attribute(key, CKA_LABEL), Bytes(tag.begin(), tag.end()));
            EXPECT_EQ(token.attribute(key, CKA_ID), Bytes(tag.begin(), tag.end()));
            EXPECT_EQ(hex(token.attribute(key, CKA_GOSTR3410_PARAMS)), "06072a850302022301");
        }
    }
}

// An empty tag still yields the attributes, with zero-length values.
TEST_F(TokenTest, EmptyLabelAndIdAreStoredEmpty) {
    makeRequest("");
    ModuleSession token;
    const std::vector<CK_OBJECT_HANDLE> keys = token.find(CKO_PUBLIC_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(token.attribute(keys[0], CKA_LABEL).empty());
    EXPECT_TRUE(token.attribute(keys[0], CKA_ID).empty());
}

TEST_F(TokenTest, FailingRequestKeepsTheKeyPairAndTheOutParameters) {
    // SOFTTOKEN_FAIL makes the token's createCSR fail. Key generation, which comes before it,
    // still succeeds.
    ScopedEnv fail("SOFTTOKEN_FAIL", "gost:createCSR=0x5");
    std::vector<char*> subject = pointersTo(sampleSubject());
    // The sentinel pointer and the length 77 reveal any write to the out parameters on failure.
    unsigned char sentinel = 0;
    unsigned char* request = &sentinel;
    CK_ULONG length = 77;
    EXPECT_EQ(kp.genCertRequests(kDefaultPin, "tag", "tag", subject.data(), subject.size(),
                                 &request, &length),
              RES_ERR_CREATE_REQUEST);
    EXPECT_EQ(request, &sentinel);
    EXPECT_EQ(length, 77u);

    ModuleSession token;
    // The key pair made before the failing step stays on the token under the tag.
    EXPECT_EQ(token.find(CKO_PUBLIC_KEY, "tag").size(), 1u);
    EXPECT_EQ(token.find(CKO_PRIVATE_KEY, "tag").size(), 1u);
}

TEST_F(TokenTest, PublicKeyListingReturnsTheRequestsKey) {
    const RequestInfo info = readRequest(makeRequest("tag"));
    // The public key is 64 bytes, and the listing holds exactly that one key.
    ASSERT_EQ(info.publicKey.size(), 64u);
    EXPECT_THAT(kp.publicKeys(), ElementsAreArray({info.publicKey}));
}

}  // namespace
}  // namespace certdesk::test
