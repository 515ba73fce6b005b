// certdesk-cli: the whole road without the window, through the same workflows: requests,
// installation, the folder search, the list, the test signature, requests from a folder of
// templates; and a look at certificate files and templates.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/file_list.h"
#include "certdesk/files.h"
#include "certdesk/paths.h"
#include "certdesk/request_subject.h"
#include "certdesk/subject_checks.h"
#include "certdesk/subject_fill.h"
#include "certdesk/token_client.h"
#include "certdesk/workflows.h"
#include "certdesk/xml_parser.h"
#include "help.h"
#include "terminal.h"

namespace certdesk::cli {
namespace {

namespace fs = std::filesystem;

// Exit statuses: kDone when the work was done, and kFailed when an error was shown or a question
// was refused. kBadUsage is returned only by main for a UsageError, and kCancelled when a workflow
// stopped with neither an error nor a refusal.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
constexpr int kCancelled = 3;

// The subject field an option names, if it names one.
std::optional<SubjectField> FieldOption(std::string_view option) {
    // Looks the option up in SubjectFieldNames by its option text, and the first entry with that
    // text wins. nullopt makes Parse treat an unlisted "--" word as an unknown option.
    for (const SubjectFieldName& name : SubjectFieldNames())
        if (option == name.option)
            return name.field;
    return std::nullopt;
}

// Options that take the next argument as their value; Parse checks this set together with the
// subject field options.
const std::set<std::string, std::less<>> kValued = {"--template", "--owner",    "--months",
                                                    "--out",      "--out-dir",  "--pin-file",
                                                    "--token",    "--signature"};
// Options that stand alone. Parse tests this set first, so a name present in both sets would be
// taken as a flag.
const std::set<std::string, std::less<>> kFlags = {"--yes",         "--force", "--pin-stdin",
                                                   "--default-pin", "--pki",   "--help"};

// Parse's result. The first word that is not an option becomes the command, wherever it stands;
// later such words are positional, in order.
struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;

    bool Flag(std::string_view name) const { return flags.count(name) != 0; }
    // A repeated valued option keeps only its last value, because Parse overwrites the map entry.
    std::optional<std::string> Value(std::string_view name) const {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
};

Arguments Parse(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Both the separate form and the "=" form of --pin are refused, wherever they stand,
        // before the word is looked up anywhere else.
        if (arg == "--pin" || arg.rfind("--pin=", 0) == 0)
            throw UsageError(
                "PIN не принимается в командной строке (её видят другие пользователи): "
                "--pin-file ФАЙЛ, --pin-stdin, --default-pin или ввод с терминала.");
        if (kFlags.count(arg)) {
            parsed.flags.insert(arg);
        } else if (kValued.count(arg) || FieldOption(arg)) {
            if (i + 1 >= args.size())
                throw UsageError("Не указано значение " + arg + ".");
            // The value is always the next argument, even one starting with "--": "--out --yes"
            // sets --out to "--yes".
            parsed.values[arg] = args[++i];
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            // Reached only for words longer than "--". A bare "--" falls through and becomes the
            // command or a positional word.
            throw UsageError("Неизвестный параметр: " + arg);
        } else if (parsed.command.empty()) {
            parsed.command = arg;
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

// Only the options shared by the token commands are filled in here; saveAs, folder, choice and
// boxAnswer are set by the command that needs them.
Answers AnswersOf(const Arguments& args) {
    Answers answers;
    answers.yes = args.Flag("--yes");
    answers.force = args.Flag("--force");
    answers.pin.standardInput = args.Flag("--pin-stdin");
    answers.pin.defaultPin = args.Flag("--default-pin");
    if (auto file = args.Value("--pin-file"))
        answers.pin.file = fs::path(*file);
    return answers;
}

// Accepts only a whole-text integer in [low, high]. "12" passes for 1..13. "12x" stops with used
// at 2 of 3, while "" or an overflowing number makes stoi throw and leaves used at 0; each of
// these raises a UsageError naming the option.
int Number(const std::string& text, const char* what, int low, int high) {
    int value = 0;
    std::size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < low || value > high)
        throw UsageError(std::string(what) + " — число от " + std::to_string(low) + " до " +
                         std::to_string(high) + ", а не \"" + text + "\".");
    return value;
}

// How a workflow ended, as an exit status: a refusal on the command's behalf says why.
int Outcome(const TerminalDialogs& dialogs, bool done) {
    if (dialogs.Refusal()) {
        PrintLine(std::cerr, *dialogs.Refusal());
        return kFailed;
    }
    if (dialogs.ErrorShown())
        return kFailed;
    return done ? kDone : kCancelled;
}

// Runs a workflow; a cancellation ends it like a question answered No.
template <typename Work>
bool Completes(Work&& work) {
    // Only SilentAbort is caught here; Error, UsageError and any other exception from the work go
    // on to the caller.
    try {
        work();
        return true;
    } catch (const SilentAbort&) {
        return false;
    }
}

// Two lowercase digits per byte, high nibble first: byte 0xAB gives "ab", and an empty input gives
// "".
std::string LowerHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        hex += digits[value >> 4];
        hex += digits[value & 0xF];
    }
    return hex;
}

// Each file is reported on its own, and the loop goes on past unreadable or non-certificate files;
// a single failure makes the status kFailed. Numbers follow the argument position, so a failed
// file leaves a gap in the numbering.
int Info(const std::vector<fs::path>& files) {
    int status = kDone;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string bytes;
        try {
            bytes = ReadFileToString(files[i]);
        } catch (const Error& e) {
            PrintLine(std::cerr, e.Message());
            status = kFailed;
            continue;
        }
        const CertInfoRecord record(bytes, ciSubject | ciNotBefore | ciNotAfter);
        // A zero mask means none of the requested parts could be read from the bytes.
        if (record.Info().Mask == 0) {
            std::cerr << "Файл " << TerminalText(files[i].native())
                      << " не является сертификатом X.509 в формате DER\n";
            status = kFailed;
            continue;
        }
        PrintLine(std::cout, CertificateListLine(static_cast<int>(i + 1), record.Info()));
        std::cout << "key: " << LowerHex(GetCertMatchKey(bytes)) << '\n';
    }
    return status;
}

