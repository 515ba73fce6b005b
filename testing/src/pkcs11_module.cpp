/*
 * Loads a PKCS#11 module with dlopen and drives it through its function list to give tests a
 * logged-in read-write session. LoadedModule owns the library handle and the function list;
 * ModuleSession owns one LoadedModule and brackets the session with C_Initialize and C_Finalize,
 * so its lifetime is the module's initialised lifetime. Object helpers build attribute templates
 * that point at the caller's locals and arguments, which stay alive through the single call that
 * reads them. Every PKCS#11 result goes through check, which turns any code other than CKR_OK into
 * an exception.
 */
#include "certdesk/pkcs11_module.h"

#include <dlfcn.h>

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace certdesk::test {

namespace fs = std::filesystem;

LoadedModule::LoadedModule(const fs::path& file)
    : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
    }
    auto getFunctionList = symbol<CK_C_GetFunctionList>("C_GetFunctionList");
    // The destructor does not run when the constructor throws, so the handle is closed here before
    // throwing.
    if (getFunctionList == nullptr || getFunctionList(&functions_) != CKR_OK) {
        dlclose(handle_);
        throw std::runtime_error("no function list in " + file.string());
    }
}

LoadedModule::~LoadedModule() {
    dlclose(handle_);
}

void* LoadedModule::rawSymbol(const char* name) const {
    return dlsym(handle_, name);
}

ModuleSession::ModuleSession(const fs::path& module, const std::string& pin, int tokenIndex)
    : module_(module) {
    // Initialisation comes first; if any later step throws, the catch finalises the module before
    // the exception leaves, and module_ then unloads it.
    check(functions()->C_Initialize(nullptr), "C_Initialize");
    try {
        // Room for eight slots; with more, C_GetSlotList reports CKR_BUFFER_TOO_SMALL and check
        // throws. CK_TRUE lists only slots holding a token, which is what tokenIndex counts.
        CK_SLOT_ID slots[8];
        CK_ULONG count = std::size(slots);
        check(functions()->C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList");
        // tokenIndex must lie in 0..count-1; with two tokens, for example, index 2 throws.
        if (tokenIndex < 0 || count <= static_cast<CK_ULONG>(tokenIndex)) {
            throw std::runtime_error("no token at index " + std::to_string(tokenIndex));
        }
        check(functions()->C_OpenSession(slots[tokenIndex], CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                         nullptr, nullptr, &session_),
              "C_OpenSession");
        // The PIN length is passed explicitly, since PKCS#11 texts are not NUL-terminated.
        check(functions()->C_Login(session_, CKU_USER, utf8Text(pin), pin.size()), "C_Login");
    } catch (...) {
        functions()->C_Finalize(nullptr);
        throw;
    }
}

ModuleSession::~ModuleSession() {
    // Return codes are ignored so the destructor cannot throw; logout and close come before
    // finalisation, after which module_ unloads the library.
    functions()->C_Logout(session_);
    functions()->C_CloseSession(session_);
    functions()->C_Finalize(nullptr);
}

void ModuleSession::check(CK_RV rv, const char* what) {
    if (rv != CKR_OK) {
        std::ostringstream message;
        // The code is printed in hex, the way PKCS#11 defines its codes; a wrong PIN reads
        // "C_Login failed: 0xa0".
        message << what << " failed: 0x" << std::hex << rv;
        throw std::runtime_error(message.str());
    }
}

CK_OBJECT_HANDLE ModuleSession::create(std::vector<CK_ATTRIBUTE> attributes, const char* what) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // The template is read only during this call, so pointers into the caller's locals are enough.
    check(functions()->C_CreateObject(session_, attributes.data(), attributes.size(), &object),
          what);
    return object;
}

CK_OBJECT_HANDLE ModuleSession::addCertificate(const Bytes& value, const std::string& label,
                                               const std::string& id) {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> attributes{
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()},
    };
    // An empty id adds no CKA_ID at all, rather than an empty one.
    if (!id.empty()) {
        attributes.push_back({CKA_ID, const_cast<char*>(id.data()), id.size()});
    }
    return create(std::move(attributes), "C_CreateObject (certificate)");
}

CK_OBJECT_HANDLE ModuleSession::addPublicKey(const Bytes& value, const std::string& label) {
    CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_GOSTR3410;
    CK_BBOOL yes = CK_TRUE;
    return create({{CKA_CLASS, &objectClass, sizeof objectClass},
                   {CKA_KEY_TYPE, &type, sizeof type},
                   {CKA_TOKEN, &yes, sizeof yes},
                   {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                   {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()}},
                  "C_CreateObject (public key)");
}

std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> ModuleSession::generateKeyPair(
    const std::string& label, const std::string& id, const Bytes& params) {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(params.data()), params.size()},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    // Both templates carry the same four attributes; with an empty id both get a zero-length
    // CKA_ID.
    CK_ATTRIBUTE privateTemplate[std::size(publicTemplate)];
    std::copy(std::begin(publicTemplate), std::end(publicTemplate), privateTemplate);
    // GOST R 34.10 key pair generation takes no mechanism parameter.
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    check(functions()->C_GenerateKeyPair(session_, &mechanism, publicTemplate,
                                         std::size(publicTemplate), privateTemplate,
                                         std::size(privateTemplate), &publicKey, &privateKey),
          "C_GenerateKeyPair");
    return {publicKey, privateKey};
}

std::vector<CK_OBJECT_HANDLE> ModuleSession::find(CK_OBJECT_CLASS objectClass,
                                                  const std::optional<std::string>& label) {
    std::vector<CK_ATTRIBUTE> search{{CKA_CLASS, &objectClass, sizeof objectClass}};
    if (label) {
        search.push_back({CKA_LABEL, const_cast<char*>(label->data()), label->size()});
    }
    check(functions()->C_FindObjectsInit(session_, search.data(), search.size()),
          "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG count = 0;
    // Reads in batches of 64 until a batch comes back short: 130 objects take three calls (64, 64,
    // 2), and exactly 64 take a second call that returns none.
    do {
        const CK_RV rv = functions()->C_FindObjects(session_, batch, std::size(batch), &count);
        // The search is closed before throwing so the session is not left with an active find
        // operation.
        if (rv != CKR_OK) {
            functions()->C_FindObjectsFinal(session_);
            check(rv, "C_FindObjects");
        }
        found.insert(found.end(), batch, batch + count);
    } while (count == std::size(batch));
    check(functions()->C_FindObjectsFinal(session_), "C_FindObjectsFinal");
    return found;
}

Bytes ModuleSession::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // The first call, with no buffer, learns the length and the second fills a buffer of that
    // size; an attribute the object lacks or will not reveal makes the first call fail, which
    // throws.
    CK_ATTRIBUTE query{type, nullptr, 0};
    check(functions()->C_GetAttributeValue(session_, object, &query, 1), "C_GetAttributeValue");
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    check(functions()->C_GetAttributeValue(session_, object, &query, 1), "C_GetAttributeValue");
    return value;
}

void ModuleSession::destroy(CK_OBJECT_HANDLE object) {
    check(functions()->C_DestroyObject(session_, object), "C_DestroyObject");
}

}  // namespace certdesk::test
