// The whole road through certdesk-cli, over the real KeyPorter and a software token of the
// test's own: requests as the window makes them, the checks' messages, the questions refused
// without --yes, installation, the search, the list, the test signature and a batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/gost_tools.h"
#include "certdesk/request_info.h"
#include "certdesk/request_subject.h"
#include "certdesk/subject_checks.h"
#include "certdesk/test_support.h"

namespace certdesk {
namespace {

using certdesk::test::PrintTo;

namespace fs = std::filesystem;
using test::CommandResult;

// The options of a form a person would type.
using Options = std::vector<std::pair<std::string, std::string>>;

// The order here is the order the options reach the CLI. SNILS is kept with its separators, the
// way a person types it.
const Options kLegalEntity = {
    {"--owner", "legal"},
    {"--surname", "Иванов"},
    {"--given-name", "Иван"},
    {"--patronymic", "Иванович"},
    {"--snils", "112-233-445 95"},
    {"--email", "ivanov@example.ru"},
    {"--position", "Директор"},
    {"--region", "77 г. Москва"},
    {"--town", "Москва"},
    {"--street", "ул. Вавилова, д. 19"},
    {"--organisation", "ПАО Ромашка"},
    {"--department", "Руководство"},
    {"--ogrn", "1027700132195"},
    {"--inn", "7707083893"},
    {"--kpp", "773601001"},
};

// Unlike kLegalEntity it has no patronymic, organisation, department or KPP, and its INN has 12
// digits. Its tag in the request cases is that INN alone.
const Options kEntrepreneur = {
    {"--owner", "entrepreneur"},      {"--surname", "Петров"},
    {"--given-name", "Пётр"},         {"--snils", "11223344595"},
    {"--email", "petrov@example.ru"}, {"--region", "74 Челябинская область"},
    {"--town", "Челябинск"},          {"--street", "ул. Кирова, 1"},
    {"--ogrn", "304500116000157"},    {"--inn", "500100732259"},
};

// The same form as the window would hold it once a person left each field.
SubjectForm FormOf(const Options& options) {
    SubjectForm form;
    for (const auto& [option, value] : options) {
        if (option == "--owner") {
            // Any value other than "legal" means Entrepreneur. A list without --owner never calls
            // SetOwner, so the form keeps its default owner.
            SetOwner(form, value == "legal" ? OwnerType::LegalEntity : OwnerType::Entrepreneur);
            continue;
        }
        // An option is matched against the option column of SubjectFieldNames. An option with no
        // entry there sets no field.
        for (const SubjectFieldName& name : SubjectFieldNames())
            if (option == name.option)
                form[name.field] = LeftFieldText(name.field, Ansi(value));
    }
    return form;
}

class RoadTest : public ::testing::Test {
  protected:
    // SetUp initialises the token for each test, so each test starts with no keys.
    // ChecksRefuseWithTheWindowsMessages relies on that for its last request.
    void SetUp() override { store_.initToken(); }

    CommandResult Cli(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), CERTDESK_CLI);
        // XDG_STATE_HOME is pointed inside this test's directory, so any state the CLI keeps under
        // it is not shared between tests.
        return test::runCommand(args, {"XDG_STATE_HOME=" + (dir_.path() / "state").string()}, input,
                                true);
    }
    // Each pair is flattened into option then value, and more is appended as it stands, for
    // example "request --owner legal ... --default-pin --out path".
    CommandResult Request(const Options& options, std::vector<std::string> more) {
        std::vector<std::string> args = {"request"};
        for (const auto& [option, value] : options)
            args.insert(args.end(), {option, value});
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    }
    fs::path File(const std::string& name) const { return dir_.path() / name; }
    // The test CA signs the request's bytes. The certificate is written beside it under the
    // request's stem, so request.req gives request.cer.
    std::string Issue(const fs::path& request) {
        const test::Bytes certificate = ca_.issue(test::readBytes(request));
        const fs::path file = File(request.stem().string() + ".cer");
        test::writeBytes(file, certificate);
        return file.string();
    }

    test::TempDir dir_;
    test::SoftTokenStore store_;
    test::TestCa ca_;
};

struct RequestCase {
    const char* name;
    // Points at namespace-scope Options, which outlive every test that reads them.
    const Options* options;
    // The expected SubscriberTag. For the legal entity, "7707083893" is padded with 00 and joined
    // to the KPP by a dash, giving 007707083893-773601001. The entrepreneur's tag is the 12-digit
    // INN alone.
    std::string tag;
};

class RequestTest : public RoadTest, public ::testing::WithParamInterface<RequestCase> {};