SubjectFill TemplateFill(const fs::path& file) {
    TquorXMLParser2 parser;
    parser.LoadFromFile(file);
    return FillFromTemplate(parser);
}

int Template(const fs::path& file) {
    const SubjectFill fill = TemplateFill(file);
    std::cout << "ownerType=" << static_cast<int>(fill.ownerType) << '\n';
    for (const FieldAssignment& assignment : fill.assignments) {
        // SubjectFieldNames is indexed by the field's enum value, so the table's order must follow
        // SubjectField.
        const char* control =
            SubjectFieldNames()[static_cast<std::size_t>(assignment.field)].control;
        PrintLine(std::cout, control + ("=" + assignment.value));
    }
    return kDone;
}

// The form of a request: the template's fill, then the owner type and fields given as options,
// each as leaving its field in the window leaves it.
SubjectForm RequestForm(const Arguments& args, const std::optional<fs::path>& templateFile) {
    SubjectForm form;
    if (templateFile)
        ApplyFill(form, TemplateFill(*templateFile));
    if (auto owner = args.Value("--owner")) {
        if (*owner == "legal")
            SetOwner(form, OwnerType::LegalEntity);
        else if (*owner == "entrepreneur")
            SetOwner(form, OwnerType::Entrepreneur);
        else
            throw UsageError("--owner: legal или entrepreneur, а не \"" + *owner + "\".");
    }
    // Field options are applied after both the template and the owner, so an option given on the
    // command line replaces whatever either of them put in that field.
    for (const SubjectFieldName& name : SubjectFieldNames())
        if (auto value = args.Value(name.option))
            form[name.field] = LeftFieldText(name.field, Ansi(*value));
    return form;
}

// The validity period when the bridge takes it: 13 months, as the window offers first.
std::optional<int> ValidityMonths(const Arguments& args) {
    const std::optional<std::string> given = args.Value("--months");
    // Without EKU support the period is not passed at all: a given --months is a usage error, and
    // nullopt is returned.
    if (!TokenHasEKUSupport()) {
        if (given)
            throw UsageError("Библиотека KeyPorter не принимает срок действия (--months).");
        return std::nullopt;
    }
    // With support the range is 1..13, so "--months 14" fails in Number.
    return given ? Number(*given, "--months", 1, 13) : 13;
}

// One request: the checks, then the key pair and request on the token, saved. The file written,
// or nothing with the outcome's status.
std::optional<fs::path> MakeRequest(TerminalDialogs& dialogs, SubjectForm form,
                                    std::optional<int> months, int& status) {
    // CheckSubject runs first, so a form that fails its checks throws before the existence test or
    // any token work.
    CheckSubject(form);
    // A file that may not be replaced is refused before a key pair is made for it.
    const std::optional<fs::path>& out = dialogs.Given().saveAs;
    std::error_code error;
    // On a terminal the workflow's own replace question can still ask, so this early refusal
    // applies only without a terminal and without --force. A failing exists() call counts as no
    // file.
    if (out && fs::exists(*out, error) && !dialogs.Given().force && !OnTerminal())
        throw Error(Ansi("Файл с именем ") + DisplayPath(*out) +
                    Ansi(" уже существует; для замены укажите --force."));
    CliHost host(dialogs, {});
    std::optional<fs::path> written;
    // A SilentAbort leaves written empty, which Outcome turns into kCancelled unless a refusal or
    // an error was recorded.
    Completes([&] { written = GenerateKeyAndRequest(host, form, months); });
    status = Outcome(dialogs, written.has_value());
    if (written)
        std::cout << "Запрос сохранён: " << TerminalText(written->native()) << '\n';
    return written;
}

