// Drives a PKCS#11 module through its function list only, so the suite holds for any module.
#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "certdesk/pkcs11_module.h"
#include "certdesk/test_support.h"
#include "softtoken_ext.h"

namespace softtoken {

namespace test = certdesk::test;
using Bytes = test::Bytes;

// PINs shared with the certdesk test support, so the util's init input and these helpers agree.
inline const std::string kSoPin = test::kTestSoPin;
inline const std::string kUserPin = test::kDefaultPin;
using test::kCryptoProA;

// A fresh store per test, cheap PIN derivation, no test facility switched on.
class TokenTest : public ::testing::Test {
  protected:
    // The module is loaded from the path given at build time, and gost exposes its function list.
    TokenTest() : gost(SOFTTOKEN_MODULE_PATH) {}

    // Every test starts with the module initialised; TearDown ignores the result of Finalize,
    // because some tests have already finalized.
    void SetUp() override { ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK); }
    void TearDown() override { gost->C_Finalize(nullptr); }

    static CK_RV InitToken(CK_FUNCTION_LIST* p, CK_SLOT_ID slot, const std::string& label,
                           const std::string& so = kSoPin, const std::string& user = kUserPin) {
        // The label is padded with spaces to 32 bytes, the size of the token label; "Test" gets 28
        // spaces.
        std::string padded = label + std::string(32 - label.size(), ' ');
        // The steps are C_InitToken, then an SO login in a read-write session, then C_InitPIN for
        // the user, and the first failing code is returned.
        CK_RV rv = p->C_InitToken(slot, test::utf8Text(so), so.size(), test::utf8Text(padded));
        if (rv != CKR_OK) {
            return rv;
        }
        CK_SESSION_HANDLE s;
        if ((rv = p->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                   &s)) != CKR_OK) {
            return rv;
        }
        rv = p->C_Login(s, CKU_SO, test::utf8Text(so), so.size());
        if (rv == CKR_OK) {
            rv = p->C_InitPIN(s, test::utf8Text(user), user.size());
        }
        // The session is closed even after a failed login or C_InitPIN, so the SO login does not
        // outlast the call.
        p->C_CloseSession(s);
        return rv;
    }
    void InitToken(const std::string& label = "Test") {
        ASSERT_EQ(InitToken(gost.get(), 0, label), CKR_OK);
    }

    // Sessions always open on slot 0; a null p means the fixture's own module, and a failed open
    // leaves an expectation failure and returns 0.
    CK_SESSION_HANDLE Open(CK_FUNCTION_LIST* p = nullptr, bool readWrite = true) {
        p = p ? p : gost.get();
        CK_SESSION_HANDLE s = 0;
        EXPECT_EQ(p->C_OpenSession(0, CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0),
                                   nullptr, nullptr, &s),
                  CKR_OK);
        return s;
    }
    // The code is returned and not asserted, so tests can expect refusals such as
    // CKR_PIN_INCORRECT.
    CK_RV Login(CK_SESSION_HANDLE s, const std::string& pin = kUserPin,
                CK_USER_TYPE user = CKU_USER) {
        return gost->C_Login(s, user, test::utf8Text(pin), pin.size());
    }
    // An initialised token and a read-write session logged in as the user.
    CK_SESSION_HANDLE UserSession() {
        InitToken();
        CK_SESSION_HANDLE s = Open();
        EXPECT_EQ(Login(s), CKR_OK);
        return s;
    }

    CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot = 0) {
        // The info starts zeroed, so a failed call returns all zeros and not garbage.
        CK_TOKEN_INFO info{};
        EXPECT_EQ(gost->C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }

    CK_OBJECT_HANDLE Create(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> attributes,
                            CK_FUNCTION_LIST* p = nullptr) {
        p = p ? p : gost.get();
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(p->C_CreateObject(s, attributes.data(), attributes.size(), &object), CKR_OK);
        return object;
    }
    CK_OBJECT_HANDLE CreateCertificate(CK_SESSION_HANDLE s, const std::string& label,
                                       const Bytes& value, CK_FUNCTION_LIST* p = nullptr) {
        CK_OBJECT_CLASS c = CKO_CERTIFICATE;
        CK_BBOOL yes = CK_TRUE;
        // The label and value are copied into locals that live until Create returns, and the label
        // is used as both CKA_LABEL and CKA_ID.
        std::string text = label;
        Bytes bytes = value;
        return Create(s,
                      {{CKA_CLASS, &c, sizeof c},
                       {CKA_TOKEN, &yes, 1},
                       {CKA_LABEL, text.data(), text.size()},
                       {CKA_ID, text.data(), text.size()},
                       {CKA_VALUE, bytes.data(), bytes.size()}},
                      p);
    }

    // The bridge's key generation: the same four attributes in both templates.
    CK_RV GenerateKeyPair(CK_SESSION_HANDLE s, const std::string& label, const std::string& id,
                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                          const Bytes& params = kCryptoProA) {
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {
            {CKA_TOKEN, &yes, 1},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
            {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(params.data()), params.size()},
            {CKA_ID, const_cast<char*>(id.data()), id.size()}};
        CK_MECHANISM m = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        // The same four-entry array is passed as both the public and the private template.
        return gost->C_GenerateKeyPair(s, &m, t, 4, t, 4, publicKey, privateKey);
    }

    struct KeyPairHandles {
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
    };
    // A key pair labelled "k" in the session; a refusal fails the test by its exception.
    KeyPairHandles NewKeyPair(CK_SESSION_HANDLE s) {
        KeyPairHandles keys;
        const CK_RV rv = GenerateKeyPair(s, "k", "k", &keys.publicKey, &keys.privateKey);
        // The helper throws because ASSERT cannot be used in a function that returns a value.
        if (rv != CKR_OK)
            throw std::runtime_error("C_GenerateKeyPair returned " + std::to_string(rv));
        return keys;
    }

    // The attribute's value; the test fails when it cannot be read.
    Bytes Attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        // The first call, with a null pValue, only learns the length; CK_UNAVAILABLE_INFORMATION
        // yields empty bytes, and otherwise a second call fills a buffer of that size.
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(gost->C_GetAttributeValue(s, object, &a, 1), CKR_OK) << "type " << type;
        if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            return {};
        }
        Bytes value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(gost->C_GetAttributeValue(s, object, &a, 1), CKR_OK);
        return value;
    }

    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> search,
                                       CK_FUNCTION_LIST* p = nullptr) {
        p = p ? p : gost.get();
        EXPECT_EQ(p->C_FindObjectsInit(s, search.data(), search.size()), CKR_OK);
        // A single C_FindObjects call with room for 1000 handles, so this helper never returns
        // more than 1000 matches.
        std::vector<CK_OBJECT_HANDLE> found(1000);
        CK_ULONG count = 0;
        EXPECT_EQ(p->C_FindObjects(s, found.data(), found.size(), &count), CKR_OK);
        found.resize(count);
        EXPECT_EQ(p->C_FindObjectsFinal(s), CKR_OK);
        return found;
    }

    // Each partition has its own directory under the store root, and "gost" is the default.
    std::filesystem::path StoreFile(const std::string& partition = "gost") const {
        return store.dir() / partition / "store";
    }

    // Members are built in declaration order, so the store and the environment settings exist
    // before gost loads the module, and the module is unloaded first when the fixture is
    // destroyed.
    test::SoftTokenStore store;
    test::TempDir files;  // the test's own files, apart from the store
    test::ScopedEnv noJournal{"SOFTTOKEN_JOURNAL", std::nullopt};
    test::ScopedEnv noFailures{"SOFTTOKEN_FAIL", std::nullopt};
    test::LoadedModule gost;
};

inline Bytes UlongBytes(CK_ULONG value) {
    // The bytes are copied in host byte order, sizeof(CK_ULONG) of them, which matches how a
    // CK_ULONG attribute is laid out in memory.
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// The PINs softtoken-util init reads for the tests' tokens, one a line.
inline const std::string kInitPins = test::initPins();

}  // namespace softtoken
