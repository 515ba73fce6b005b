// A fresh software token with the default PIN and KeyPorter bound by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "certdesk/keyporter_library.h"
#include "certdesk/test_support.h"

namespace certdesk::test {

class TokenTest : public ::testing::Test {
  public:
    TokenTest() { store.initToken(); }

    // A new key pair and its request through GenCertRequests (or GenCertRequestsEKU when
    // ekuList is given); fails the test unless the call succeeds.
    Bytes makeRequest(const std::string& tag, const char* ekuList = nullptr) {
        std::vector<char*> subject = pointersTo(sampleSubject());
        unsigned char* request = nullptr;
        CK_ULONG length = 0;
        const int code =
            ekuList == nullptr
                ? kp.genCertRequests(kDefaultPin, tag.c_str(), tag.c_str(), subject.data(),
                                     subject.size(), &request, &length)
                : kp.genCertRequestsEKU(kDefaultPin, tag.c_str(), tag.c_str(), ekuList,
                                        subject.data(), subject.size(), &request, &length);
        EXPECT_EQ(code, RES_OK);
        if (code != RES_OK) {
            return {};
        }
        Bytes copy(request, request + length);
        kp.freeBuffMemory(request);
        return copy;
    }

    SoftTokenStore store;
    KeyPorterLibrary kp;
};

// A token holding a key pair made under the tag and the test CA's certificate for it, installed
// through InstallCertificate.
class InstalledCertificateTest : public TokenTest {
  public:
    explicit InstalledCertificateTest(std::string tagOfTheKey) : tag(std::move(tagOfTheKey)) {
        certificate = ca.issue(makeRequest(tag));
        EXPECT_EQ(kp.installCertificate(kDefaultPin, tag.c_str(), tag.c_str(), certificate.data(),
                                        certificate.size()),
                  RES_OK);
    }

    const std::string tag;
    TestCa ca;
    Bytes certificate;
};

}  // namespace certdesk::test