int Request(const Arguments& args) {
    if (!args.positional.empty())
        throw UsageError("Лишний аргумент: " + args.positional[0]);
    Answers answers = AnswersOf(args);
    if (auto out = args.Value("--out"))
        answers.saveAs = fs::path(*out);
    const std::optional<fs::path> templateFile =
        args.Value("--template") ? std::optional(fs::path(*args.Value("--template")))
                                 : std::nullopt;
    // The form is built before any dialogs exist, so a bad --owner or template stops the command
    // before any question is asked.
    const SubjectForm form = RequestForm(args, templateFile);
    TerminalDialogs dialogs(answers);
    int status = kDone;
    // MakeRequest prints the saved path itself, so only the status is used here.
    MakeRequest(dialogs, form, ValidityMonths(args), status);
    return status;
}

int Install(const Arguments& args) {
    if (args.positional.size() != 1)
        throw UsageError("Укажите один файл сертификата.");
    const fs::path file = args.positional[0];
    std::error_code error;
    // The file is checked before any dialog or host exists; CliHost then hands this path out as
    // CertificateFile().
    if (!fs::is_regular_file(file, error))
        throw Error(Ansi("Не могу открыть файл ") + DisplayPath(file));
    TerminalDialogs dialogs(AnswersOf(args));
    CliHost host(dialogs, file);
    return Outcome(dialogs, Completes([&] { InstallCertificate(host); }));
}

int Find(const Arguments& args) {
    if (args.positional.size() != 1)
        throw UsageError("Укажите один каталог.");
    Answers answers = AnswersOf(args);
    answers.folder = fs::path(args.positional[0]);
    std::error_code error;
    if (!fs::is_directory(*answers.folder, error))
        throw Error(Ansi("Не могу открыть каталог ") + DisplayPath(*answers.folder));
    TerminalDialogs dialogs(answers);
    CliHost host(dialogs, {});
    // Success is judged by whether ShowCertificateFile was called, not by Completes. A search that
    // ends without a hit is kFailed even when no error was shown.
    Completes([&] { FindCertificateInFolder(host); });
    if (host.Found())
        std::cout << TerminalText(host.Found()->native()) << '\n';
    return dialogs.ErrorShown() || !host.Found() ? kFailed : kDone;
}

int List(const Arguments& args) {
    if (!args.positional.empty())
        throw UsageError("Лишний аргумент: " + args.positional[0]);
    Answers answers = AnswersOf(args);
    // The three-button box gets No with --pki and Yes otherwise; ShowCaptionedBox returns this
    // answer without printing anything.
    answers.boxAnswer = args.Flag("--pki") ? Button::No : Button::Yes;
    TerminalDialogs dialogs(answers);
    CliHost host(dialogs, {});
    return Outcome(dialogs, Completes([&] { ShowTokenCertificates(host); }));
}

int TestSign(const Arguments& args) {
    Answers answers = AnswersOf(args);
    fs::path file;
    // --token and a certificate file exclude each other. --token answers the box No and picks a
    // 1-based item through choice, while a file answers it Yes and becomes the host's certificate
    // file.
    if (auto token = args.Value("--token")) {
        if (!args.positional.empty())
            throw UsageError("Укажите либо файл сертификата, либо --token N.");
        answers.boxAnswer = Button::No;
        answers.choice = Number(*token, "--token", 1, 1000000);
    } else if (args.positional.size() == 1) {
        file = args.positional[0];
        std::error_code error;
        if (!fs::is_regular_file(file, error))
            throw Error(Ansi("Не могу открыть файл ") + DisplayPath(file));
        answers.boxAnswer = Button::Yes;
    } else {
        throw UsageError("Укажите файл сертификата или --token N.");
    }
    TerminalDialogs dialogs(answers);
    CliHost host(dialogs, file);
    std::optional<std::string> signature;
    Completes([&] { signature = TestCertificate(host); });
    // The signature is written only when the test produced one. An existing file is replaced only
    // with --force, because the confirm callback returns answers.force.
    if (signature && args.Value("--signature"))
        WriteFileConfirm(fs::path(*args.Value("--signature")), *signature,
                         [&](const std::string&) { return answers.force; });
    return Outcome(dialogs, signature.has_value());
}

