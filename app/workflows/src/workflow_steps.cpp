/*
 * Holds the steps several workflows share: picking a certificate from the token's GOST partition,
 * the file dialog requests for certificates and templates, the PIN prompt, writing a file after
 * asking before an overwrite, and naming request files. Dialogs come from the WorkflowHost or are
 * passed in directly. A cancelled PIN prompt ends the workflow through SilentAbort.
 */
#include "workflow_steps.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/files.h"
#include "certdesk/token_client.h"

namespace certdesk {
namespace detail {

std::string AnalysingTokenText() {
    return Ansi("Подождите, идет анализ данных на устройстве jaCarta ...");
}

std::string NoCertificatesText() {
    return Ansi("Установленных сертификатов не обнаружено !");
}

// Each certificate arrives as DER, and its choice line is built from its subject and validity
// dates. The DER of the chosen certificate is moved out and returned.
std::optional<std::string> ChooseTokenCertificate(WorkflowHost& host, const std::string& caption) {
    Dialogs& dialogs = host.Questions();
    std::vector<std::string> certificates;
    TokenGetCertificates(certificates, TokenPartition::Gost);
    if (certificates.empty()) {
        // With no certificates the person is told so, and nullopt is returned without offering a
        // choice.
        dialogs.ShowMessageBox(NoCertificatesText(), MessageKind::Information,
                               ButtonSet{Button::OK});
        return std::nullopt;
    }
    std::vector<std::string> lines;
    lines.reserve(certificates.size());
    for (const std::string& der : certificates)
        lines.push_back(CertificateChoiceLine(
            CertInfoRecord(der, ciSubject | ciNotBefore | ciNotAfter).Info()));
    const int choice = dialogs.MakeChoice(std::nullopt, lines, caption, 1, std::string());
    // MakeChoice answers 1-based. Anything outside 1..count, such as 0, a negative number, or 3
    // with two certificates, is taken as a cancel.
    if (choice < 1 || static_cast<std::size_t>(choice) > certificates.size())
        return std::nullopt;
    return std::move(certificates[static_cast<std::size_t>(choice) - 1]);
}

}  // namespace detail

FileDialogRequest CertificateFileDialog() {
    return {Ansi("Укажите файл с сертификатом"), Ansi("Сертификаты|*.cer"), {}};
}

FileDialogRequest TemplateFileDialog() {
    return {Ansi("Укажите файл с xml - шаблоном"), Ansi("xml-шаблон|*.xml"), {}};
}

std::string AskPin(Dialogs& dialogs) {
    // The prompt is pre-filled with kDefaultPin. If the dialog is cancelled, SilentAbort is thrown
    // and no PIN is returned.
    std::string pin = kDefaultPin;
    if (!dialogs.AskText(Ansi("Укажите пин-код"), Ansi("Ввод пин-кода"), pin))
        throw SilentAbort();
    return pin;
}

bool WriteFileAsking(Dialogs& dialogs, const std::filesystem::path& file,
                     std::string_view content) {
    // An overwrite question counts as agreed only when Yes is pressed. Any other button, or
    // closing the box, declines.
    return WriteFileConfirm(file, content, [&](const std::string& question) {
        return dialogs.ShowMessageBox(question, MessageKind::Confirmation,
                                      ButtonSet{Button::Yes, Button::No}) ==
               ResultCode(Button::Yes);
    });
}

// Names the file "<tag>_<YYYYMMDD_HHMMSS>.req" from the local time, with the tag converted from
// ANSI to UTF-8 for the path.
std::filesystem::path RequestFileName(const std::string& tag) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // The stamp starts empty, so if localtime_r fails the name becomes "<tag>_.req".
    char stamp[32] = "";
    if (::localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return Utf8FromAnsi(tag) + "_" + stamp + ".req";
}

}  // namespace certdesk