// The request carries the subject the window's core builds from the same form, and is one
// certtool reads and verifies.
TEST_P(RequestTest, CarriesTheWindowsSubject) {
    const fs::path out = File("request.req");
    const CommandResult made = Request(*GetParam().options, {"--default-pin", "--out", out});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_NE(made.output.find("Запрос сохранён"), std::string::npos) << made.output;

    SubjectForm form = FormOf(*GetParam().options);
    // The form is checked as the window would check it. A thrown SubjectCheckError here fails the
    // test before any comparison.
    CheckSubject(form);
    EXPECT_EQ(Utf8FromAnsi(SubscriberTag(form)), GetParam().tag);
    // The attribute types that readRequest reports as OID strings. Any type not in this map is
    // expected exactly as RequestSubject names it.
    static const std::map<std::string, std::string> oids = {{"CN", "2.5.4.3"}, {"C", "2.5.4.6"},
                                                            {"O", "2.5.4.10"}, {"ST", "2.5.4.8"},
                                                            {"L", "2.5.4.7"},  {"OU", "2.5.4.11"}};
    std::vector<std::pair<std::string, std::string>> expected;
    for (const RequestAttribute& a : RequestSubject(form))
        expected.emplace_back(oids.count(a.type) ? oids.at(a.type) : a.type, Utf8FromAnsi(a.value));
    const test::RequestInfo info = test::readRequest(test::readBytes(out));
    EXPECT_EQ(info.subject, expected);
    // Only the last extended key usage entry is checked.
    EXPECT_EQ(info.extendedKeyUsage.back(), "1.2.643.3.6.0.13") << "13 months unless told";

    // certtool reads the request independently; its "verified" line shows the request's
    // self-signature checks out.
    const CommandResult shown =
        test::runCommand({"certtool", "--crq-info", "--infile", out.string()});
    EXPECT_NE(shown.output.find("Self signature: verified"), std::string::npos) << shown.output;
}

// Copies that RequestCase points at, one per owner type.
const Options kLegalEntityOptions = kLegalEntity;
const Options kEntrepreneurOptions = kEntrepreneur;

INSTANTIATE_TEST_SUITE_P(
    Owners, RequestTest,
    ::testing::Values(RequestCase{"LegalEntity", &kLegalEntityOptions, "007707083893-773601001"},
                      RequestCase{"Entrepreneur", &kEntrepreneurOptions, "500100732259"}),
    test::CaseName());

// Takes the list by value, so the shared constants stay intact. Every pair with that option is
// removed; if none has it, nothing changes.
Options Without(Options options, const std::string& option) {
    std::erase_if(options, [&](const auto& o) { return o.first == option; });
    return options;
}

// The option is removed and then appended, so the changed pair always ends up last.
Options With(Options options, const std::string& option, const std::string& value) {
    options = Without(std::move(options), option);
    options.emplace_back(option, value);
    return options;
}

// The checks refuse with the message the window shows, status 1, before the token is touched.
TEST_F(RoadTest, ChecksRefuseWithTheWindowsMessages) {
    // Each form breaks one rule. Several differ from a valid value only in the last digit, for
    // example INN 7707083894 against 7707083893. The set below requires a distinct message for
    // each, so two forms stopped by the same check fail the test.
    const std::vector<Options> forms = {
        Without(kLegalEntity, "--owner"),
        Without(kLegalEntity, "--inn"),
        With(kLegalEntity, "--inn", "7707083894"),
        With(kLegalEntity, "--snils", "11223344596"),
        With(kLegalEntity, "--email", "ivanov@"),
        With(kLegalEntity, "--ogrn", "1027700132196"),
        Without(kLegalEntity, "--organisation"),
        Without(kEntrepreneur, "--given-name"),
        With(kEntrepreneur, "--email", "alyona.ё@example.ru"),
        With(kLegalEntity, "--inn", "500100732259"),
        With(kLegalEntity, "--position", std::string(65, 'x')),
        Without(kLegalEntity, "--town"),
        Without(kLegalEntity, "--street"),
        Without(kLegalEntity, "--ogrn"),
        With(kLegalEntity, "--street", std::string(129, 'x')),
    };
    std::set<std::string> messages;
    for (const Options& options : forms) {
        SubjectForm form = FormOf(options);
        std::string message;
        try {
            // The expected text is taken from the core's own check, so the test hard-codes no
            // messages. The CLI must print exactly what the window would show.
            CheckSubject(form);
        } catch (const SubjectCheckError& e) {
            message = Utf8FromAnsi(e.Message());
        }
        // An empty message means CheckSubject accepted the form, so that case would test nothing.
        ASSERT_FALSE(message.empty());
        EXPECT_TRUE(messages.insert(message).second) << "a case repeats " << message;
        const CommandResult refused = Request(options, {"--default-pin"});
        EXPECT_EQ(refused.exitCode, 1) << message;
        std::string shown = message;
        // The core's message uses CRLF line breaks while the CLI prints LF. Each "\r\n" is
        // replaced, searching again from the start each time.
        for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;)
            shown.replace(at, 2, "\n");
        // The exact match means nothing else reaches the error output, such as a token message.
        EXPECT_EQ(refused.errors, shown + "\n");
    }
    // Without --yes a request goes on only on a token with no keys: none was left behind.
    EXPECT_EQ(Request(kLegalEntity, {"--default-pin", "--out", File("ok.req")}).exitCode, 0);
}

