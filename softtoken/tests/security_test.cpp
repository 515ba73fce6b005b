// What the token promises about its store, through its PKCS#11 interface: a copy of the store
// opens to nobody, an edited store reveals nothing, private values are sealed, the PIN limit
// holds under concurrency and faults, a re-initialisation by another process is noticed, and
// a store of the earlier format is upgraded, not lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "token_fixture.h"

namespace softtoken {
namespace {

using certdesk::test::PrintTo;

constexpr unsigned kLimit = 10;

std::uint32_t Crc32(const std::string& text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Bytes as the store writes them.
std::string StoredHex(const Bytes& bytes) {
    return test::hex(bytes, test::LetterCase::Upper);
}

// Edits the lines of a store file as someone with the file and a text editor would, and
// recomputes its checksum so that the file still reads.
void EditStore(const std::filesystem::path& file,
               const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> lines = test::lines(test::readText(file));
    std::erase_if(lines, [](const std::string& line) { return line.rfind("checksum ", 0) == 0; });
    edit(lines);
    std::string body;
    for (const std::string& line : lines) {
        body += line + "\n";
    }
    char checksum[32];
    std::snprintf(checksum, sizeof checksum, "checksum %08X\n", Crc32(body));
    test::writeText(file, body + checksum);
}

// The line index of an object's attribute ("attr <type> <value>"), -1 when it has none.
int AttributeLine(const std::vector<std::string>& lines, CK_OBJECT_HANDLE object,
                  CK_ATTRIBUTE_TYPE type) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "attr %lX ", type);
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("object ", 0) == 0) {
            inside = lines[i].rfind("object " + std::to_string(object) + " ", 0) == 0;
        } else if (inside && lines[i].rfind(wanted, 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SetAttributeLine(std::vector<std::string>& lines, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    const int at = AttributeLine(lines, object, type);
    ASSERT_GE(at, 0) << "object " << object << " has no attribute " << type;
    lines[at] = lines[at].substr(0, lines[at].rfind(' ') + 1) + StoredHex(value);
}

class SecurityTest : public TokenTest {
  protected:
    CK_RV LoginWith(CK_SESSION_HANDLE s, const std::string& pin, CK_USER_TYPE user = CKU_USER) {
        return gost->C_Login(s, user, test::utf8Text(pin), pin.size());
    }
    CK_RV SignWith(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key) {
        CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
        Bytes digest(32, 7), signature(64);
        CK_ULONG length = signature.size();
        CK_RV rv = gost->C_SignInit(s, &m, key);
        return rv != CKR_OK ? rv : gost->C_Sign(s, digest.data(), 32, signature.data(), &length);
    }
    // Re-reads the store as a new process would.
    void Reload() {
        ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    }
};

// A store set up exactly as the one-command start sets it up, copied by someone who has seen
// every published PIN, opens to none of them.
TEST_F(SecurityTest, ACopiedStoreGivesNobodyAKey) {
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    const std::string output =
        store.util({"init", "--keep-existing", "--random-so-pin"}, kUserPin + "\n");
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(output, printed, std::regex("SO PIN ([A-Z0-9-]+)"))) << output;
    const std::string soPin = printed[1];
    EXPECT_EQ(soPin.size(), 29u) << "six groups of four characters";
    EXPECT_EQ(test::readText(StoreFile()).find(StoredHex(test::toBytes(soPin))), std::string::npos);

    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    auto [pub, priv] = NewKeyPair(s);
    const std::string secret = "Secret-7391";
    ASSERT_EQ(gost->C_SetPIN(s, test::utf8Text(kUserPin), kUserPin.size(), test::utf8Text(secret),
                             secret.size()),
              CKR_OK);
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);

    const test::TempDir copy;
    std::filesystem::copy(store.dir(), copy.path(), std::filesystem::copy_options::recursive);
    setenv("SOFTTOKEN_DIR", copy.path().c_str(), 1);
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    for (const std::string& guess : {kSoPin, std::string("00000000"), std::string("12345678")}) {
        EXPECT_EQ(LoginWith(s, guess, CKU_SO), CKR_PIN_INCORRECT) << guess;
    }
    EXPECT_EQ(LoginWith(s, kUserPin), CKR_PIN_INCORRECT) << "the user changed the user PIN";
    EXPECT_EQ(gost->C_InitPIN(s, test::utf8Text(kUserPin), kUserPin.size()),
              CKR_USER_NOT_LOGGED_IN);
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_NE(gost->C_GetAttributeValue(s, priv, &value, 1), CKR_OK);
    // The rightful SO still can.
    EXPECT_EQ(LoginWith(s, soPin, CKU_SO), CKR_OK);
}

// Wrong SO PINs count and lock as wrong user PINs do, shown in the token's flags; a right one
// in time resets the count; C_InitToken's SO PIN is counted too.
TEST_F(SecurityTest, WrongSoPinsCountAndLock) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    const auto soFlags = [&] {
        return TokenInfo().flags &
               (CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED);
    };
    EXPECT_EQ(soFlags(), 0u);
    EXPECT_EQ(LoginWith(s, "11111111", CKU_SO), CKR_PIN_INCORRECT);
    EXPECT_EQ(soFlags(), CKF_SO_PIN_COUNT_LOW);
    ASSERT_EQ(LoginWith(s, kSoPin, CKU_SO), CKR_OK);
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    EXPECT_EQ(soFlags(), 0u);
    ASSERT_EQ(gost->C_CloseSession(s), CKR_OK);
    const std::string label(32, ' ');
    for (unsigned i = 0; i + 1 < kLimit; ++i) {
        EXPECT_EQ(gost->C_InitToken(0, test::utf8Text("22222222"), 8, test::utf8Text(label)),
                  CKR_PIN_INCORRECT);
    }
    EXPECT_EQ(soFlags(), CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY);
    EXPECT_EQ(gost->C_InitToken(0, test::utf8Text("22222222"), 8, test::utf8Text(label)),
              CKR_PIN_INCORRECT);
    EXPECT_EQ(soFlags(), CKF_SO_PIN_LOCKED);
    EXPECT_EQ(gost->C_InitToken(0, test::utf8Text(kSoPin), kSoPin.size(), test::utf8Text(label)),
              CKR_PIN_LOCKED);
    s = Open();
    EXPECT_EQ(LoginWith(s, kSoPin, CKU_SO), CKR_PIN_LOCKED);
    EXPECT_EQ(Login(s), CKR_OK) << "the user PIN is apart";
}

