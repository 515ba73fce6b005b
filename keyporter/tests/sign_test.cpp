/*
 * Tests installing a certificate and the signing exports. IssuedCertificateTest starts from a
 * token that holds a key pair and its CA-issued certificate. SignTest runs the same checks over
 * four ways of calling getSign and getSignEx, each paired with whether the result must be
 * detached. Each result is copied out, freed through the library, parsed with readSignature and
 * verified by certtool against the test CA. The failure cases check that out parameters stay
 * untouched.
 */
#include "certdesk/gost_tools.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/request_info.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <functional>

namespace certdesk::test {
namespace {

using certdesk::test::PrintTo;

using ::testing::Contains;

// A token holding a key pair and the certificate the test CA issued for it.
class IssuedCertificateTest : public InstalledCertificateTest {
  protected:
    IssuedCertificateTest() : InstalledCertificateTest("7701234567-770101001") {}

    // The data holds a zero byte, bytes above 0x7F and a newline, so all nine bytes must survive
    // signing as binary.
    const Bytes data{'t', 'e', 's', 't', ' ', 0x00, 0xD0, 0x9F, '\n'};
};

TEST_F(IssuedCertificateTest, InstalledCertificateIsListedWithTheKeyPairsLabelAndId) {
    EXPECT_THAT(kp.certificates(), Contains(certificate));
    ModuleSession token;
    // The certificate object is found by the key pair's tag, and its CKA_ID and CKA_VALUE must
    // match the tag and the issued bytes.
    const std::vector<CK_OBJECT_HANDLE> objects = token.find(CKO_CERTIFICATE, tag);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(token.attribute(objects[0], CKA_ID), Bytes(tag.begin(), tag.end()));
    EXPECT_EQ(token.attribute(objects[0], CKA_VALUE), certificate);
}

// A second install of the same certificate is not merged, so the listing then holds it twice.
TEST_F(IssuedCertificateTest, InstallingTwiceMakesASecondObject) {
    EXPECT_EQ(kp.installCertificate(kDefaultPin, tag.c_str(), tag.c_str(), certificate.data(),
                                    certificate.size()),
              RES_OK);
    EXPECT_EQ(kp.certificates(), (std::vector<Bytes>{certificate, certificate}));
}

// call adapts one export to a common signature; detached is the form its output must take.
struct SignCase {
    const char* name;
    std::function<int(const KeyPorterLibrary&, const char* pin, const Bytes& certificate,
                      const Bytes& data, unsigned char** signature, CK_ULONG* length)>
        call;
    bool detached;
};

// getSign has no flag, and its case expects a detached signature.
int viaGetSign(const KeyPorterLibrary& kp, const char* pin, const Bytes& certificate,
               const Bytes& data, unsigned char** signature, CK_ULONG* length) {
    return kp.getSign(pin, certificate.data(), certificate.size(), data.data(), data.size(),
                      signature, length);
}

// The flag is captured by value. The cases with flags 1 and 2 show that any nonzero value gives a
// detached signature.
auto viaGetSignEx(int detached) {
    return [detached](const KeyPorterLibrary& kp, const char* pin, const Bytes& certificate,
                      const Bytes& data, unsigned char** signature, CK_ULONG* length) {
        return kp.getSignEx(pin, certificate.data(), certificate.size(), data.data(), data.size(),
                            detached, signature, length);
    };
}

class SignTest : public IssuedCertificateTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignTest, SignatureVerifiesWithTheIssuedCertificate) {
    unsigned char* signature = nullptr;
    CK_ULONG length = 0;
    // ASSERT stops the test before an unset buffer could be read.
    ASSERT_EQ(GetParam().call(kp, kDefaultPin, certificate, data, &signature, &length), RES_OK);
    // The bytes are copied before freeBuffMemory, since the buffer is released through the
    // library.
    const Bytes copy(signature, signature + length);
    kp.freeBuffMemory(signature);

    const SignatureInfo info = readSignature(copy);
    EXPECT_EQ(info.detached, GetParam().detached);
    EXPECT_EQ(info.content, GetParam().detached ? Bytes{} : data);
    const std::string content(data.begin(), data.end());
    // A detached signature verifies only when the content is passed separately; an attached one
    // gets nullopt and carries its own content.
    const CmsVerdict verified =
        certtoolVerifiesCms(copy, ca.certificateFile(), Trusted::Issuer,
                            GetParam().detached ? std::optional(content) : std::nullopt);
    EXPECT_TRUE(verified.ok) << verified.output;
}

TEST_P(SignTest, UnknownCertificateAndWrongPinLeaveTheOutParameters) {
    Bytes other = certificate;
    // Flipping the last bit gives a certificate that is not on the token.
    other.back() ^= 0x01;
    const struct {
        const char* pin;
        const Bytes& certificate;
        int expected;
    } cases[]{
        {kDefaultPin, other, RES_ERR_CERT_NOT_FOUND},
        {"0000", other, RES_ERR_LOGIN},
        {"0000", certificate, RES_ERR_LOGIN},
    };
    for (const auto& c : cases) {
        unsigned char sentinel = 0;
        unsigned char* signature = &sentinel;
        CK_ULONG length = 5;
        EXPECT_EQ(GetParam().call(kp, c.pin, c.certificate, data, &signature, &length), c.expected)
            << c.pin;
        EXPECT_EQ(signature, &sentinel);
        EXPECT_EQ(length, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, SignTest,
                         ::testing::Values(SignCase{"GetSign", viaGetSign, true},
                                           SignCase{"GetSignExAttached", viaGetSignEx(0), false},
                                           SignCase{"GetSignExDetached", viaGetSignEx(1), true},
                                           SignCase{"GetSignExTwo", viaGetSignEx(2), true}),
                         test::CaseName());

// A length of zero with a non-null pointer must still sign, and the attached content must come
// back empty.
TEST_F(IssuedCertificateTest, EmptyDataIsSigned) {
    unsigned char* signature = nullptr;
    CK_ULONG length = 0;
    ASSERT_EQ(kp.getSignEx(kDefaultPin, certificate.data(), certificate.size(), data.data(), 0, 0,
                           &signature, &length),
              RES_OK);
    const Bytes copy(signature, signature + length);
    kp.freeBuffMemory(signature);
    EXPECT_TRUE(readSignature(copy).content.empty());
}

// With a wrong PIN, none of the three exports may create a key pair or store a certificate.
TEST_F(TokenTest, WrongPinIsRefusedBeforeAnyWork) {
    std::vector<char*> subject = pointersTo(sampleSubject());
    unsigned char* request = nullptr;
    CK_ULONG length = 0;
    const Bytes junk{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(
        kp.genCertRequests("1111", "t", "t", subject.data(), subject.size(), &request, &length),
        RES_ERR_LOGIN);
    EXPECT_EQ(kp.genCertRequestsEKU("1111", "t", "t", "1.2.3", subject.data(), subject.size(),
                                    &request, &length),
              RES_ERR_LOGIN);
    EXPECT_EQ(kp.installCertificate("1111", "t", "t", junk.data(), junk.size()), RES_ERR_LOGIN);
    // request starts as nullptr, so this shows the failed calls never wrote it.
    EXPECT_EQ(request, nullptr);
    ModuleSession token;
    EXPECT_TRUE(token.find(CKO_PUBLIC_KEY).empty());
    EXPECT_TRUE(token.find(CKO_CERTIFICATE).empty());
}

}  // namespace
}  // namespace certdesk::test
