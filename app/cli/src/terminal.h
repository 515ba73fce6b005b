// certdesk-cli's side of the workflows: their questions answered from the command's options
// or, on a terminal, by asking; their messages written to the terminal; the PIN from a file,
// standard input or the terminal, never from the command line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "certdesk/dialogs.h"
#include "certdesk/workflows.h"

namespace certdesk::cli {

// Bad usage: exit status 2 with the message and a hint.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// UTF-8 for the terminal with every control character written as "\xNN" (and "\" as "\\"),
// so nothing from a certificate, a template or a file name can move the cursor, ring or
// restyle the terminal.
std::string TerminalText(std::string_view utf8);
// The program's Windows-1251 text, line breaks as "\n", for the terminal.
void PrintLine(std::ostream& stream, std::string_view ansi);
bool OnTerminal();

// Where the PIN comes from; it is read once and kept for the command.
struct PinSource {
    std::optional<std::filesystem::path> file;  // --pin-file; "-" is standard input
    bool standardInput = false;                 // --pin-stdin
    bool defaultPin = false;                    // --default-pin
};

// How the questions of a command are answered.
struct Answers {
    bool yes = false;    // --yes: a warning's question is answered Yes
    bool force = false;  // --force: a file that exists is replaced
    PinSource pin;
    std::optional<std::filesystem::path> saveAs;  // where a request goes; else its default name
    std::optional<std::filesystem::path> folder;  // the folder a search looks in
    std::optional<int> choice;                    // the item of a choice (1-based)
    std::optional<Button> boxAnswer;              // the answer to a box of three buttons
};

class TerminalDialogs : public Dialogs {
  public:
    explicit TerminalDialogs(Answers answers) : answers_(std::move(answers)) {}

    // Set when a question was answered No on the command's own behalf (no --yes, no terminal):
    // the message saying so and how to go on.
    const std::optional<std::string>& Refusal() const { return refusal_; }
    // Whether an error was shown: the command did not do its work.
    bool ErrorShown() const { return errorShown_; }
    void ResetForNext() {
        refusal_.reset();
        errorShown_ = false;
    }
    Answers& Given() { return answers_; }

    int ShowMessageBox(const std::string& text, MessageKind kind, ButtonSet buttons) override;
    int ShowMessageBoxDef(const std::string& text, MessageKind kind, ButtonSet buttons,
                          Button defaultButton) override;
    int ShowCaptionedBox(const std::string& text, MessageKind kind, const std::string& title,
                         ButtonSet buttons, Button defaultButton,
                         const std::vector<std::string>& captions) override;
    bool AskText(const std::string& caption, const std::string& prompt,
                 std::string& value) override;
    int MakeChoice(std::optional<ScreenPoint> anchor, const std::vector<std::string>& items,
                   const std::string& caption, int defaultIndex,
                   const std::string& additionalText) override;
    bool SelectFolder(const std::string& caption, const std::filesystem::path& root,
                      std::filesystem::path& directory) override;
    std::optional<std::filesystem::path> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> SaveFile(const FileDialogRequest& request) override;
    int SelectCertificate(const std::vector<CertificateRow>& rows) override;

  private:
    // A question with Yes and No: answered by the option that covers it, else asked on a
    // terminal, else No on the command's behalf with the hint.
    int YesOrNo(const std::string& text, bool covered, const std::string& hint);
    void Show(const std::string& text, MessageKind kind);

    Answers answers_;
    std::optional<std::string> pin_;
    std::optional<std::string> refusal_;
    bool errorShown_ = false;
};

// The host of a workflow on the command line: no wait to show, the certificate file of the
// command, and the file a search found.
class CliHost : public WorkflowHost {
  public:
    CliHost(TerminalDialogs& dialogs, std::filesystem::path certificateFile)
        : dialogs_(dialogs), certificateFile_(std::move(certificateFile)) {}

    Dialogs& Questions() override { return dialogs_; }
    void RunWithWaitText(const std::string&, const std::function<void()>& work) override { work(); }
    void ShowStatus(const std::string&) override {}
    void LetPendingMessagesRun() override {}
    std::filesystem::path CertificateFile() override { return certificateFile_; }
    void ShowCertificateFile(const std::filesystem::path& file) override {
        certificateFile_ = file;
        found_ = file;
    }
    const std::optional<std::filesystem::path>& Found() const { return found_; }

  private:
    TerminalDialogs& dialogs_;
    std::filesystem::path certificateFile_;
    std::optional<std::filesystem::path> found_;
};

}  // namespace certdesk::cli