// On a token holding keys, a request goes on only when told so; a file that exists is replaced
// only with --force, and that is refused before any key pair is made.
TEST_F(RoadTest, QuestionsAreRefusedUnlessTheOptionsSaySo) {
    const fs::path first = File("first.req");
    // This request leaves a key pair on the token, which makes the next request ask about existing
    // keys.
    ASSERT_EQ(Request(kLegalEntity, {"--default-pin", "--out", first}).exitCode, 0);
    const CommandResult warned = Request(kLegalEntity, {"--default-pin", "--out", File("b.req")});
    EXPECT_EQ(warned.exitCode, 1);
    EXPECT_NE(warned.errors.find("На устройстве найдены ключи."), std::string::npos);
    EXPECT_NE(warned.errors.find("--yes"), std::string::npos) << warned.errors;
    EXPECT_FALSE(fs::exists(File("b.req")));

    const std::string before = test::readText(first);
    // --yes passes the keys question, but the output file exists and --force is missing. The
    // unchanged contents show nothing was written.
    const CommandResult kept = Request(kLegalEntity, {"--default-pin", "--yes", "--out", first});
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.errors.find("--force"), std::string::npos) << kept.errors;
    EXPECT_EQ(test::readText(first), before);

    const CommandResult replaced =
        Request(kLegalEntity, {"--default-pin", "--yes", "--force", "--out", first});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
    // A new key pair goes into the replaced request, so its contents differ from before.
    EXPECT_NE(test::readText(first), before);
    // The event log beside the program names the file replaced.
    const std::string log = test::readText(fs::path(CERTDESK_CLI).parent_path() / "error.log");
    EXPECT_NE(log.find(first.string()), std::string::npos) << log;
}

// The PIN comes from a file, standard input or the terminal, never the command line; a wrong
// one ends with the token's message.
TEST_F(RoadTest, PinNeverFromTheCommandLine) {
    // Exit 2, the same status as the usage refusals, so --pin is rejected as an argument.
    const CommandResult onLine = Request(kLegalEntity, {"--pin", test::kDefaultPin});
    EXPECT_EQ(onLine.exitCode, 2);
    EXPECT_NE(onLine.errors.find("PIN не принимается"), std::string::npos);
    // With no PIN source given, the refusal must name --pin-file as a way out.
    const CommandResult noTerminal = Request(kLegalEntity, {});
    EXPECT_EQ(noTerminal.exitCode, 2);
    EXPECT_NE(noTerminal.errors.find("--pin-file"), std::string::npos) << noTerminal.errors;
    // The PIN file ends in a newline, and the request must still succeed.
    test::writeText(File("pin"), std::string(test::kDefaultPin) + "\n");
    EXPECT_EQ(Request(kLegalEntity, {"--pin-file", File("pin"), "--out", File("a.req")}).exitCode,
              0);
    std::vector<std::string> args = {"request"};
    for (const auto& [option, value] : kLegalEntity)
        args.insert(args.end(), {option, value});
    // --yes is needed because the successful request just above left keys on the token.
    args.insert(args.end(), {"--yes", "--pin-stdin", "--out", File("b.req")});
    // "0000" is given on standard input as the wrong PIN.
    const CommandResult wrong = Cli(args, "0000\n");
    EXPECT_EQ(wrong.exitCode, 1);
    // The whole error output is exactly the token's connection message.
    EXPECT_EQ(wrong.errors, "Ошибка подключения к токену\n");
}

