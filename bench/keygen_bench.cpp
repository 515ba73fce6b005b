// Key generation on a software token that already holds 1, 100 or 500 key pairs under the same
// label and ID, the tag of one subscriber: the whole call a person's key generation makes
// (KeyPorter's GenCertRequests: initialise, log in, key pair, request, finalise) and, inside
// it, the token's two steps alone (the key pair, then its request from createCSR).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <KeyPorter.h>

#include "softtoken_ext.h"

namespace {

namespace fs = std::filesystem;

const std::string kPin = "5829301746";
const std::string kTag = "007707083893-773601001";
const unsigned char kCryptoProA[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};

void Check(CK_RV rv, const char* what) {
    if (rv != CKR_OK) {
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rv));
    }
}

CK_UTF8CHAR_PTR Text(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// A token in a store of its own holding `pairs` key pairs under one tag, logged in. Its PINs
// take the default PBKDF2 cost, as a person's token has, or a cheap one.
class Token {
  public:
    Token(int pairs, bool defaultPinCost) {
        char pattern[] = "/tmp/softtoken-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        dir_ = pattern;
        setenv("SOFTTOKEN_DIR", dir_.c_str(), 1);
        if (defaultPinCost) {
            unsetenv("SOFTTOKEN_KDF_ITERATIONS");
        } else {
            setenv("SOFTTOKEN_KDF_ITERATIONS", "1000", 1);
        }
        library_ = dlopen(SOFTTOKEN_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            throw std::runtime_error(dlerror());
        }
        auto list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
        createCsr_ = reinterpret_cast<decltype(&::createCSR)>(dlsym(library_, "createCSR"));
        freeBuffer_ = reinterpret_cast<decltype(&::freeBuffer)>(dlsym(library_, "freeBuffer"));
        Check(list(&p_), "C_GetFunctionList");
        Check(p_->C_Initialize(nullptr), "C_Initialize");
        const std::string so = "87654321";
        std::string label = "Bench" + std::string(27, ' ');
        Check(p_->C_InitToken(0, Text(so), so.size(), Text(label)), "C_InitToken");
        Check(p_->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s_),
              "C_OpenSession");
        Check(p_->C_Login(s_, CKU_SO, Text(so), so.size()), "C_Login");
        Check(p_->C_InitPIN(s_, Text(kPin), kPin.size()), "C_InitPIN");
        Check(p_->C_Logout(s_), "C_Logout");
        Check(p_->C_Login(s_, CKU_USER, Text(kPin), kPin.size()), "C_Login");
        for (int i = 0; i < pairs; ++i) {
            CK_OBJECT_HANDLE pub, priv;
            Generate(&pub, &priv);
        }
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() {
        if (open_) {
            p_->C_Finalize(nullptr);
        }
        dlclose(library_);
        fs::remove_all(dir_);
    }

    void Generate(CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv) {
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {
            {CKA_TOKEN, &yes, 1},
            {CKA_LABEL, const_cast<char*>(kTag.data()), kTag.size()},
            {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(kCryptoProA), sizeof kCryptoProA},
            {CKA_ID, const_cast<char*>(kTag.data()), kTag.size()}};
        CK_MECHANISM m = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        Check(p_->C_GenerateKeyPair(s_, &m, t, 4, t, 4, pub, priv), "C_GenerateKeyPair");
    }

    void Request(CK_OBJECT_HANDLE pub) {
        char cn[] = "CN", value[] = "Bench";
        char* subject[] = {cn, value};
        CK_BYTE_PTR request = nullptr;
        CK_ULONG length = 0;
        Check(createCsr_(s_, pub, subject, 2, &request, &length, 0, nullptr, 0, nullptr, 0),
              "createCSR");
        freeBuffer_(request);
    }

    void Destroy(CK_OBJECT_HANDLE object) { Check(p_->C_DestroyObject(s_, object), "destroy"); }

    // Lets go of the token, for the bridge's own transaction.
    void Close() {
        Check(p_->C_Finalize(nullptr), "C_Finalize");
        open_ = false;
    }
    // Takes the token again and removes the newest key pair (the highest handles).
    void RemoveNewestPair() {
        Check(p_->C_Initialize(nullptr), "C_Initialize");
        Check(p_->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s_),
              "C_OpenSession");
        Check(p_->C_Login(s_, CKU_USER, Text(kPin), kPin.size()), "C_Login");
        Check(p_->C_FindObjectsInit(s_, nullptr, 0), "C_FindObjectsInit");
        std::vector<CK_OBJECT_HANDLE> all(2000);
        CK_ULONG found = 0;
        Check(p_->C_FindObjects(s_, all.data(), all.size(), &found), "C_FindObjects");
        Check(p_->C_FindObjectsFinal(s_), "C_FindObjectsFinal");
        all.resize(found);
        std::sort(all.begin(), all.end());
        Destroy(all[found - 1]);
        Destroy(all[found - 2]);
        Close();
    }

  private:
    fs::path dir_;
    void* library_ = nullptr;
    CK_FUNCTION_LIST* p_ = nullptr;
    CK_SESSION_HANDLE s_ = 0;
    decltype(&::createCSR) createCsr_ = nullptr;
    decltype(&::freeBuffer) freeBuffer_ = nullptr;
    bool open_ = true;
};

// Each iteration makes one more pair and its request, then takes the pair away again, so the
// token keeps the number of pairs it was given.
void TokenSteps(benchmark::State& state) {
    Token token(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        CK_OBJECT_HANDLE pub, priv;
        token.Generate(&pub, &priv);
        token.Request(pub);
        state.PauseTiming();
        token.Destroy(pub);
        token.Destroy(priv);
        state.ResumeTiming();
    }
}
BENCHMARK(TokenSteps)->Arg(1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The whole call, logging in at the PIN's real cost as every call of the bridge does.
void BridgeCall(benchmark::State& state) {
    Token token(static_cast<int>(state.range(0)), true);
    token.Close();
    void* bridge = dlopen(KEYPORTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (bridge == nullptr) {
        throw std::runtime_error(dlerror());
    }
    auto generate =
        reinterpret_cast<decltype(&::GenCertRequests)>(dlsym(bridge, "GenCertRequests"));
    auto release = reinterpret_cast<decltype(&::FreeBuffMemory)>(dlsym(bridge, "FreeBuffMemory"));
    char cn[] = "CN", value[] = "Bench";
    char* subject[] = {cn, value};
    for (auto _ : state) {
        unsigned char* request = nullptr;
        CK_ULONG length = 0;
        if (generate(kPin.c_str(), kTag.c_str(), kTag.c_str(), subject, 2, &request, &length) !=
            RES_OK) {
            state.SkipWithError("GenCertRequests failed");
            break;
        }
        release(request);
        state.PauseTiming();
        token.RemoveNewestPair();
        state.ResumeTiming();
    }
    dlclose(bridge);
}
BENCHMARK(BridgeCall)->Arg(1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
