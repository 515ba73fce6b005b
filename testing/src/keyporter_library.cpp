/*
 * Binds the KeyPorter shared library for tests the way the program does: dlopen, then a dlsym
 * lookup of each export into a public function pointer. Construction throws if the library or any
 * of the ten exports is missing, so a constructed object has every pointer set. The two listing
 * helpers call KeyPorter and copy what it returns into owned byte vectors; certificates also hands
 * the list back to KeyPorter's own release function. sampleSubject and pointersTo build the
 * alternating type/value subject in the char* form those exports take.
 */
#include "certdesk/keyporter_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace certdesk::test {

namespace fs = std::filesystem;

namespace {

// Looks up one export and casts it to its function type; a missing name throws rather than
// yielding a null pointer that would crash on first call.
template <typename Fn>
Fn symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("KeyPorter does not export ") + name);
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

const std::vector<std::string>& sampleSubject() {
    // Built once on first call and kept for the program's life, so pointers taken with pointersTo
    // stay valid; ten type/value pairs, mixing short names and dotted numbers.
    static const std::vector<std::string> subject = {"CN",
                                                     "ООО «Ромашка»",
                                                     "2.5.4.4",
                                                     "Иванов",
                                                     "2.5.4.42",
                                                     "Иван Петрович",
                                                     "C",
                                                     "RU",
                                                     "ST",
                                                     "77 г. Москва",
                                                     "L",
                                                     "Москва",
                                                     "O",
                                                     "ООО «Ромашка»",
                                                     "2.5.4.12",
                                                     "Генеральный директор",
                                                     "1.2.643.100.1",
                                                     "1027700132195",
                                                     "1.2.643.3.131.1.1",
                                                     "007701234567"};
    return subject;
}

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        // The exports take char* though they do not write through it; each pointer dies when its
        // string is changed or destroyed.
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    return pointers;
}

KeyPorterLibrary::KeyPorterLibrary(const fs::path& file)
    : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("cannot load KeyPorter: ") + dlerror());
    }
    genCertRequests = symbol<GenCertRequestsFn>(handle_, "GenCertRequests");
    genCertRequestsEKU = symbol<GenCertRequestsEKUFn>(handle_, "GenCertRequestsEKU");
    installCertificate = symbol<InstallCertificateFn>(handle_, "InstallCertificate");
    getTokenCertificates = symbol<GetTokenCertificatesFn>(handle_, "GetTokenCertificates");
    getTokenCertificatesPKI = symbol<GetTokenCertificatesFn>(handle_, "GetTokenCertificatesPKI");
    getTokenPublicKeys = symbol<GetTokenPublicKeysFn>(handle_, "GetTokenPublicKeys");
    freeTokenCertificates = symbol<FreeTokenCertificatesFn>(handle_, "FreeTokenCertificates");
    getSign = symbol<GetSignFn>(handle_, "GetSign");
    getSignEx = symbol<GetSignExFn>(handle_, "GetSignEx");
    freeBuffMemory = symbol<FreeBuffMemoryFn>(handle_, "FreeBuffMemory");
}

KeyPorterLibrary::~KeyPorterLibrary() {
    dlclose(handle_);
}

std::vector<Bytes> KeyPorterLibrary::certificates(bool pki) const {
    CK_ULONG count = 0;
    // Both partitions use the same call shape; count is set by the call and sizes the returned
    // array.
    TokenCertificate* list = (pki ? getTokenCertificatesPKI : getTokenCertificates)(&count);
    std::vector<Bytes> copies;
    for (CK_ULONG i = 0; i < count; ++i) {
        copies.emplace_back(list[i].data, list[i].data + list[i].length);
    }
    // Released after copying, even for an empty list, so the returned vectors do not depend on
    // KeyPorter's memory.
    freeTokenCertificates(list, count);
    return copies;
}

std::vector<Bytes> KeyPorterLibrary::publicKeys() const {
    unsigned char* keys = nullptr;
    // The keys come back as one buffer of count records of TOKEN_PUBLIC_KEY_SIZE bytes each,
    // record i starting at i times that size; a zero or negative count gives an empty result.
    const int count = getTokenPublicKeys(&keys);
    std::vector<Bytes> copies;
    for (int i = 0; i < count; ++i) {
        copies.emplace_back(keys + i * TOKEN_PUBLIC_KEY_SIZE,
                            keys + (i + 1) * TOKEN_PUBLIC_KEY_SIZE);
    }
    return copies;
}

}  // namespace certdesk::test