struct EditCase {
    const char* name;
    // Edits the store; keys are the handles of the key pair and the certificate.
    std::function<void(std::vector<std::string>&, CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv,
                       CK_OBJECT_HANDLE certificate)>
        edit;
    // Which object the edit touched: 0 public key, 1 private key, 2 certificate.
    int touched;
};

class EditedStoreTest : public SecurityTest, public ::testing::WithParamInterface<EditCase> {};

// Whoever edits the store file, checksum and all, gains nothing: the edited object is refused
// once somebody logs in, the others work on, and no private value ever leaves the token.
TEST_P(EditedStoreTest, EditedObjectIsRefusedAndNothingIsRevealed) {
    CK_SESSION_HANDLE s = UserSession();
    auto [pub, priv] = NewKeyPair(s);
    CK_OBJECT_HANDLE certificate = CreateCertificate(s, "c", Bytes(40, 0x30));
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    EditStore(StoreFile(), [&](std::vector<std::string>& lines) {
        GetParam().edit(lines, pub, priv, certificate);
    });
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    const CK_OBJECT_HANDLE handles[] = {pub, priv, certificate};
    const CK_OBJECT_HANDLE touched = handles[GetParam().touched];
    std::vector<CK_OBJECT_HANDLE> untouched;
    for (CK_OBJECT_HANDLE h : handles) {
        if (h != touched) {
            untouched.push_back(h);
        }
    }
    EXPECT_EQ(Find(s, {}), untouched);
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(gost->C_GetAttributeValue(s, touched, &label, 1), CKR_DEVICE_ERROR);
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_NE(gost->C_GetAttributeValue(s, priv, &value, 1), CKR_OK);
    if (touched == priv) {
        EXPECT_EQ(SignWith(s, priv), CKR_DEVICE_ERROR);
    } else {
        EXPECT_EQ(SignWith(s, priv), CKR_OK);
    }
    EXPECT_EQ(gost->C_DestroyObject(s, touched), CKR_OK) << "what was changed can be removed";
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditedStoreTest,
    ::testing::Values(
        EditCase{"PrivateKeyMadeExtractable",
                 [](std::vector<std::string>& lines, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE priv,
                    CK_OBJECT_HANDLE) {
                     SetAttributeLine(lines, priv, CKA_SENSITIVE, {0});
                     SetAttributeLine(lines, priv, CKA_EXTRACTABLE, {1});
                 },
                 1},
        EditCase{"PrivateKeyMadePublic",
                 [](std::vector<std::string>& lines, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE priv,
                    CK_OBJECT_HANDLE) { SetAttributeLine(lines, priv, CKA_PRIVATE, {0}); },
                 1},
        EditCase{"PublicKeyValueSwapped",
                 [](std::vector<std::string>& lines, CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE,
                    CK_OBJECT_HANDLE) { SetAttributeLine(lines, pub, CKA_VALUE, Bytes(64, 5)); },
                 0},
        EditCase{"CertificateRelabelled",
                 [](std::vector<std::string>& lines, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                    CK_OBJECT_HANDLE certificate) {
                     SetAttributeLine(lines, certificate, CKA_LABEL, test::toBytes("other"));
                 },
                 2},
        EditCase{"MacRemoved",
                 [](std::vector<std::string>& lines, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                    CK_OBJECT_HANDLE certificate) {
                     for (std::string& line : lines) {
                         if (line.rfind("object " + std::to_string(certificate) + " ", 0) == 0) {
                             line = "object " + std::to_string(certificate) + " -";
                         }
                     }
                 },
                 2}),
    test::CaseName());