// One request per template of the folder, going on past failures; a table at the end.
int Batch(const Arguments& args) {
    if (args.positional.size() != 1)
        throw UsageError("Укажите один каталог с xml-шаблонами.");
    const fs::path folder = args.positional[0];
    // Requests go to the current directory unless --out-dir is given.
    const fs::path outDir = args.Value("--out-dir") ? fs::path(*args.Value("--out-dir")) : ".";
    const std::optional<int> months = ValidityMonths(args);
    // One TerminalDialogs serves every template, so the PIN is read once and reused; ResetForNext
    // clears only the refusal and the error flag.
    TerminalDialogs dialogs(AnswersOf(args));
    struct Row {
        fs::path templateFile;
        std::string tag;
        std::string outcome;  // the request file or the message, Windows-1251
    };
    std::vector<Row> rows;
    bool allDone = true;
    for (const fs::path& name : ListFiles(folder, "*.xml", faArchive)) {
        Row row{name, {}, {}};
        dialogs.ResetForNext();
        try {
            // Options apply on top of each template, so a field given on the command line is the
            // same in every request.
            SubjectForm form = RequestForm(args, folder / name);
            CheckSubject(form);
            row.tag = SubscriberTag(form);
            // The save path is set per template from its subscriber tag, so both MakeRequest's
            // existence test and SaveFile see this name.
            dialogs.Given().saveAs = outDir / RequestFileName(row.tag);
            int status = kDone;
            const std::optional<fs::path> written = MakeRequest(dialogs, form, months, status);
            if (written)
                row.outcome = DisplayPath(*written);
            else
                row.outcome =
                    dialogs.Refusal() ? Ansi("отказано (--yes, --force)") : Ansi("не сделано");
            allDone = allDone && written.has_value();
        } catch (const SilentAbort&) {
            row.outcome = Ansi("отменено");
            allDone = false;
        } catch (const Error& e) {
            row.outcome = e.Message();
            allDone = false;
        }
        rows.push_back(std::move(row));
    }
    std::cout << "шаблон\tтег\tзапрос или сообщение\n";
    for (const Row& row : rows) {
        std::cout << TerminalText(row.templateFile.native()) << '\t'
                  << TerminalText(Utf8FromAnsi(row.tag)) << '\t';
        std::string outcome = row.outcome;
        // Messages break their lines with CR LF; replacing each break with a space keeps one table
        // row per template.
        for (std::size_t at; (at = outcome.find("\r\n")) != std::string::npos;)
            outcome.replace(at, 2, " ");
        PrintLine(std::cout, outcome);
    }
    // A folder with no xml templates counts as a failure, as does any row without a written
    // request.
    return rows.empty() || !allDone ? kFailed : kDone;
}

int Run(const std::vector<std::string>& raw) {
    // --help, -h and --version are honoured only as the first argument; anywhere else, --help is
    // the per-command flag handled after Parse.
    if (!raw.empty() && (raw[0] == "--help" || raw[0] == "-h")) {
        std::cout << Help("");
        return kDone;
    }
    if (!raw.empty() && raw[0] == "--version") {
        std::cout << "certdesk-cli " << CERTDESK_VERSION << '\n';
        return kDone;
    }
    const Arguments args = Parse(raw);
    if (args.command.empty())
        throw UsageError("Не указана команда.");
    if (args.Flag("--help")) {
        const std::string help = Help(args.command);
        if (help.empty())
            throw UsageError("Неизвестная команда: " + args.command);
        std::cout << help;
        return kDone;
    }
    // info and template work on files alone and are dispatched before the table of workflow
    // commands.
    const std::vector<fs::path> files(args.positional.begin(), args.positional.end());
    if (args.command == "info") {
        if (files.empty())
            throw UsageError("Не указаны файлы сертификатов.");
        return Info(files);
    }
    if (args.command == "template") {
        if (files.size() != 1)
            throw UsageError("Укажите один файл xml-шаблона.");
        return Template(files[0]);
    }
    static const std::map<std::string, int (*)(const Arguments&)> kTokenCommands = {
        {"request", Request}, {"install", Install},    {"find", Find},
        {"list", List},       {"test-sign", TestSign}, {"batch", Batch}};
    const auto command = kTokenCommands.find(args.command);
    if (command == kTokenCommands.end())
        throw UsageError("Неизвестная команда: " + args.command);
    return command->second(args);
}

}  // namespace
}  // namespace certdesk::cli

// A UsageError gives kBadUsage plus the hint to run --help, and a SilentAbort that escaped gives
// kCancelled. An Error or any other std::exception is printed and falls through to kFailed.
int main(int argc, char** argv) {
    using namespace certdesk;
    try {
        return cli::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::cerr << cli::TerminalText(e.what()) << "\nСправка: certdesk-cli --help\n";
        return cli::kBadUsage;
    } catch (const SilentAbort&) {
        return cli::kCancelled;
    } catch (const Error& e) {
        cli::PrintLine(std::cerr, e.Message());
    } catch (const std::exception& e) {
        std::cerr << "Внутренняя ошибка: " << cli::TerminalText(e.what()) << '\n';
    }
    return cli::kFailed;
}
