// Runs the built certdesk-cli on certificates made by certtool and openssl and on small
// templates, and compares what it prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/test_support.h"

namespace {

namespace fs = std::filesystem;

namespace test = certdesk::test;
using test::PrintTo;
using test::readText;
using test::writeText;

// certdesk-cli with its output and errors apart.
test::CommandResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    // CERTDESK_CLI is the path of the built program, put first so callers pass only its arguments.
    // In RoadTest's version the second argument carries environment entries; here it is empty.
    args.insert(args.begin(), CERTDESK_CLI);
    return test::runCommand(args, {}, input, true);
}

// ----- info

struct Certificate {
    // The file name inside the test directory. The part before its first dot names the key and
    // template files, so "a.der" gives a.key and a.cfg.
    std::string file;
    std::string keyType;  // certtool's --key-type
    std::string dn;       // certtool template lines of the subject
    // Written into the template with " UTC" added. The CLI shows only the date, as dd.mm.yyyy, so
    // 2011-03-01 00:00:00 becomes 01.03.2011 in kLineA.
    std::string notBefore;
    std::string notAfter;
};

// A function-local static, built on the first call and shared by every test. SetUp numbers serials
// in this order, so a.der gets serial 1 and b.der gets serial 2.
const std::vector<Certificate>& Certificates() {
    static const std::vector<Certificate> all{
        {"a.der", "gost12-256",
         "cn = \"Иванов Иван\"\norganization = \"ООО Ромашка\"\n"
         "dn_oid = \"1.2.643.3.131.1.1 007451234567\"\n",
         "2011-03-01 00:00:00", "2012-03-01 00:00:00"},
        {"b.der", "gost12-512",
         "cn = \"Петров Пётр\"\nlocality = \"Челябинск\"\n"
         "dn_oid = \"1.2.643.100.3 11223344595\"\n",
         "2020-01-15 12:30:00", "2030-06-30 23:59:59"}};
    return all;
}

class Info : public testing::Test {
  protected:
    // Every test gets a new workspace, fresh keys and fresh self-signed certificates. The expected
    // key lines are therefore read from keys, never fixed. After the loop, a.der is converted to
    // PEM and a text file is written; both must be refused by info.
    void SetUp() override {
        int serial = 1;
        for (const Certificate& c : Certificates()) {
            const std::string base = c.file.substr(0, c.file.find('.'));
            const std::string key = (ws.path() / (base + ".key")).string();
            const std::string tmpl = (ws.path() / (base + ".cfg")).string();
            // The template is the subject lines, then serial, activation_date and expiration_date,
            // each on its own line. Because of serial++, a.der gets serial 1 and b.der gets serial
            // 2.
            writeText(tmpl, c.dn + "serial = " + std::to_string(serial++) +
                                "\nactivation_date = \"" + c.notBefore +
                                " UTC\"\nexpiration_date = \"" + c.notAfter + " UTC\"\n");
            // Each run makes a new private key of the listed type, so the key printed by info
            // changes from run to run.
            test::mustRun(
                {CERTTOOL, "--generate-privkey", "--key-type", c.keyType, "--outfile", key});
            test::mustRun({CERTTOOL, "--generate-self-signed", "--load-privkey", key, "--template",
                           tmpl, "--outder", "--outfile", (ws.path() / c.file).string()});
            // Must follow the certificate's creation, because PublicKeyTail reads the key back out
            // of the file just written.
            keys[c.file] = PublicKeyTail(c.file);
        }
        // a.pem is the same certificate as a.der but in PEM. The second info test expects it
        // refused with the not-DER message.
        test::mustRun({OPENSSL, "x509", "-inform", "DER", "-in", (ws.path() / "a.der").string(),
                       "-outform", "PEM", "-out", (ws.path() / "a.pem").string()});
        // Content that is no certificate at all, for the same refusal message on a file that does
        // exist.
        writeText(ws.path() / "garbage.cer", "not a certificate\n");
    }