TEST_F(SecurityTest, EditedTokenRecordRefusesTheLogin) {
    InitToken();
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    EditStore(StoreFile(), [](std::vector<std::string>& lines) {
        for (std::string& line : lines) {
            if (line.rfind("token 1 ", 0) == 0) {
                line =
                    "token 1 " + StoredHex(test::toBytes("Renamed")) + line.substr(line.rfind(' '));
            }
        }
    });
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(Login(s), CKR_DEVICE_ERROR);
}

// A private key's value is sealed and stays on the token whatever its other attributes ask.
TEST_F(SecurityTest, PrivateValuesAreSealedWhateverCkaPrivateSays) {
    CK_SESSION_HANDLE s = UserSession();
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(0xA0 + i);
    }
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE gostKey = CKK_GOSTR3410;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Bytes params = kCryptoProA;
    CK_ATTRIBUTE created[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                              {CKA_KEY_TYPE, &gostKey, sizeof gostKey},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_PRIVATE, &no, 1},
                              {CKA_GOSTR3410_PARAMS, params.data(), params.size()},
                              {CKA_VALUE, key.data(), key.size()}};
    CK_OBJECT_HANDLE imported = 0;
    ASSERT_EQ(gost->C_CreateObject(s, created, 6, &imported), CKR_OK);
    CK_ATTRIBUTE notPrivate[] = {{CKA_TOKEN, &yes, 1},
                                 {CKA_PRIVATE, &no, 1},
                                 {CKA_GOSTR3410_PARAMS, params.data(), params.size()}};
    CK_MECHANISM generate = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub, priv;
    ASSERT_EQ(gost->C_GenerateKeyPair(s, &generate, notPrivate, 3, notPrivate, 3, &pub, &priv),
              CKR_OK);
    EXPECT_EQ(test::readText(StoreFile()).find(StoredHex(key)), std::string::npos);
    for (CK_OBJECT_HANDLE k : {imported, priv}) {
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        EXPECT_EQ(gost->C_GetAttributeValue(s, k, &value, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(SignWith(s, k), CKR_OK);
    }
    for (CK_ATTRIBUTE asked :
         {CK_ATTRIBUTE{CKA_SENSITIVE, &no, 1}, CK_ATTRIBUTE{CKA_EXTRACTABLE, &yes, 1}}) {
        CK_ATTRIBUTE t[] = {
            {CKA_TOKEN, &yes, 1}, {CKA_GOSTR3410_PARAMS, params.data(), params.size()}, asked};
        EXPECT_EQ(gost->C_GenerateKeyPair(s, &generate, t, 2, t, 3, &pub, &priv),
                  CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

// Children that each open the module and try one PIN, and report its result.
std::vector<CK_RV> GuessInParallel(const std::vector<std::string>& pins) {
    std::vector<pid_t> children;
    for (const std::string& pin : pins) {
        pid_t pid = fork();
        if (pid == 0) {
            // The module as the parent left it: a child starts it anew, as PKCS#11 asks.
            const test::LoadedModule module(SOFTTOKEN_MODULE_PATH);
            CK_SESSION_HANDLE s = 0;
            module->C_Finalize(nullptr);
            if (module->C_Initialize(nullptr) != CKR_OK ||
                module->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) {
                _exit(255);
            }
            CK_RV rv = module->C_Login(s, CKU_USER, test::utf8Text(pin), pin.size());
            _exit(rv == CKR_OK ? 0 : rv == CKR_PIN_INCORRECT ? 1 : rv == CKR_PIN_LOCKED ? 2 : 3);
        }
        children.push_back(pid);
    }
    std::vector<CK_RV> results;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        results.push_back(code == 0   ? CKR_OK
                          : code == 1 ? CKR_PIN_INCORRECT
                          : code == 2 ? CKR_PIN_LOCKED
                                      : CKR_GENERAL_ERROR);
    }
    return results;
}

// At the real cost of PBKDF2, twenty guesses at once after nine wrong ones: one is judged,
// the rest find the PIN locked, and so does the right PIN afterwards.
TEST_F(SecurityTest, ParallelGuessesNeverPassTheLimit) {
    unsetenv("SOFTTOKEN_KDF_ITERATIONS");
    InitToken();
    CK_SESSION_HANDLE s = Open();
    for (unsigned i = 0; i + 1 < kLimit; ++i) {
        ASSERT_EQ(LoginWith(s, "0000" + std::to_string(i)), CKR_PIN_INCORRECT);
    }
    std::vector<CK_RV> results = GuessInParallel(std::vector<std::string>(20, "99999999"));
    EXPECT_EQ(std::count(results.begin(), results.end(), CKR_PIN_INCORRECT), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), CKR_PIN_LOCKED), 19);
    EXPECT_EQ(Login(s), CKR_PIN_LOCKED);
    EXPECT_TRUE(TokenInfo().flags & CKF_USER_PIN_LOCKED);
}

// The store cannot grow by a byte: no guess can be counted, so none is judged, the right PIN
// included, and nothing was counted once the store can be written again.
TEST_F(SecurityTest, AGuessThatCannotBeCountedIsNotJudged) {
    InitToken();
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(LoginWith(s, "00000000"), CKR_PIN_INCORRECT);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit none{0, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
    const CK_RV wrong = LoginWith(s, "11111111");
    const CK_RV right = Login(s);
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(wrong, CKR_DEVICE_ERROR);
    EXPECT_EQ(right, CKR_DEVICE_ERROR);
    EXPECT_EQ(TokenInfo().flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY),
              CKF_USER_PIN_COUNT_LOW)
        << "one wrong PIN, counted before the store was full";
    EXPECT_EQ(Login(s), CKR_OK);
    EXPECT_EQ(TokenInfo().flags & CKF_USER_PIN_COUNT_LOW, 0u);
}

// Another process initialises the token again while this one is logged in: this process's
// sessions are gone, and nothing is sealed with the old token key.
TEST_F(SecurityTest, AnotherProcessesInitialisationEndsThisOnesSessions) {
    CK_SESSION_HANDLE s = UserSession();
    store.util({"init", "--label", "Anew"}, kInitPins);
    CK_OBJECT_HANDLE pub, priv;
    EXPECT_EQ(GenerateKeyPair(s, "k", "k", &pub, &priv), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(gost->C_CloseSession(s), CKR_SESSION_HANDLE_INVALID);
    s = Open();
    CK_SESSION_INFO info;
    ASSERT_EQ(gost->C_GetSessionInfo(s, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION) << "the old login is gone too";
    ASSERT_EQ(Login(s), CKR_OK);
    ASSERT_EQ(GenerateKeyPair(s, "k", "k", &pub, &priv), CKR_OK);
    Reload();
    s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    EXPECT_EQ(Find(s, {}).size(), 2u);
    EXPECT_EQ(SignWith(s, priv), CKR_OK);
}

// A store written by the earlier version (format 1: a token "Earlier" with user PIN 5829301746
// and SO PIN 87654321, a key pair labelled "key" and a certificate "cert") is read, upgraded
// at its first login and keeps working.
TEST_F(SecurityTest, StoreOfTheEarlierFormatIsUpgradedAtItsFirstLogin) {
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    std::filesystem::create_directories(StoreFile().parent_path());
    std::filesystem::copy_file(SOFTTOKEN_TEST_DATA "/format1-store", StoreFile());
    ASSERT_EQ(gost->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(TokenInfo().label[0], 'E');
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(Find(s, {}).size(), 2u) << "the public objects before any login";
    ASSERT_EQ(Login(s), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> all = Find(s, {});
    ASSERT_EQ(all.size(), 3u);
    const std::string stored = test::readText(StoreFile());
    EXPECT_EQ(stored.rfind("softtoken-store 2\n", 0), 0u) << stored.substr(0, 40);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
    auto priv = Find(s, {{CKA_CLASS, &privateClass, sizeof privateClass}});
    auto pub = Find(s, {{CKA_CLASS, &publicClass, sizeof publicClass}});
    ASSERT_EQ(priv.size(), 1u);
    ASSERT_EQ(pub.size(), 1u);
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    Bytes digest(32, 3), signature(64);
    CK_ULONG length = 64;
    ASSERT_EQ(gost->C_SignInit(s, &m, priv[0]), CKR_OK);
    ASSERT_EQ(gost->C_Sign(s, digest.data(), 32, signature.data(), &length), CKR_OK);
    ASSERT_EQ(gost->C_VerifyInit(s, &m, pub[0]), CKR_OK);
    EXPECT_EQ(gost->C_Verify(s, digest.data(), 32, signature.data(), 64), CKR_OK);
    Reload();
    s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    EXPECT_EQ(Find(s, {}).size(), 3u) << "every object carries its MAC now";
    ASSERT_EQ(gost->C_Logout(s), CKR_OK);
    EXPECT_EQ(LoginWith(s, kSoPin, CKU_SO), CKR_OK);
}

}  // namespace
}  // namespace softtoken
