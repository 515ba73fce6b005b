/*
 * Runs the system's certtool and openssl on bytes written into a throwaway TempDir and turns what
 * they print into verdicts or bytes, so encodings are judged by tools outside this code. Each
 * runner writes its inputs into its own folder, builds an argv, calls runCommand and reads back
 * any output file before the folder is removed. The text helpers pick apart certtool's printouts:
 * firstOutOfOrder checks the order of expected texts, hexBlockAfter collects a colon-separated hex
 * dump under a label, and littleEndian32 recasts a printed number into a fixed 32-byte
 * little-endian form.
 */
#include "certdesk/gost_tools.h"

#include <stdexcept>
#include <vector>

namespace certdesk::test {

namespace fs = std::filesystem;

// Expected in this order in the printout and in the tool's exact wording, so a change in that
// wording or in the request's extension order surfaces as the entry firstOutOfOrder reports.
const std::vector<std::string> kBridgeExtensionsShown = {
    "Key Usage (not critical):",
    "Digital signature.",
    "Non repudiation.",
    "Key encipherment.",
    "Data encipherment.",
    "Key Purpose (not critical):",
    "Email protection.",
    "TLS WWW Client.",
    "1.2.643.2.2.34.6",
    "1.2.643.5.1.28.2",
    "1.2.643.5.1.28.3",
    "1.2.643.5.1.28.4",
    "1.2.643.3.6.0.15",
    "1.2.643.3.6.78.4.5",
    "Subject Signing Tool",
    "СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»",
    "Certificate Policies (not critical):",
    "1.2.643.100.113.1",
    "1.2.643.100.113.2",
};

std::optional<std::string> firstOutOfOrder(const std::string& output,
                                           const std::vector<std::string>& texts) {
    // Each search starts where the previous text was found, so the texts must appear in list
    // order; a text present only earlier in the output counts as out of order. An empty list
    // yields nullopt.
    std::size_t at = 0;
    for (const std::string& text : texts) {
        at = output.find(text, at);
        if (at == std::string::npos) {
            return text;
        }
    }
    return std::nullopt;
}

Bytes pemToDer(const std::string& kind, const std::string& pem) {
    TempDir dir;
    writeText(dir.path() / "in.pem", pem);
    const CommandResult result =
        runCommand({"openssl", kind, "-in", (dir.path() / "in.pem").string(), "-outform", "DER",
                    "-out", (dir.path() / "out.der").string()});
    if (result.exitCode != 0) {
        throw std::runtime_error("openssl " + kind + " failed: " + result.output);
    }
    return readBytes(dir.path() / "out.der");
}

Bytes hexBlockAfter(const std::string& text, const std::string& label) {
    std::size_t at = 0;
    // Skips matches that are the tail of a longer line: a match counts only at the very start of
    // the text or right after a newline or a tab, so an indented label still matches.
    while ((at = text.find(label + "\n", at)) != std::string::npos && at > 0 &&
           text[at - 1] != '\t' && text[at - 1] != '\n') {
        ++at;
    }
    // A missing label gives empty bytes, as does a label with no dump lines under it.
    if (at == std::string::npos) {
        return {};
    }
    std::string digits;
    // Dump lines start right after the label's newline.
    std::size_t line = at + label.size() + 1;
    while (line < text.size()) {
        const std::size_t end = text.find('\n', line);
        const std::string content = text.substr(line, end == std::string::npos ? end : end - line);
        // A dump line holds only lowercase hex digits, colons and blanks, and at least one colon;
        // the first line that does not ends the block. For example "\t\t00:8f:1a" adds "008f1a".
        if (content.find_first_not_of("\t 0123456789abcdef:") != std::string::npos ||
            content.find(':') == std::string::npos) {
            break;
        }
        for (char c : content) {
            if (c != ':' && c != ' ' && c != '\t') {
                digits += c;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        line = end + 1;
    }
    return fromHex(digits);
}

Bytes littleEndian32(Bytes bigEndian) {
    // Leading zero bytes are dropped only while the value is longer than 32 bytes, so a 33-byte 00
    // 8f ... becomes 32 bytes. A 31-byte value gets one zero at the front, which after the
    // reversal is the last byte.
    while (bigEndian.size() > 32 && bigEndian.front() == 0) {
        bigEndian.erase(bigEndian.begin());
    }
    if (bigEndian.size() > 32) {
        return {};
    }
    bigEndian.insert(bigEndian.begin(), 32 - bigEndian.size(), 0);
    return Bytes(bigEndian.rbegin(), bigEndian.rend());
}

CmsVerdict certtoolVerifiesCms(const Bytes& signature, const fs::path& certificate, Trusted trusted,
                               const std::optional<std::string>& detachedContent) {
    TempDir dir;
    writeBytes(dir.path() / "signature.p7s", signature);
    std::vector<std::string> argv{
        "certtool",
        "--p7-verify",
        "--inder",
        "--infile",
        (dir.path() / "signature.p7s").string(),
        trusted == Trusted::Signer ? "--load-certificate" : "--load-ca-certificate",
        certificate.string()};
    if (detachedContent) {
        writeText(dir.path() / "content", *detachedContent);
        argv.insert(argv.end(), {"--load-data", (dir.path() / "content").string()});
    }
    CommandResult result = runCommand(argv);
    // Both the exit status and the tool's own status line must agree. content stays empty because
    // certtool is not asked to write it out.
    const bool ok =
        result.exitCode == 0 && result.output.find("Signature status: ok") != std::string::npos;
    return {ok, std::move(result.output), {}};
}

CmsVerdict opensslVerifiesCms(const Bytes& signature, const fs::path& issuer,
                              const std::optional<std::string>& detachedContent) {
    TempDir dir;
    writeBytes(dir.path() / "signature.p7s", signature);
    // -binary keeps the content's bytes untouched so the digest covers them exactly, and -purpose
    // any lets the signer's certificate pass whatever its key purposes.
    std::vector<std::string> argv{
        "openssl", "cms",           "-verify",  "-engine",
        "gost",    "-binary",       "-purpose", "any",
        "-inform", "DER",           "-in",      (dir.path() / "signature.p7s").string(),
        "-CAfile", issuer.string(), "-out",     (dir.path() / "content.out").string()};
    if (detachedContent) {
        writeText(dir.path() / "content", *detachedContent);
        argv.insert(argv.end(), {"-content", (dir.path() / "content").string()});
    }
    CommandResult result = runCommand(argv);
    CmsVerdict verdict{result.exitCode == 0, std::move(result.output), {}};
    // The recovered content is read only on success; on failure the output file need not exist.
    if (verdict.ok) {
        verdict.content = readText(dir.path() / "content.out");
    }
    return verdict;
}

}  // namespace certdesk::test
