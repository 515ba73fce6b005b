/*
 * Checks the test helpers: runCommand against a table of shell cases for exit status, merged and
 * separate streams, argument passing, environment merging, input, the missing terminal, a killed
 * program and a missing one, plus shellQuote, ScopedEnv, TempDir, hex conversion and TestCa
 * issuance. Each table case runs with CERTDESK_TEST_KEPT set to outer, so cases can tell inherited
 * values from replaced ones. The TestCa test runs certtool and openssl from PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certdesk/test_support.h"

namespace certdesk::test {
namespace {

using certdesk::test::PrintTo;

namespace fs = std::filesystem;

// One table row: the command, extra environment entries and the expected exit code, output and
// errors; input, errorsApart and errors have defaults, so most rows give only five fields.
struct CommandCase {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> extraEnv;
    int exitCode;
    std::string output;
    std::string input = {};
    bool errorsApart = false;
    std::string errors = {};
};

class RunCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RunCommandTest, GivesTheExitStatusAndBothStreams) {
    const CommandCase& c = GetParam();
    // Set in the parent so the child inherits it, and restored when the case ends.
    const ScopedEnv kept("CERTDESK_TEST_KEPT", "outer");
    CommandResult result = runCommand(c.argv, c.extraEnv, c.input, c.errorsApart);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, c.output);
    // errors is expected empty unless the row keeps the streams apart.
    EXPECT_EQ(result.errors, c.errors);
}

// BothStreamsInOrder expects out before err in one text because the streams share a file;
// ArgumentsAreNotSplit shows each argv entry reaches printf whole, quotes included;
// NoInputToWaitFor ends because cat reads the empty input file; NoTerminalToAskAt prints none
// because the child has no controlling terminal after setsid; KilledProgram reports -1 and
// MissingProgram 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandTest,
    ::testing::Values(
        CommandCase{"BothStreamsInOrder",
                    {"sh", "-c", "echo out; echo err >&2; exit 3"},
                    {},
                    3,
                    "out\nerr\n"},
        CommandCase{"StreamsKeptApart",
                    {"sh", "-c", "echo out; echo err >&2; exit 3"},
                    {},
                    3,
                    "out\n",
                    {},
                    true,
                    "err\n"},
        CommandCase{"ArgumentsAreNotSplit", {"printf", "[%s]", "a b", "'c'"}, {}, 0, "[a b]['c']"},
        CommandCase{"ExtraEnvironmentReplacesAValue",
                    {"sh", "-c", "echo $CERTDESK_TEST_KEPT $CERTDESK_TEST_NEW"},
                    {"CERTDESK_TEST_KEPT=inner", "CERTDESK_TEST_NEW=new"},
                    0,
                    "inner new\n"},
        CommandCase{
            "EnvironmentIsInherited", {"sh", "-c", "echo $CERTDESK_TEST_KEPT"}, {}, 0, "outer\n"},
        CommandCase{"NoInputToWaitFor", {"cat"}, {}, 0, ""},
        CommandCase{"InputGiven", {"cat"}, {}, 0, "PIN 1\nPIN 2\n", "PIN 1\nPIN 2\n"},
        CommandCase{"NoTerminalToAskAt",
                    {"sh", "-c", "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi"},
                    {},
                    0,
                    "none\n"},
        CommandCase{"KilledProgram", {"sh", "-c", "kill -9 $$"}, {}, -1, ""},
        CommandCase{"MissingProgram", {"certdesk-no-such-program"}, {}, 127, ""}),
    CaseName());

TEST(ShellQuoteTest, TheShellGetsTheTextBack) {
    // Covers the empty text, a lone quote and characters sh would otherwise expand; printf %s
    // prints the quoted argument back unchanged.
    for (const std::string text : {"", "plain", "two words", "it's", "'", "$HOME `x` \\ \"q\""}) {
        CommandResult result = runCommand({"sh", "-c", "printf %s " + shellQuote(text)});
        EXPECT_EQ(result.output, text);
    }
}

TEST(ScopedEnvTest, RestoresTheOldValueOrItsAbsence) {
    // Starts from a known absence, so the last check shows the outer ScopedEnv restores it.
    unsetenv("CERTDESK_TEST_VAR");
    {
        const ScopedEnv set("CERTDESK_TEST_VAR", "one");
        EXPECT_STREQ(std::getenv("CERTDESK_TEST_VAR"), "one");
        {
            const ScopedEnv unset("CERTDESK_TEST_VAR", std::nullopt);
            EXPECT_EQ(std::getenv("CERTDESK_TEST_VAR"), nullptr);
        }
        EXPECT_STREQ(std::getenv("CERTDESK_TEST_VAR"), "one");
    }
    EXPECT_EQ(std::getenv("CERTDESK_TEST_VAR"), nullptr);
}

TEST(TempDirTest, RemovesEverythingInside) {
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path();
        std::filesystem::create_directory(dir.path() / "sub");
        writeText(dir.path() / "sub" / "file", "text");
        EXPECT_EQ(readText(dir.path() / "sub" / "file"), "text");
    }
    // Once the scope ends the folder and all it held are gone, and readText throws on the missing
    // file.
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_THROW(readText(kept / "sub" / "file"), std::runtime_error);
}

TEST(HexTest, RoundTripsEveryByte) {
    Bytes all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<unsigned char>(b));
    }
    // 0xa5 shows the high nibble comes first.
    EXPECT_EQ(hex({0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
    EXPECT_EQ(hex({0x00, 0x0f, 0xa5, 0xff}, LetterCase::Upper), "000FA5FF");
    EXPECT_EQ(fromHex(hex(all)), all);
    // The trailing odd digit is dropped.
    EXPECT_EQ(fromHex("0A0"), Bytes{0x0a});
}

TEST(TestCaTest, IssuesForPemAndDerRequestsWithTheGivenValidity) {
    TempDir dir;
    const std::string key = (dir.path() / "user.key").string();
    const std::string pem = (dir.path() / "user.req").string();
    const std::string der = (dir.path() / "user.der").string();
    writeText(dir.path() / "user.tmpl", "cn = \"User\"\n");
    // Builds a GOST key, a PEM request for CN=User and a DER copy of it, so issue and issuePem are
    // each checked with one input form.
    ASSERT_EQ(
        runCommand({"certtool", "--generate-privkey", "--key-type", "gost12-256", "--outfile", key})
            .exitCode,
        0);
    ASSERT_EQ(runCommand({"certtool", "--generate-request", "--load-privkey", key, "--template",
                          (dir.path() / "user.tmpl").string(), "--outfile", pem})
                  .exitCode,
              0);
    ASSERT_EQ(runCommand({"certtool", "--crq-info", "--infile", pem, "--outder", "--outfile", der})
                  .exitCode,
              0);

    // Seven days of validity, which the checkend loop below tests.
    TestCa ca(7);
    const fs::path fromDer = dir.path() / "from-der.pem";
    const fs::path fromPem = dir.path() / "from-pem.pem";
    // The DER certificate is turned back into PEM so both issued certificates are verified the
    // same way.
    writeBytes(dir.path() / "issued.der", ca.issue(readBytes(der)));
    ASSERT_EQ(runCommand({"certtool", "--certificate-info", "--inder", "--infile",
                          (dir.path() / "issued.der").string(), "--outfile", fromDer.string()})
                  .exitCode,
              0);
    writeText(fromPem, ca.issuePem(readBytes(pem)));
    for (const fs::path& issued : {fromDer, fromPem}) {
        CommandResult verified =
            runCommand({"certtool", "--verify", "--load-ca-certificate",
                        ca.certificateFile().string(), "--infile", issued.string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_NE(verified.output.find("Subject: CN=User"), std::string::npos) << verified.output;
        // Valid for seven days: still after six, no longer after eight.
        for (auto [days, expires] : {std::pair{6, 0}, std::pair{8, 1}}) {
            // openssl x509 -checkend N exits 0 when the certificate is still valid N seconds from
            // now and 1 otherwise; at 86400 seconds a day, 6 days gives 0 and 8 days gives 1.
            EXPECT_EQ(runCommand({"openssl", "x509", "-noout", "-in", issued.string(), "-checkend",
                                  std::to_string(days * 86400)})
                          .exitCode,
                      expires)
                << days;
        }
    }
    // 0x30 is the DER SEQUENCE tag that starts every certificate.
    EXPECT_EQ(ca.certificateDer().front(), 0x30);
}

}  // namespace
}  // namespace certdesk::test
