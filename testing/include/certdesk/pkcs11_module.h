// A PKCS#11 module loaded the way its clients load it, and a logged-in session on one of its
// tokens for setting up and inspecting tokens from a test.
#pragma once

#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certdesk/test_support.h"

namespace certdesk::test {

// The module through dlopen and its function list; unloaded when it goes. Throws when the
// file does not load or has no function list.
class LoadedModule {
  public:
    explicit LoadedModule(const std::filesystem::path& file);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    CK_FUNCTION_LIST* operator->() const { return functions_; }
    CK_FUNCTION_LIST* get() const { return functions_; }
    // An export beyond the function list, or nullptr when the module lacks it.
    template <class F>
    F symbol(const char* name) const {
        return reinterpret_cast<F>(rawSymbol(name));
    }

  private:
    void* rawSymbol(const char* name) const;

    void* handle_;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

// A text (a PIN, a label) as PKCS#11 takes it; PKCS#11 does not write through it.
inline CK_UTF8CHAR_PTR utf8Text(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// A read-write session logged in as the user on the token at `tokenIndex` among the slots
// with a token. It initialises the module and finalises it when it goes, so nothing else may
// use the module (KeyPorter included) while one exists. Every call that fails throws.
class ModuleSession {
  public:
    explicit ModuleSession(const std::filesystem::path& module = binDir() / "libsofttoken.so",
                           const std::string& pin = kDefaultPin, int tokenIndex = 0);
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    const LoadedModule& module() const { return module_; }
    CK_FUNCTION_LIST* functions() const { return module_.get(); }
    CK_SESSION_HANDLE handle() const { return session_; }

    // An X.509 certificate object; CKA_ID only when `id` is given.
    CK_OBJECT_HANDLE addCertificate(const Bytes& value, const std::string& label = "cert",
                                    const std::string& id = {});
    CK_OBJECT_HANDLE addPublicKey(const Bytes& value, const std::string& label = "key");
    // A key pair made as KeyPorter asks for one: token, label, parameters and id in both
    // templates, nothing more. Returns the public and the private key.
    std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> generateKeyPair(
        const std::string& label, const std::string& id, const Bytes& params = kCryptoProA);
    // Handles of the objects of a class, optionally only those with a label.
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS objectClass,
                                       const std::optional<std::string>& label = std::nullopt);
    Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    void destroy(CK_OBJECT_HANDLE object);

    // Throws naming the call when rv is not CKR_OK.
    static void check(CK_RV rv, const char* what);

  private:
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> attributes, const char* what);

    LoadedModule module_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

}  // namespace certdesk::test