    // The last 64 bytes of the key's SubjectPublicKeyInfo, which end with its bit string, as
    // openssl writes them: the value the token's keys are compared with.
    std::string PublicKeyTail(const std::string& file) {
        // The intermediate files are named after the whole certificate file (a.der.pub,
        // a.der.spki), so the two certificates never overwrite each other's.
        const std::string pem = (ws.path() / (file + ".pub")).string();
        const std::string der = (ws.path() / (file + ".spki")).string();
        // -engine gost makes openssl load its GOST engine, which it needs to handle these key
        // types.
        test::mustRun({OPENSSL, "x509", "-engine", "gost", "-inform", "DER", "-in",
                       (ws.path() / file).string(), "-noout", "-pubkey", "-out", pem});
        test::mustRun({OPENSSL, "pkey", "-engine", "gost", "-pubin", "-in", pem, "-outform", "DER",
                       "-out", der});
        const std::string spki = readText(der);
        // A key under 64 bytes gives the text "short key" instead of hex. The expected key lines
        // then hold that text.
        if (spki.size() < 64) {
            return "short key";
        }
        std::string hex;
        // Each of the last 64 bytes becomes two lowercase hex digits, high nibble first, giving
        // 128 characters; a byte 0xA7 gives "a7". The cast to unsigned char keeps bytes of 0x80
        // and above from shifting as negative values.
        for (const char byte : spki.substr(spki.size() - 64)) {
            static constexpr char digits[] = "0123456789abcdef";
            hex += digits[static_cast<unsigned char>(byte) >> 4];
            hex += digits[static_cast<unsigned char>(byte) & 0xF];
        }
        return hex;
    }

    std::string Path(const std::string& name) const { return (ws.path() / name).string(); }

    // Held as a member so the directory and everything SetUp wrote last for the whole test.
    const test::TempDir ws;
    // Maps a certificate file name such as "a.der" to the hex tail of its key. Filled once per
    // certificate in SetUp.
    std::map<std::string, std::string> keys;
};

// Expected line: the subject attributes joined by commas, with the dn_oid values appearing under
// INN and SNILS, followed by the validity dates in dd.mm.yyyy.
const std::string kLineA =
    "CN=Иванов Иван,O=ООО Ромашка,INN=007451234567, действует с 01.03.2011 по 01.03.2012";
const std::string kLineB =
    "CN=Петров Пётр,L=Челябинск,SNILS=11223344595, действует с 15.01.2020 по 30.06.2030";

