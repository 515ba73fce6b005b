/*
 * Carries out the workflows' dialogs on the command line. TerminalDialogs answers each question
 * from the Answers built from options, asks on a terminal when standard input is one, or else
 * refuses on the command's behalf and records the refusal for the caller. Text leaves through
 * PrintLine, which splits CR LF lines and converts from the program's encoding, and through
 * TerminalText, which escapes control bytes. The PIN is fetched on the first AskText and reused
 * for every later prompt to the same object.
 */
#include "terminal.h"

#include <fstream>
#include <iostream>

#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/paths.h"
#include "certdesk/terminal_line.h"

namespace certdesk::cli {
namespace {

// Strips one trailing CR, so a PIN file saved with CR LF line ends gives the same PIN; an empty or
// failed stream gives "".
std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

std::string TerminalText(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character c = DecodeUtf8Character(utf8);
        // A byte that starts no valid UTF-8 character has length 0; it is escaped on its own, and
        // the scan moves on by one byte.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        // C0 controls, DEL and the C1 range are escaped byte by byte: ESC gives "\x1B", and U+0085
        // (C2 85) gives "\xC2\x85".
        const bool control =
            c.length == 0 || c.codePoint < 0x20 || (c.codePoint >= 0x7F && c.codePoint < 0xA0);
        if (control) {
            for (const char byte : utf8.substr(0, length)) {
                const auto b = static_cast<unsigned char>(byte);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        } else if (c.codePoint == '\\') {
            // The backslash is doubled so that an escape written here cannot be confused with a
            // literal one in the text.
            out += "\\\\";
        } else {
            out += utf8.substr(0, length);
        }
        utf8.remove_prefix(length);
    }
    return out;
}

void PrintLine(std::ostream& stream, std::string_view ansi) {
    // The program's messages break their lines with CR LF; each line goes out on its own.
    std::size_t start = 0;
    while (true) {
        // "a\r\nb" prints "a" and "b" as two lines. A trailing CR LF ends the output without an
        // extra empty line, while "" prints one empty line. When end is npos, substr takes the
        // rest of the text.
        const std::size_t end = ansi.find("\r\n", start);
        stream << TerminalText(Utf8FromAnsi(ansi.substr(start, end - start))) << '\n';
        if (end == std::string_view::npos)
            return;
        start = end + 2;
        if (start == ansi.size())
            return;
    }
}

bool OnTerminal() {
    // Only standard input is tested, since replies and the PIN are read from it.
    return ::isatty(STDIN_FILENO) != 0;
}

int TerminalDialogs::YesOrNo(const std::string& text, bool covered, const std::string& hint) {
    // A covering option answers Yes without printing the question.
    if (covered)
        return ResultCode(Button::Yes);
    if (OnTerminal()) {
        PrintLine(std::cerr, text);
        const std::optional<std::string> reply = AskTerminalLine("[да/нет]: ", false);
        // No reply, such as at end of input, counts as No; only the listed Russian and English
        // forms count as Yes.
        const std::string answer = reply ? *reply : std::string();
        const bool yes = answer == "д" || answer == "да" || answer == "Д" || answer == "Да" ||
                         answer == "y" || answer == "yes";
        return ResultCode(yes ? Button::Yes : Button::No);
    }
    // The text and the hint are joined with CR LF, so PrintLine later prints them as separate
    // lines.
    refusal_ = text + "\r\n" + Ansi(hint);
    return ResultCode(Button::No);
}

void TerminalDialogs::Show(const std::string& text, MessageKind kind) {
    if (kind == MessageKind::Error) {
        errorShown_ = true;
        PrintLine(std::cerr, text);
    } else {
        PrintLine(std::cout, text);
    }
}

int TerminalDialogs::ShowMessageBox(const std::string& text, MessageKind kind, ButtonSet buttons) {
    if (buttons.Has(Button::Yes) && buttons.Has(Button::No))
        // The one such question is whether to replace a file that exists.
        return YesOrNo(text, answers_.force, "Файл не перезаписан: для замены укажите --force.");
    Show(text, kind);
    // A box that offers OK returns OK; any other button set returns Cancel.
    return ResultCode(buttons.Has(Button::OK) ? Button::OK : Button::Cancel);
}

int TerminalDialogs::ShowMessageBoxDef(const std::string& text, MessageKind kind, ButtonSet buttons,
                                       Button defaultButton) {
    // For a Yes/No question, --yes is the covering option; otherwise the message is shown and
    // defaultButton is returned.
    if (buttons.Has(Button::Yes) && buttons.Has(Button::No))
        return YesOrNo(text, answers_.yes, "Отказано: чтобы продолжить, укажите --yes.");
    Show(text, kind);
    return ResultCode(defaultButton);
}

int TerminalDialogs::ShowCaptionedBox(const std::string& text, MessageKind kind,
                                      const std::string& title, ButtonSet buttons,
                                      Button defaultButton, const std::vector<std::string>&) {
    // A box with several buttons is answered from boxAnswer, or Cancel when none was set, and
    // nothing is printed.
    if (buttons.Members().size() > 1)
        return ResultCode(answers_.boxAnswer.value_or(Button::Cancel));
    if (kind != MessageKind::Error)
        PrintLine(std::cout, title);
    Show(text, kind);
    return ResultCode(defaultButton);
}

bool TerminalDialogs::AskText(const std::string&, const std::string& prompt, std::string& value) {
    if (!pin_) {
        const PinSource& source = answers_.pin;
        // Sources are tried in order: --default-pin, then standard input (--pin-stdin or
        // --pin-file -), then a file, then the terminal. The result is kept in pin_, so later
        // prompts get the same PIN, and ResetForNext does not clear it.
        if (source.defaultPin) {
            pin_ = kDefaultPin;
        } else if (source.standardInput || (source.file && *source.file == "-")) {
            pin_ = FirstLine(std::cin);
        } else if (source.file) {
            std::ifstream in(*source.file);
            if (!in)
                throw Error(Ansi("Не могу открыть файл ") + DisplayPath(*source.file));
            pin_ = FirstLine(in);
        } else {
            pin_ = AskTerminalLine(Utf8FromAnsi(prompt) + ": ", true);
            if (!pin_)
                throw UsageError(
                    "Нет терминала, чтобы спросить PIN: укажите --pin-file ФАЙЛ, --pin-stdin или "
                    "--default-pin.");
        }
    }
    value = *pin_;
    return true;
}

int TerminalDialogs::MakeChoice(std::optional<ScreenPoint>, const std::vector<std::string>& items,
                                const std::string&, int, const std::string&) {
    const int choice = answers_.choice.value_or(0);
    // Without --token, choice is 0 and also lands here: the items are listed to stderr with their
    // numbers, the error flag is set, and 0 is returned.
    if (choice < 1 || static_cast<std::size_t>(choice) > items.size()) {
        errorShown_ = true;
        std::cerr << "На jaCarta " << items.size() << " сертификат(а,ов); номера с 1 по "
                  << items.size() << ":\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::cerr << i + 1 << ". ";
            PrintLine(std::cerr, items[i]);
        }
        return 0;
    }
    return choice;
}

bool TerminalDialogs::SelectFolder(const std::string&, const std::filesystem::path&,
                                   std::filesystem::path& directory) {
    // Without a folder, the selection reports false.
    if (!answers_.folder)
        return false;
    directory = *answers_.folder;
    return true;
}

std::optional<std::filesystem::path> TerminalDialogs::OpenFile(const FileDialogRequest&) {
    // Always nullopt.
    return std::nullopt;
}

std::optional<std::filesystem::path> TerminalDialogs::SaveFile(const FileDialogRequest& request) {
    // A saveAs path, from --out or set per template in a batch, takes precedence over the
    // request's default name.
    return answers_.saveAs ? *answers_.saveAs : request.defaultName;
}

int TerminalDialogs::SelectCertificate(const std::vector<CertificateRow>&) {
    // Always 0.
    return 0;
}

}  // namespace certdesk::cli
