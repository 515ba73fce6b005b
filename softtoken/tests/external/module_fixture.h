// The module loaded as a client loads it, a token initialised by softtoken-util in a store of
// the test's own, and the tools nobody here wrote.
#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <sstream>
#include <string>
#include <vector>

#include "certdesk/gost_tools.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/test_support.h"
#include "softtoken_ext.h"

namespace external {

namespace test = certdesk::test;
using Bytes = test::Bytes;

inline const std::string kPin = "11112222";
inline const std::string kModule = SOFTTOKEN_MODULE;

// What a tool that loads the module of a sanitized build needs in its environment: the
// sanitizer runtime preloaded. Empty in the other builds.
inline std::vector<std::string> ModuleToolEnvironment() {
    std::vector<std::string> entries;
    std::istringstream words(EXTERNAL_TOOL_ENV);
    for (std::string entry; words >> entry;) {
        entries.push_back(entry);
    }
    return entries;
}

// Each test has a store of its own with one initialised token.
class TokenTest : public ::testing::Test {
  protected:
    void SetUp() override { store_.initToken("External", kPin); }

    test::CommandResult Pkcs11Tool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", kModule});
        return test::runCommand(arguments, ModuleToolEnvironment());
    }
    // A file of the test's own.
    std::string File(const std::string& name) const { return (dir_.path() / name).string(); }

    test::SoftTokenStore store_;
    test::TempDir dir_;
};

// A logged-in session on the module, with the module's three extensions.
class ExtendedSession : public test::ModuleSession {
  public:
    ExtendedSession() : test::ModuleSession(kModule, kPin) {}

    const decltype(&::createCSR) createCsr = module().symbol<decltype(&::createCSR)>("createCSR");
    const decltype(&::pkcs7Sign) pkcs7Sign = module().symbol<decltype(&::pkcs7Sign)>("pkcs7Sign");
    const decltype(&::freeBuffer) freeBuffer =
        module().symbol<decltype(&::freeBuffer)>("freeBuffer");
};

// A buffer of createCSR or pkcs7Sign, released with freeBuffer.
class ModuleBuffer {
  public:
    explicit ModuleBuffer(const ExtendedSession& module) : module_(module) {}
    ~ModuleBuffer() { module_.freeBuffer(data); }
    ModuleBuffer(const ModuleBuffer&) = delete;
    ModuleBuffer& operator=(const ModuleBuffer&) = delete;
    std::string Text() const { return std::string(reinterpret_cast<char*>(data), length); }
    Bytes Value() const { return Bytes(data, data + length); }

    CK_BYTE_PTR data = nullptr;
    CK_ULONG length = 0;

  private:
    const ExtendedSession& module_;
};

}  // namespace external
