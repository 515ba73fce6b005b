// Helpers for tests: temporary folders and environment, running programs, files, a fresh
// software token store and a GOST test CA driven by certtool.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace certdesk::test {

using Bytes = std::vector<unsigned char>;

// The user PIN the program offers, which the tests' tokens are given, and the SO PIN the
// tests' tokens are made with (a token a person sets up gets a random one).
inline constexpr const char* kDefaultPin = "5829301746";
inline constexpr const char* kTestSoPin = "87654321";
// What softtoken-util init reads for such a token: the SO PIN, then the user PIN, one a line.
std::string initPins(const std::string& userPin = kDefaultPin);

// DER of id-GostR3410-2001-CryptoPro-A-ParamSet: the parameters KeyPorter makes keys with.
inline const std::vector<unsigned char> kCryptoProA{0x06, 0x07, 0x2A, 0x85, 0x03,
                                                    0x02, 0x02, 0x23, 0x01};

// A GOST R 34.10-2012 256-bit parameter set, by its name and the DER of its OID.
struct GostParamSet {
    const char* name;
    Bytes der;
};
// Every 256-bit parameter set the token makes keys on (RFC 4357, RFC 7836).
inline const std::vector<GostParamSet> kGostParamSets{
    {"CryptoProA", kCryptoProA},
    {"CryptoProB", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
    {"CryptoProC", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}},
    {"CryptoProXchA", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}},
    {"CryptoProXchB", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}},
    {"Tc26A", {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}}};

// Names a parameterised test case by its `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// Shows a table case by its `name` in test output; a suite brings it in beside its cases with
// `using certdesk::test::PrintTo;`.
template <class Case>
requires requires(const Case& c) {
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// What the exception of type E that the action raises says; "(no error)" when it raises none.
template <class E, class Action>
std::string raised(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

// The folder of the running program: the build's bin/, where every output lands.
std::filesystem::path binDir();

std::string readText(const std::filesystem::path& file);
Bytes readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const Bytes& bytes);
void writeText(const std::filesystem::path& file, const std::string& text);

Bytes toBytes(const std::string& text);
enum class LetterCase { Lower, Upper };
// Hex digits, two a byte.
std::string hex(const Bytes& bytes, LetterCase letters = LetterCase::Lower);
// The bytes of pairs of hex digits; a trailing odd digit is ignored.
Bytes fromHex(const std::string& digits);
// The lines of a text, without their ends.
std::vector<std::string> lines(const std::string& text);

// A fresh folder under $TMPDIR, removed with everything in it.
class TempDir {
  public:
    TempDir();
    const std::filesystem::path& path() const { return *path_; }

  private:
    struct RemoveAll {
        void operator()(const std::filesystem::path* folder) const;
    };
    std::unique_ptr<const std::filesystem::path, RemoveAll> path_;
};

// Sets (or with nullopt unsets) an environment variable and restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

struct CommandResult {
    int exitCode = -1;   // the exit status, or -1 when the program did not exit normally
    std::string output;  // stdout, and stderr with it unless they were kept apart
    std::string errors;  // stderr, when kept apart
};

// The text in single quotes, for a shell command line.
std::string shellQuote(const std::string& text);

// How long runCommand lets a program run before it stops it; far above any tool's real need.
inline constexpr std::chrono::seconds kCommandTimeLimit{60};

// Runs argv[0] (looked up on PATH) with extra environment entries "NAME=value"; never
// through a shell. Its input is `input` (empty unless given) and it has no terminal; past
// kCommandTimeLimit it is stopped and the result says so (exit code -1).
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {},
                         const std::string& input = {}, bool errorsApart = false);
// The same for a tool that must succeed: what it printed, or an exception that says what failed.
std::string mustRun(const std::vector<std::string>& argv, const std::string& input = {});

// A token store in its own temporary folder. While it lives SOFTTOKEN_DIR points at it and
// SOFTTOKEN_KDF_ITERATIONS is low, so that logins stay cheap.
class SoftTokenStore {
  public:
    SoftTokenStore();
    const std::filesystem::path& dir() const { return dir_.path(); }

    // softtoken-util with the given arguments and the PINs it asks for, one a line.
    CommandResult run(const std::vector<std::string>& args, const std::string& pins = {}) const;
    // The same, throwing when it fails.
    std::string util(const std::vector<std::string>& args, const std::string& pins = {}) const;
    // A new token with the user PIN `pin` in `slot` of `partition` ("gost" or "pki").
    void initToken(const std::string& label = "token", const std::string& pin = kDefaultPin,
                   int slot = 0, const std::string& partition = "gost") const;

  private:
    TempDir dir_;
    ScopedEnv storeEnv_;
    ScopedEnv kdfEnv_;
};

// A HOME of the test's own while it lives, with the user's NSS personal store made on demand.
class TempHome {
  public:
    TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    // The personal store (~/.pki/nssdb), empty and with no password.
    void makePersonalStore() const;
    // A DER certificate file added to it under `nickname`.
    void addToPersonalStore(const std::filesystem::path& der, const std::string& nickname) const;

  private:
    TempDir dir_;
    ScopedEnv homeEnv_;
};

// A self-signed certificate made by openssl on a P-256 key: one whose key no token here holds,
// and one NSS takes (it refuses GOST keys). `subject` is openssl's -subj form in UTF-8; the
// certificate is written to `file` in `form` ("DER" or "PEM"), its key beside it. Returns the
// file's bytes; throws when openssl fails.
Bytes selfSignedEcCertificate(const std::filesystem::path& file, const std::string& subject,
                              const std::string& form = "DER");

// A self-signed GOST R 34.10-2012 256-bit CA made by certtool in a folder of its own. It issues
// with the extensions the request carries, valid for `validDays` days.
class TestCa {
  public:
    explicit TestCa(int validDays = 365);
    // The CA certificate as PEM.
    const std::filesystem::path& certificateFile() const { return certificate_; }
    Bytes certificateDer() const;
    // Issues a certificate for a PKCS#10 request (PEM or DER); returns its DER bytes.
    Bytes issue(const Bytes& request) const;
    // The same, returning the certificate as PEM text.
    std::string issuePem(const Bytes& request) const;
    // A new GOST key that certtool makes in `keyFile`, and the PEM certificate issued for it to
    // `commonName`.
    std::string issuePemForNewKey(const std::filesystem::path& keyFile,
                                  const std::string& commonName) const;

  private:
    std::filesystem::path issueFile(const Bytes& request, bool der) const;

    TempDir dir_;
    std::filesystem::path key_;
    std::filesystem::path certificate_;
    int validDays_;
    mutable int issued_ = 0;
};

}  // namespace certdesk::test
