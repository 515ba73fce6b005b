/*
 * Helpers for tests: file and hex conversions, a self-removing temporary folder, scoped
 * environment variables, and runCommand, which forks a program with given input and environment,
 * collects its output and stops it after kCommandTimeLimit. The higher helpers reach external
 * tools through runCommand or mustRun, which throws on a nonzero exit: SoftTokenStore drives
 * softtoken-util with PINs on standard input, TempHome builds an NSS store with certutil, and
 * TestCa issues certificates with certtool. ScopedEnv changes this process's environ, which
 * runCommand copies into every child, so a change reaches each tool started while it is alive.
 */
#include "certdesk/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace certdesk::test {

namespace fs = std::filesystem;

// Resolves the running executable's folder through /proc, so companion binaries such as
// softtoken-util are found beside the test binary; this relies on Linux procfs.
fs::path binDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    // The whole file is read in binary mode so bytes pass through unchanged.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes readBytes(const fs::path& file) {
    return toBytes(readText(file));
}

void writeBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Checking after the write catches both a failed open and a failed write; an empty Bytes still
    // creates or truncates the file.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void writeText(const fs::path& file, const std::string& text) {
    writeBytes(file, toBytes(text));
}

Bytes toBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string hex(const Bytes& bytes, LetterCase letters) {
    // Each byte gives two digits, high nibble first; example: 0xa5 gives "a5", or "A5" with Upper.
    const char* digits = letters == LetterCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes fromHex(const std::string& digits) {
    Bytes out;
    // Pairs are read only while two digits remain, so a trailing odd digit is dropped: "0A0" gives
    // the single byte 0x0a. std::stoi with base 16 accepts either letter case.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // Splits on newlines without keeping them; a final newline adds no empty entry, while an empty
    // line in the middle is kept.
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place inside pattern's buffer and creates the
    // folder with owner-only access.
    std::string pattern = (fs::temp_directory_path() / "certdesk-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    // path_ owns a heap path whose RemoveAll deleter removes the whole tree when the TempDir is
    // destroyed.
    path_.reset(new fs::path(pattern));
}

void TempDir::RemoveAll::operator()(const fs::path* folder) const {
    // Errors are ignored so destruction never throws, even when the folder is already gone.
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    delete folder;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The previous value, or its absence, is captured before any change so the destructor can put
    // it back.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Restores exactly what the constructor found, the old value or no variable at all; nested scopes
// unwind in reverse order, as the ScopedEnv test checks.
ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Wraps text in single quotes for sh, turning each quote into '\'' which closes the quoting, adds
// an escaped quote and reopens; example: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& input,
                         bool errorsApart) {
    // Input and output go through files in a temporary folder, so the parent only has to wait for
    // the child to exit; the folder is removed on return.
    TempDir outputDir;
    const fs::path outputFile = outputDir.path() / "output";
    // Without errorsApart both paths name the same file and the child dups one descriptor, so both
    // streams share one offset and interleave in the order they were written.
    const fs::path errorFile = outputDir.path() / (errorsApart ? "errors" : "output");
    const fs::path inputFile = outputDir.path() / "input";
    writeText(inputFile, input);

    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Example: with extraEnv CERTDESK_TEST_KEPT=inner, the inherited CERTDESK_TEST_KEPT=outer
        // is skipped and the extra entry is appended below, so the child sees only inner.
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) {
            envStrings.push_back(text);
        }
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& entry : envStrings) {
        // These char* arrays point into envStrings and args, which stay alive until exec; argv is
        // copied because execvpe takes non-const pointers.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    // All allocation happens above, so the child makes only system calls between fork and exec.
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // A session of its own and only the input given: a tool that wants to ask at a
        // terminal fails at once instead of waiting for an answer nobody gives.
        setsid();
        const int in = open(inputFile.c_str(), O_RDONLY);
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            errorsApart ? open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : dup(fd);
        if (in < 0 || fd < 0 || err < 0) {
            // 126 marks a failure to set up the redirections, distinct from 127 for a program that
            // could not be executed.
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(in);
        close(fd);
        close(err);
        // execvpe returns only on failure, and the child then exits 127, as the MissingProgram
        // case expects.
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeLimit;
    // Polling pause that doubles after each check, from 200 µs up to a cap of 20 ms: 200, 400, 800
    // … 12800, then 20000.
    auto pause = std::chrono::microseconds(200);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // EINTR just retries; any other waitpid error throws.
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The whole session, so that whatever the tool started goes too.
            kill(-pid, SIGKILL);
            // A blocking wait reaps the killed child; no exit code is set here, and output gets a
            // note appended naming the program and the limit in seconds.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.output = readText(outputFile) + "\n[" + argv.front() + " still ran after " +
                            std::to_string(kCommandTimeLimit.count()) + " s and was stopped]\n";
            return result;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // A child ended by a signal, as in the KilledProgram case, reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readText(outputFile);
    // errors is filled only when kept apart; otherwise standard error is already part of output.
    if (errorsApart) {
        result.errors = readText(errorFile);
    }
    return result;
}

namespace {

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        // Joins with single spaces and no quoting; used only in error messages.
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

}  // namespace

// Runs with no extra environment and throws, with the joined command, exit code and combined
// output, when the exit code is nonzero; the returned output includes standard error.
std::string mustRun(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult result = runCommand(argv, {}, input);
    if (result.exitCode != 0) {
        throw std::runtime_error(joined(argv) + " failed (" + std::to_string(result.exitCode) +
                                 "):\n" + result.output);
    }
    return result.output;
}

std::string initPins(const std::string& userPin) {
    // Two lines: kTestSoPin first, then userPin.
    return std::string(kTestSoPin) + "\n" + userPin + "\n";
}

// dir_ has to be constructed before storeEnv_ reads its path, so it must be declared first;
// SOFTTOKEN_DIR and SOFTTOKEN_KDF_ITERATIONS reach every command run while the store lives and are
// restored afterwards.
SoftTokenStore::SoftTokenStore()
    : storeEnv_("SOFTTOKEN_DIR", dir_.path().string()),
      kdfEnv_("SOFTTOKEN_KDF_ITERATIONS", "1000") {}

namespace {

// softtoken-util's command line; PINs, when there are any, come through standard input.
std::vector<std::string> utilCommand(const std::vector<std::string>& args,
                                     const std::string& pins) {
    // The tool is taken from the test binary's own folder, not looked up on PATH.
    std::vector<std::string> argv{(binDir() / "softtoken-util").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // "--pins -" is added only when pins are given; run and util then feed the same text as
    // standard input.
    if (!pins.empty()) {
        argv.insert(argv.end(), {"--pins", "-"});
    }
    return argv;
}

}  // namespace

CommandResult SoftTokenStore::run(const std::vector<std::string>& args,
                                  const std::string& pins) const {
    // Returns the result as it is, so callers can check failures; util throws instead.
    return runCommand(utilCommand(args, pins), {}, pins);
}

std::string SoftTokenStore::util(const std::vector<std::string>& args,
                                 const std::string& pins) const {
    return mustRun(utilCommand(args, pins), pins);
}

void SoftTokenStore::initToken(const std::string& label, const std::string& pin, int slot,
                               const std::string& partition) const {
    // The slot goes as a decimal string, and both PINs go through standard input.
    util({"--partition", partition, "init", "--slot", std::to_string(slot), "--label", label},
         initPins(pin));
}

// HOME points into the temporary folder for the object's lifetime, so tools that look under HOME
// see only this folder.
TempHome::TempHome() : homeEnv_("HOME", dir_.path().string()) {}

void TempHome::makePersonalStore() const {
    const fs::path folder = path() / ".pki" / "nssdb";
    fs::create_directories(folder);
    // Creates an empty NSS SQL database without a password under HOME/.pki/nssdb;
    // addToPersonalStore needs it to exist first.
    mustRun({"certutil", "-N", "-d", "sql:" + folder.string(), "--empty-password"});
}

void TempHome::addToPersonalStore(const fs::path& der, const std::string& nickname) const {
    // Imports the DER certificate under nickname with empty trust flags ",,".
    mustRun({"certutil", "-A", "-d", "sql:" + (path() / ".pki" / "nssdb").string(), "-n", nickname,
             "-t", ",,", "-i", der.string()});
}

Bytes selfSignedEcCertificate(const fs::path& file, const std::string& subject,
                              const std::string& form) {
    // The unencrypted key is written beside file with ".key" appended; form goes to -outform, and
    // the result is read back as raw bytes.
    mustRun({"openssl", "req",        "-x509",
             "-new",    "-utf8",      "-newkey",
             "ec",      "-pkeyopt",   "ec_paramgen_curve:P-256",
             "-nodes",  "-keyout",    file.string() + ".key",
             "-subj",   subject,      "-days",
             "30",      "-outform",   form,
             "-out",    file.string()});
    return readBytes(file);
}

TestCa::TestCa(int validDays)
    : key_(dir_.path() / "ca.key"), certificate_(dir_.path() / "ca.crt"), validDays_(validDays) {
    // The CA key and self-signed certificate are made in the constructor; the template gives
    // serial 1, 3650 days of validity and the right to sign certificates and CRLs.
    mustRun(
        {"certtool", "--generate-privkey", "--key-type", "gost12-256", "--outfile", key_.string()});
    const fs::path templateFile = dir_.path() / "ca.tmpl";
    writeText(templateFile,
              "cn = \"CertDesk test CA\"\n"
              "organization = \"CertDesk tests\"\n"
              "serial = 1\n"
              "expiration_days = 3650\n"
              "ca\n"
              "cert_signing_key\n"
              "crl_signing_key\n");
    mustRun({"certtool", "--generate-self-signed", "--load-privkey", key_.string(), "--template",
             templateFile.string(), "--outfile", certificate_.string()});
}

Bytes TestCa::certificateDer() const {
    const fs::path der = dir_.path() / "ca.der";
    // Converts the stored PEM certificate to DER on each call, overwriting ca.der.
    mustRun({"certtool", "--certificate-info", "--infile", certificate_.string(), "--outder",
             "--outfile", der.string()});
    return readBytes(der);
}

Bytes TestCa::issue(const Bytes& request) const {
    return readBytes(issueFile(request, true));
}

std::string TestCa::issuePem(const Bytes& request) const {
    return readText(issueFile(request, false));
}

std::string TestCa::issuePemForNewKey(const fs::path& keyFile,
                                      const std::string& commonName) const {
    // Makes a fresh key at keyFile, a request carrying only the given CN, and issues it as PEM.
    mustRun({"certtool", "--generate-privkey", "--key-type", "gost12-256", "--outfile",
             keyFile.string()});
    const fs::path templateFile = dir_.path() / "request.tmpl";
    const fs::path requestFile = dir_.path() / "request.pem";
    writeText(templateFile, "cn = \"" + commonName + "\"\n");
    mustRun({"certtool", "--generate-request", "--load-privkey", keyFile.string(), "--template",
             templateFile.string(), "--outfile", requestFile.string()});
    return issuePem(readBytes(requestFile));
}

fs::path TestCa::issueFile(const Bytes& request, bool der) const {
    // issued_ changes inside a const method, giving each call unique file names and a unique
    // serial; example: the first call writes issued1.req and gets serial 101, the second
    // issued2.req and serial 102.
    ++issued_;
    const std::string stem = "issued" + std::to_string(issued_);
    fs::path requestFile = dir_.path() / (stem + ".req");
    const fs::path templateFile = dir_.path() / (stem + ".tmpl");
    const fs::path certificateFile = dir_.path() / (stem + (der ? ".der" : ".pem"));
    writeBytes(requestFile, request);
    writeText(templateFile, "serial = " + std::to_string(100 + issued_) + "\n" +
                                "expiration_days = " + std::to_string(validDays_) + "\n" +
                                "signing_key\n"
                                "encryption_key\n"
                                "honor_crq_extensions\n");
    // certtool's --inder would apply to the CA's own files too, so a DER request is turned into
    // PEM first; certtool writes a description of a request ahead of its PEM.
    if (std::string(request.begin(), request.end()).find("-----BEGIN") == std::string::npos) {
        mustRun({"certtool", "--crq-info", "--inder", "--infile", requestFile.string(), "--outfile",
                 requestFile.string() + ".pem"});
        // The converted file becomes the request; += appends to the file name, giving e.g.
        // issued1.req.pem.
        requestFile += ".pem";
    }
    std::vector<std::string> argv{"certtool",
                                  "--generate-certificate",
                                  "--load-request",
                                  requestFile.string(),
                                  "--load-ca-privkey",
                                  key_.string(),
                                  "--load-ca-certificate",
                                  certificate_.string(),
                                  "--template",
                                  templateFile.string(),
                                  "--outfile",
                                  certificateFile.string()};
    // --outder selects DER output; without it certtool writes PEM.
    if (der) {
        argv.push_back("--outder");
    }
    mustRun(argv);
    return certificateFile;
}

}  // namespace certdesk::test
