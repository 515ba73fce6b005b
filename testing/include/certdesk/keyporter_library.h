// KeyPorter loaded with dlopen and its ten exports looked up by name, the way the program
// binds it.
#pragma once

#include <KeyPorter.h>

#include <filesystem>
#include <string>
#include <vector>

#include "certdesk/test_support.h"

namespace certdesk::test {

// A subject as the program hands it to KeyPorter and KeyPorter to createCSR: type and UTF-8
// value alternating, the types as short names or dotted numbers.
const std::vector<std::string>& sampleSubject();
// Pointers to the strings, as KeyPorter and createCSR take a subject or extensions (neither
// writes through them); valid while the strings are.
std::vector<char*> pointersTo(const std::vector<std::string>& strings);

class KeyPorterLibrary {
  public:
    explicit KeyPorterLibrary(const std::filesystem::path& file = binDir() / "libKeyPorter.so");
    ~KeyPorterLibrary();
    KeyPorterLibrary(const KeyPorterLibrary&) = delete;
    KeyPorterLibrary& operator=(const KeyPorterLibrary&) = delete;

    GenCertRequestsFn genCertRequests;
    GenCertRequestsEKUFn genCertRequestsEKU;
    InstallCertificateFn installCertificate;
    GetTokenCertificatesFn getTokenCertificates;
    GetTokenCertificatesFn getTokenCertificatesPKI;
    GetTokenPublicKeysFn getTokenPublicKeys;
    FreeTokenCertificatesFn freeTokenCertificates;
    GetSignFn getSign;
    GetSignExFn getSignEx;
    FreeBuffMemoryFn freeBuffMemory;

    // Copies of a listing's certificates (the list itself is released).
    std::vector<Bytes> certificates(bool pki = false) const;
    // Copies of the public key records.
    std::vector<Bytes> publicKeys() const;

  private:
    void* handle_;
};

}  // namespace certdesk::test
