/*
 * Answers each dialog call from a queue of scripted answers and never shows a window. The Answer
 * methods and Expect append entries to script_. Each dialog method packs its arguments into a
 * DialogQuestion and hands it to Take. Take records every question in asked_ and matches it
 * against the front entry by operation and text. On a mismatch it logs the problem and throws
 * UnexpectedDialog; otherwise it pops and returns the answer, logging any field differences when
 * the entry carries an expected question. Problems then adds every entry still queued, so a
 * finished script is clean only when that list is empty.
 */
#include "certdesk/scripted_dialogs.h"

#include <array>
#include <cstddef>
#include <utility>

namespace certdesk {

const char* DialogOperationName(DialogOperation operation) {
    // In the order of the enumeration, each as the Dialogs call is named.
    static constexpr std::array<const char*, 9> kNames = {
        "ShowMessageBox", "ShowMessageBoxDef", "ShowCaptionedBox", "AskText",          "MakeChoice",
        "SelectFolder",   "OpenFile",          "SaveFile",         "SelectCertificate"};
    // The build fails when the table and the enumeration differ in length; this holds only while
    // SelectCertificate is the last enumerator and the values run from zero.
    static_assert(kNames.size() ==
                  static_cast<std::size_t>(DialogOperation::SelectCertificate) + 1);
    // at() throws std::out_of_range for a value cast from outside the enumeration, instead of
    // reading past the table.
    return kNames.at(static_cast<std::size_t>(operation));
}

// Appends one entry with no expected question, so only operation and text are checked when it is
// taken. The method returns *this, so answers can be chained in the order they will be asked.
ScriptedDialogs& ScriptedDialogs::Queue(DialogOperation operation, const std::string& text,
                                        int result, std::optional<std::string> value,
                                        std::optional<std::filesystem::path> path) {
    // result serves the message boxes, MakeChoice and SelectCertificate; value serves AskText;
    // path serves SelectFolder, OpenFile and SaveFile. The other fields of an entry are never read
    // for its operation.
    script_.push_back(Answer{operation, text, result, std::move(value), std::move(path), {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::AnswerMessageBox(const std::string& text, int result) {
    return Queue(DialogOperation::MessageBox, text, result, std::nullopt);
}

ScriptedDialogs& ScriptedDialogs::AnswerMessageBoxDef(const std::string& text, int result) {
    return Queue(DialogOperation::MessageBoxDef, text, result, std::nullopt);
}

ScriptedDialogs& ScriptedDialogs::AnswerCaptionedBox(const std::string& text, int result) {
    return Queue(DialogOperation::CaptionedBox, text, result, std::nullopt);
}

ScriptedDialogs& ScriptedDialogs::AnswerAskText(const std::string& prompt,
                                                std::optional<std::string> entered) {
    // The result is unused for AskText; std::nullopt makes the prompt count as cancelled, so
    // AskText returns false and leaves the caller's value.
    return Queue(DialogOperation::AskText, prompt, 0, std::move(entered));
}

ScriptedDialogs& ScriptedDialogs::AnswerMakeChoice(const std::string& caption, int choice) {
    return Queue(DialogOperation::MakeChoice, caption, choice, std::nullopt);
}

ScriptedDialogs& ScriptedDialogs::AnswerSelectFolder(const std::string& caption,
                                                     std::optional<std::filesystem::path> folder) {
    // std::nullopt answers the folder prompt as cancelled: SelectFolder returns false and keeps
    // the directory it was given.
    return Queue(DialogOperation::SelectFolder, caption, 0, std::nullopt, std::move(folder));
}

ScriptedDialogs& ScriptedDialogs::AnswerOpenFile(const std::string& title,
                                                 std::optional<std::filesystem::path> file) {
    // The path, or std::nullopt for a cancelled dialog, is what OpenFile returns.
    return Queue(DialogOperation::OpenFile, title, 0, std::nullopt, std::move(file));
}

ScriptedDialogs& ScriptedDialogs::AnswerSaveFile(const std::string& title,
                                                 std::optional<std::filesystem::path> file) {
    return Queue(DialogOperation::SaveFile, title, 0, std::nullopt, std::move(file));
}

ScriptedDialogs& ScriptedDialogs::AnswerSelectCertificate(int choice) {
    // The certificate question carries no text, so it is queued with an empty one to match.
    return Queue(DialogOperation::SelectCertificate, "", choice, std::nullopt);
}

// The entry is matched by the expected question's operation and text like any other. The whole
// expected question is then attached to that same entry through back(), for Take to compare field
// by field.
ScriptedDialogs& ScriptedDialogs::Expect(ExpectedQuestion expected) {
    Queue(expected.question.operation, expected.question.text, expected.result,
          std::move(expected.entered), std::move(expected.path));
    script_.back().expected = std::move(expected.question);
    return *this;
}

namespace {

std::string ButtonsText(ButtonSet buttons) {
    // Buttons are shown as the number Bits() gives, so problem texts carry numbers rather than
    // names.
    return std::to_string(buttons.Bits());
}

std::string DefaultText(const std::optional<Button>& button) {
    // The button's enumeration value as a number, or "none" when there is no default button.
    return button ? std::to_string(static_cast<int>(*button)) : "none";
}

// Joins with "|", e.g. {"GOST", "PKI"} gives "GOST|PKI"; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : "|") + text;
    return joined;
}

std::string AnchorText(const std::optional<ScreenPoint>& anchor) {
    // Written as "x,y", or "none" without an anchor.
    return anchor ? std::to_string(anchor->x) + "," + std::to_string(anchor->y) : "none";
}

// The fields of the question's operation in which it differs from the expected one, as
// "name: asked (expected)"; empty when it is as expected.
std::vector<std::string> Differences(const DialogQuestion& asked, const DialogQuestion& expected) {
    std::vector<std::string> differences;
    // Each field that differs adds one entry, e.g. "kind: 1 (3)" for asked 1 where 3 was expected.
    // Entries come in the order the fields are compared.
    const auto compare = [&](const char* name, const std::string& got, const std::string& want) {
        if (got != want)
            differences.push_back(std::string(name) + ": " + got + " (" + want + ")");
    };
    switch (asked.operation) {
        // The cases fall through, so a captioned box is compared on title and captions, then on
        // the default button, then on kind and buttons. MessageBoxDef starts at the default
        // button, and MessageBox checks only kind and buttons.
        case DialogOperation::CaptionedBox:
            compare("title", asked.title, expected.title);
            compare("captions", Joined(asked.captions), Joined(expected.captions));
            [[fallthrough]];
        case DialogOperation::MessageBoxDef:
            compare("default button", DefaultText(asked.defaultButton),
                    DefaultText(expected.defaultButton));
            [[fallthrough]];
        case DialogOperation::MessageBox:
            compare("kind", std::to_string(static_cast<int>(asked.kind)),
                    std::to_string(static_cast<int>(expected.kind)));
            compare("buttons", ButtonsText(asked.buttons), ButtonsText(expected.buttons));
            break;
        case DialogOperation::AskText:
            compare("title", asked.title, expected.title);
            // value is the text the field held before the prompt, not the answer that is given.
            compare("value", asked.value, expected.value);
            break;
        case DialogOperation::MakeChoice:
            compare("default", std::to_string(asked.defaultIndex),
                    std::to_string(expected.defaultIndex));
            compare("additional text", asked.additionalText, expected.additionalText);
            compare("anchor", AnchorText(asked.anchor), AnchorText(expected.anchor));
            // An expected question with no items accepts any list.
            if (!expected.items.empty())
                compare("items", Joined(asked.items), Joined(expected.items));
            break;
        case DialogOperation::SelectFolder:
            compare("root", asked.root.string(), expected.root.string());
            compare("directory", asked.directory.string(), expected.directory.string());
            break;
        case DialogOperation::OpenFile:
        case DialogOperation::SaveFile:
            // The title is not compared here, because it is the question's text and was already
            // matched in Take.
            compare("filter", asked.file.filter, expected.file.filter);
            compare("default name", asked.file.defaultName.string(),
                    expected.file.defaultName.string());
            break;
        case DialogOperation::SelectCertificate:
            // Certificate rows are never compared.
            break;
    }
    return differences;
}

// A prompt that edits a value in place: the value changes only when the answer confirms one.
template <class T>
bool ConfirmedInto(std::optional<T> answer, T& value) {
    // The value is assigned only from a confirmed answer, so a cancel keeps what the caller had.
    if (!answer)
        return false;
    value = std::move(*answer);
    return true;
}

}  // namespace

std::vector<std::string> ScriptedDialogs::Problems() const {
    // Problems are listed in the order they were recorded, followed by the never-asked entries in
    // queue order; calling this leaves the queue unchanged.
    std::vector<std::string> problems = unexpected_;
    for (const Answer& answer : script_)
        problems.push_back(std::string("never asked: ") + DialogOperationName(answer.operation) +
                           " \"" + answer.text + "\"");
    return problems;
}

ScriptedDialogs::Answer ScriptedDialogs::Take(DialogQuestion question) {
    // The hook runs before the question is recorded or matched, so Pending() inside it still
    // counts the entry about to be taken, and it runs for unexpected questions too.
    if (questionHook_)
        questionHook_(question);
    // Every question is recorded, even one that is about to be refused.
    asked_.push_back(question);
    std::string problem;
    if (script_.empty()) {
        problem = std::string("unexpected ") + DialogOperationName(question.operation) + " \"" +
                  question.text + "\" (nothing queued)";
    } else if (script_.front().operation != question.operation ||
               script_.front().text != question.text) {
        problem = std::string("unexpected ") + DialogOperationName(question.operation) + " \"" +
                  question.text + "\" (queued: " + DialogOperationName(script_.front().operation) +
                  " \"" + script_.front().text + "\")";
    }
    // The problem is stored and reported before the throw. The front entry stays queued, so it
    // will later also show as never asked.
    if (!problem.empty()) {
        unexpected_.push_back(problem);
        if (hook_)
            hook_(problem);
        throw UnexpectedDialog(problem);
    }
    // The answer is moved out before pop_front destroys the queued entry.
    Answer answer = std::move(script_.front());
    script_.pop_front();
    if (answer.expected) {
        // Field differences are recorded and reported but do not stop the call: the scripted
        // answer is still returned.
        for (const std::string& difference : Differences(question, *answer.expected)) {
            const std::string look = std::string(DialogOperationName(question.operation)) + " \"" +
                                     question.text + "\" asked with " + difference;
            unexpected_.push_back(look);
            if (hook_)
                hook_(look);
        }
    }
    return answer;
}

int ScriptedDialogs::ShowMessageBox(const std::string& text, MessageKind kind, ButtonSet buttons) {
    // The scripted result is returned verbatim, whatever buttons were offered.
    return Take({.operation = DialogOperation::MessageBox,
                 .text = text,
                 .kind = kind,
                 .buttons = buttons})
        .result;
}

int ScriptedDialogs::ShowMessageBoxDef(const std::string& text, MessageKind kind, ButtonSet buttons,
                                       Button defaultButton) {
    return Take({.operation = DialogOperation::MessageBoxDef,
                 .text = text,
                 .kind = kind,
                 .buttons = buttons,
                 .defaultButton = defaultButton})
        .result;
}

int ScriptedDialogs::ShowCaptionedBox(const std::string& text, MessageKind kind,
                                      const std::string& title, ButtonSet buttons,
                                      Button defaultButton,
                                      const std::vector<std::string>& captions) {
    return Take({.operation = DialogOperation::CaptionedBox,
                 .text = text,
                 .kind = kind,
                 .buttons = buttons,
                 .defaultButton = defaultButton,
                 .title = title,
                 .captions = captions})
        .result;
}

bool ScriptedDialogs::AskText(const std::string& caption, const std::string& prompt,
                              std::string& value) {
    // The question carries the field's current text as value; the field changes only when the
    // answer holds a value.
    return ConfirmedInto(Take({.operation = DialogOperation::AskText,
                               .text = prompt,
                               .title = caption,
                               .value = value})
                             .value,
                         value);
}

int ScriptedDialogs::MakeChoice(std::optional<ScreenPoint> anchor,
                                const std::vector<std::string>& items, const std::string& caption,
                                int defaultIndex, const std::string& additionalText) {
    // The caption is the text matched against the queue; the result is not checked against the
    // number of items.
    return Take({.operation = DialogOperation::MakeChoice,
                 .text = caption,
                 .items = items,
                 .defaultIndex = defaultIndex,
                 .additionalText = additionalText,
                 .anchor = anchor})
        .result;
}

bool ScriptedDialogs::SelectFolder(const std::string& caption, const std::filesystem::path& root,
                                   std::filesystem::path& directory) {
    // The current directory goes into the question before the answer may replace it.
    return ConfirmedInto(Take({.operation = DialogOperation::SelectFolder,
                               .text = caption,
                               .directory = directory,
                               .root = root})
                             .path,
                         directory);
}

std::optional<std::filesystem::path> ScriptedDialogs::OpenFile(const FileDialogRequest& request) {
    // The request's title is the text the queued answer must carry; the whole request is recorded
    // for filter and default-name checks.
    return Take({.operation = DialogOperation::OpenFile, .text = request.title, .file = request})
        .path;
}

std::optional<std::filesystem::path> ScriptedDialogs::SaveFile(const FileDialogRequest& request) {
    return Take({.operation = DialogOperation::SaveFile, .text = request.title, .file = request})
        .path;
}

int ScriptedDialogs::SelectCertificate(const std::vector<CertificateRow>& rows) {
    // No text is set, so this matches only an answer queued with an empty text, as
    // AnswerSelectCertificate does.
    return Take({.operation = DialogOperation::SelectCertificate, .rows = rows}).result;
}

}  // namespace certdesk