// Install, install again, find, list and test-sign, the signature checked by certtool.
TEST_F(RoadTest, InstallFindListAndTestSign) {
    const fs::path request = File("request.req");
    ASSERT_EQ(Request(kLegalEntity, {"--default-pin", "--out", request}).exitCode, 0);
    const std::string certificate = Issue(request);

    const CommandResult installed = Cli({"install", certificate, "--default-pin"});
    EXPECT_EQ(installed.exitCode, 0) << installed.errors;
    EXPECT_EQ(installed.output, "Сертификат успешно установлен\n");
    // A second install of the same certificate is refused with status 1 and a two-line message.
    const CommandResult again = Cli({"install", certificate, "--default-pin"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.errors,
              "Сертификат уже установлен на устройстве.\n"
              "Повторная установка НЕ требуется!\n");

    fs::create_directory(File("issued"));
    fs::copy_file(certificate, File("issued") / "mine.cer");
    // find must print the path of the copy it found in the folder. Once the copy is removed, find
    // exits 1.
    const CommandResult found = Cli({"find", File("issued")});
    EXPECT_EQ(found.exitCode, 0) << found.errors;
    EXPECT_NE(found.output.find((File("issued") / "mine.cer").string()), std::string::npos);
    fs::remove(File("issued") / "mine.cer");
    EXPECT_EQ(Cli({"find", File("issued")}).exitCode, 1);

    const CommandResult listed = Cli({"list"});
    EXPECT_EQ(listed.exitCode, 0);
    // The list numbers certificates from 1. For this legal-entity form the CN carries the
    // organisation name.
    EXPECT_NE(listed.output.find("1. CN=ПАО Ромашка,O=ПАО Ромашка"), std::string::npos)
        << listed.output;

    // Signs twice: once choosing the certificate by its file, once by its number on the token.
    // --force is needed each time because test.p7s may already exist.
    for (const std::vector<std::string>& source :
         {std::vector<std::string>{certificate}, std::vector<std::string>{"--token", "1"}}) {
        std::vector<std::string> args = {"test-sign", "--default-pin", "--force", "--signature",
                                         File("test.p7s")};
        args.insert(args.end(), source.begin(), source.end());
        const CommandResult signedOk = Cli(args);
        EXPECT_EQ(signedOk.exitCode, 0) << signedOk.errors;
        // certtool checks the CMS against the test CA's certificate as the trusted issuer, with
        // "TestData" as the signed content.
        const test::CmsVerdict verified =
            test::certtoolVerifiesCms(test::readBytes(File("test.p7s")), ca_.certificateFile(),
                                      test::Trusted::Issuer, "TestData");
        EXPECT_TRUE(verified.ok) << verified.output;
    }
    // The token holds one certificate, so number 2 is refused, and the error lists what is
    // available, numbered.
    const CommandResult noSuch = Cli({"test-sign", "--token", "2", "--default-pin"});
    EXPECT_EQ(noSuch.exitCode, 1);
    EXPECT_NE(noSuch.errors.find("1. ПАО Ромашка"), std::string::npos) << noSuch.errors;
}

// A folder of templates, one of them broken: the others are made, and the table says which.
TEST_F(RoadTest, BatchGoesOnPastAFailure) {
    const fs::path folder = File("templates");
    fs::create_directory(folder);
    const fs::path out = File("requests");
    fs::create_directory(out);
    // a.xml is a complete legal entity and c.xml a complete entrepreneur with OGRNIP. b.xml has
    // little beyond SN and INN and is expected to fail with an empty tag column.
    test::writeText(folder / "a.xml",
                    Ansi("<r><subject>SN=Иванов,GN=Иван Иванович,SNILS=11223344595,"
                         "Email=a@example.ru,O=ООО А,L=Москва,ST=77 г. Москва,title=Директор,"
                         "streetAddress=ул. Ленина 1,OGRN=1027700132195,INN=007707083893,"
                         "unstructuredName=КПП=0773601001</subject></r>"));
    test::writeText(folder / "b.xml", Ansi("<r><subject>SN=Петров,INN=500100732259</subject></r>"));
    test::writeText(
        folder / "c.xml",
        Ansi("<r><subject>SN=Сидоров,GN=Сидор Сидорович,SNILS=11223344595,Email=s@example.ru,"
             "L=Москва,ST=77 г. Москва,streetAddress=ул. Мира 2,"
             "OGRNIP=304500116000157,INN=500100732259</subject></r>"));
    // --yes is needed because after the first template's request the token already holds keys.
    const CommandResult batch = Cli({"batch", folder, "--out-dir", out, "--default-pin", "--yes"});
    // One failed template makes the whole batch exit 1, even though the other requests were made.
    EXPECT_EQ(batch.exitCode, 1) << batch.errors;
    const std::string& table = batch.output;
    const std::size_t header = table.find("шаблон\tтег\tзапрос или сообщение\n");
    ASSERT_NE(header, std::string::npos) << table;
    // The request path starts with the output directory followed by the INN part of the tag. Only
    // that prefix is checked.
    EXPECT_NE(table.find("a.xml\t007707083893-773601001\t" + out.string() + "/007707083893"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("b.xml\t\t"), std::string::npos) << table;
    EXPECT_NE(table.find("c.xml\t500100732259\t" + out.string() + "/500100732259"),
              std::string::npos)
        << table;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(out))
        made.push_back(entry.path().filename().string());
    // Exactly two files, so the failed b.xml left nothing behind in the output directory.
    EXPECT_EQ(made.size(), 2u);
}

}  // namespace
}  // namespace certdesk