// Files are numbered from 1 in argument order. Each one prints its subject line and then a
// separate "key:" line.
TEST_F(Info, PrintsEachCertificateWithItsKey) {
    const test::CommandResult outcome = Cli({"info", Path("a.der"), Path("b.der")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(test::lines(outcome.output),
              (std::vector<std::string>{"1. " + kLineA, "key: " + keys["a.der"], "2. " + kLineB,
                                        "key: " + keys["b.der"]}));
}

// Numbering counts every argument, readable or not, so b.der, the third argument, prints as "3.".
// Errors come in argument order, and the non-zero status comes only after all files are handled.
TEST_F(Info, NamesEveryFileItCannotShowAndFailsAtTheEnd) {
    const test::CommandResult outcome =
        Cli({"info", Path("a.pem"), Path("missing.cer"), Path("b.der"), Path("garbage.cer")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(test::lines(outcome.output),
              (std::vector<std::string>{"3. " + kLineB, "key: " + keys["b.der"]}));
    EXPECT_EQ(
        test::lines(outcome.errors),
        (std::vector<std::string>{
            "Файл " + Path("a.pem") + " не является сертификатом X.509 в формате DER",
            "Не могу открыть файл " + Path("missing.cer"),
            "Файл " + Path("garbage.cer") + " не является сертификатом X.509 в формате DER"}));
}

// Any file name opens its file, whatever script it is in and even when it is no UTF-8.
TEST_F(Info, OpensFilesByAnyName) {
    const std::vector<std::string> names = {"ә-сертификат.cer", "日本.cer", "Zoë.cer",
                                            "\xff\xe7.cer"};
    std::vector<std::string> args = {"info"};
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        // Every name gets a byte-for-byte copy of a.der, so each entry expects kLineA and a.der's
        // key.
        writeText(ws.path() / name, readText(ws.path() / "a.der"));
        args.push_back(Path(name));
        // expected grows by two lines per file, so size/2+1 is the next number: sizes 0, 2, 4, 6
        // give 1, 2, 3, 4.
        expected.push_back(std::to_string(expected.size() / 2 + 1) + ". " + kLineA);
        expected.push_back("key: " + keys["a.der"]);
    }
    const test::CommandResult outcome = Cli(args);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_EQ(test::lines(outcome.output), expected);
}

// ----- template

struct TemplateCase {
    const char* name;
    std::string bytes;  // the file as it lies on disk
    // The exit code the CLI must return for this case.
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// What a template without any of the subject's names fills, after its first lines.
std::vector<std::string> EmptyFieldsAfterName() {
    // These nine lines follow the first lines in this order whenever the subject gives none of
    // their names. The cases append this list to their first lines.
    return {"edtSNILS=", "edtOGRN=", "edtEMAIL=",    "edtO=",     "edtL=",
            "edtST=",    "edtOU=",   "dbeCategory=", "edtStreet="};
}

// head is taken by value, so it can be appended to and returned without touching the caller's
// vector.
std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class TemplateFill : public testing::TestWithParam<TemplateCase> {};

// Each case writes its bytes into its own new temporary directory, so no file is left over from
// another case.
TEST_P(TemplateFill, PrintsTheFill) {
    const test::TempDir ws;
    const std::string file = (ws.path() / "template.xml").string();
    writeText(file, GetParam().bytes);
    const test::CommandResult outcome = Cli({"template", file});
    EXPECT_EQ(outcome.exitCode, GetParam().status) << outcome.errors;
    EXPECT_EQ(test::lines(outcome.output), GetParam().out);
    EXPECT_EQ(test::lines(outcome.errors), GetParam().err);
}

// Output and errors are compared line for line, in order, so any reordering of the printed fields
// fails the cases. Only the malformed XML declaration stops the load, with status 1 and the
// parser's message. The unclosed element still exits 0.
INSTANTIATE_TEST_SUITE_P(
    Cli, TemplateFill,
    testing::Values(
        TemplateCase{
            "LegalEntityInWindows1251",
            certdesk::Ansi(
                "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<template>\r\n"
                "<!-- выгрузка -->\r\n<subject>\r\n  INN=007451234567,SN=Иванов,GN=Иван Иванович,"
                "SNILS=11223344595,OGRN=1027401234567,Email=ivanov@example.ru,"
                "O=ООО &quot;Ромашка&quot;,L=Челябинск,ST=74 Челябинская область,OU=Бухгалтерия,"
                "title=Директор,streetAddress=ул. Ленина, д. 1,"
                "unstructuredName=INN=7451234567/КПП=745101001\r\n</subject>\r\n"
                "<subjectAltName><businessCategory>Главный бухгалтер</businessCategory>"
                "</subjectAltName>\r\n</template>\r\n"),
            0,
            {"ownerType=0", "edtINN=007451234567", "edtSN=Иванов", "edtGN1=Иван", "edtGN2=Иванович",
             "edtSNILS=11223344595", "edtOGRN=1027401234567", "edtEMAIL=ivanov@example.ru",
             "edtO=ООО \"Ромашка\"", "edtL=Челябинск", "edtST=74 Челябинская область",
             "edtOU=Бухгалтерия", "dbeCategory=Директор", "edtStreet=ул. Ленина, д. 1",
             "edtKPP=45101001"},
            {}},
        // The bytes of a UTF-8 file are read as Windows-1251 characters.
        TemplateCase{"Utf8FileReadAsWindows1251",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t><subject>INN=745112345678,"
                     "SN=Петров,GN=Пётр</subject></t>",
                     0,
                     Join({"ownerType=1", "edtINN=745112345678", "edtSN=РџРµС‚СЂРѕРІ"},
                          EmptyFieldsAfterName()),
                     {}},
        TemplateCase{"WithoutSubject",
                     "<t><other>INN=0012345678</other></t>",
                     0,
                     Join({"ownerType=1", "edtINN=", "edtSN="}, EmptyFieldsAfterName()),
                     {}},
        TemplateCase{"BusinessCategoryFillsABlankPosition",
                     certdesk::Ansi("<t><subject>INN=0074512345,OGRNIP=304745112345678</subject>"
                                    "<subjectAltName><x/><businessCategory>Главный &amp; "
                                    "бухгалтер</businessCategory></subjectAltName></t>"),
                     0,
                     {"ownerType=0", "edtINN=0074512345", "edtSN=", "edtSNILS=",
                      "edtOGRN=304745112345678", "edtEMAIL=", "edtO=", "edtL=", "edtST=", "edtOU=",
                      "dbeCategory=", "edtStreet=", "dbeCategory=Главный & бухгалтер"},
                     {}},
        // An unclosed last element loses its text; the rest fills as usual.
        TemplateCase{
            "SyntaxErrorFillsWhatWasRead",
            "<t><subject>INN=0012345678,SN=X</subject><subjectAltName>"
            "<businessCategory>lost",
            0,
            {"ownerType=0", "edtINN=0012345678", "edtSN=X", "edtSNILS=", "edtOGRN=", "edtEMAIL=",
             "edtO=", "edtL=", "edtST=", "edtOU=", "dbeCategory=", "edtStreet=", "dbeCategory="},
            {}},
        TemplateCase{"MalformedDeclarationFailsTheLoad",
                     "<?xml version=1.0?><t><subject>INN=0012345678</subject></t>",
                     1,
                     {},
                     {"missing value delimiter when parsing attributes"}}),
    test::CaseName());

TEST(TemplateFile, UnreadableFileFails) {
    const test::TempDir ws;
    // The file is never created. Its non-Latin name must come back unchanged in the error line.
    const std::string missing = (ws.path() / "нет.xml").string();
    const test::CommandResult outcome = Cli({"template", missing});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(test::lines(outcome.errors),
              std::vector<std::string>{"Не могу открыть файл " + missing});
}

// Both the directory and the file have non-Latin names. Only the third output line is checked; the
// first two are ownerType and edtINN.
TEST(TemplateFile, OpensAFileByAnyName) {
    const test::TempDir ws;
    fs::create_directory(ws.path() / "Қазақ");
    const std::string file = (ws.path() / "Қазақ/日本.xml").string();
    writeText(file, "<t><subject>INN=0012345678,SN=X</subject></t>");
    const test::CommandResult outcome = Cli({"template", file});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_EQ(test::lines(outcome.output).at(2), "edtSN=X");
}

// Nothing from a template or a file name can move the cursor, ring or restyle the terminal.
TEST(Terminal, ControlCharactersAreShownEscaped) {
    const test::TempDir ws;
    const std::string file = (ws.path() / "template.xml").string();
    // The literal is split after \x07 because a hex escape takes every hex digit that follows it,
    // so "\x07B" would become a single character.
    writeText(file,
              "<t><subject>INN=0012345678,SN=A\x1b[2J\x07"
              "B\rC\\D</subject></t>");
    const test::CommandResult filled = Cli({"template", file});
    EXPECT_EQ(filled.exitCode, 0) << filled.errors;
    // ESC, BEL and CR are printed as \x with two uppercase hex digits, and a real backslash is
    // doubled. This keeps a printed "\x1B" apart from a literal backslash in the data.
    EXPECT_EQ(test::lines(filled.output).at(2), "edtSN=A\\x1B[2J\\x07B\\x0DC\\\\D");

    // No such file exists. The newline and ESC in its name must come back escaped in the error,
    // while the directory part is printed unchanged.
    const std::string missing = (ws.path() / "a\nb\x1b.xml").string();
    const test::CommandResult failed = Cli({"template", missing});
    EXPECT_EQ(failed.exitCode, 1);
    // The whole error text is compared exactly: one line ending in a single newline.
    EXPECT_EQ(failed.errors, "Не могу открыть файл " + ws.path().string() + "/a\\x0Ab\\x1B.xml\n");
}

// ----- arguments

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // The usage error printed before the fixed help hint line.
    std::string firstErrorLine;
};

class Usage : public testing::TestWithParam<UsageCase> {};

// Every usage refusal exits with 2. The info and template tests use 1 for failures with files.
TEST_P(Usage, RefusesWithAHint) {
    const test::TempDir ws;
    const test::CommandResult outcome = Cli(GetParam().args);
    EXPECT_EQ(outcome.exitCode, GetParam().status);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(
        test::lines(outcome.errors),
        (std::vector<std::string>{GetParam().firstErrorLine, "Справка: certdesk-cli --help"}));
}

// In TemplateWithTwoFiles neither file exists, yet the expected error is the usage message, so the
// argument count is checked before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Cli, Usage,
    testing::Values(UsageCase{"NoCommand", {}, 2, "Не указана команда."},
                    UsageCase{"InfoWithoutFiles", {"info"}, 2, "Не указаны файлы сертификатов."},
                    UsageCase{
                        "TemplateWithoutFile", {"template"}, 2, "Укажите один файл xml-шаблона."},
                    UsageCase{"TemplateWithTwoFiles",
                              {"template", "a.xml", "b.xml"},
                              2,
                              "Укажите один файл xml-шаблона."},
                    UsageCase{"UnknownCommand", {"show", "a.cer"}, 2, "Неизвестная команда: show"}),
    test::CaseName());

// Only checks that the usage line of each command appears somewhere in the output, with exit 0 and
// nothing on errors.
TEST(Help, DocumentsBothCommands) {
    const test::TempDir ws;
    const test::CommandResult outcome = Cli({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_NE(outcome.output.find("certdesk-cli info ФАЙЛ..."), std::string::npos);
    EXPECT_NE(outcome.output.find("certdesk-cli template ФАЙЛ.xml"), std::string::npos);
}

}  // namespace
