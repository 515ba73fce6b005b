/*
 * Generates a key pair and a certificate request on the token from a subject form, then saves the
 * request to a file the user chooses. The steps run in order: warn when the token already holds
 * keys, ask the PIN, build the tag and subject, generate under a wait text, confirm, then save.
 * The result is the saved path, or nullopt if the user stops at the warning, cancels saving or the
 * write does not succeed.
 */
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/request_subject.h"
#include "certdesk/token_client.h"
#include "certdesk/workflows.h"
#include "workflow_steps.h"

namespace certdesk {

std::optional<std::filesystem::path> GenerateKeyAndRequest(WorkflowHost& host,
                                                           const SubjectForm& form,
                                                           std::optional<int> validityMonths) {
    Dialogs& dialogs = host.Questions();
    // The hourglass stays up through the question about the keys found.
    bool goOn = true;
    host.RunWithWaitText(detail::AnalysingTokenText(), [&] {
        std::vector<std::string> keys;
        TokenGetPublicKeys(keys);
        // The status line is cleared before any warning appears.
        host.ShowStatus({});
        // Any answer but No continues; No is also the default button.
        if (!keys.empty())
            goOn = dialogs.ShowMessageBoxDef(
                       Ansi("На устройстве найдены ключи.\r\nВозможна некорректная работа УТМ-а "
                            "после установки сертификата на это устройство.\r\nРекомендуется "
                            "провести инициализацию ГОСТ области на jaCarta и повторить "
                            "генерацию.\r\nПродолжить генерацию несмотря на предупреждение ?"),
                       MessageKind::Warning, ButtonSet{Button::Yes, Button::No},
                       Button::No) != ResultCode(Button::No);
    });
    if (!goOn)
        return std::nullopt;

    // The PIN is asked before any generation starts, outside the wait text.
    const std::string pin = AskPin(dialogs);
    const std::string tag = SubscriberTag(form);
    const std::vector<std::string> subject = SubjectArray(RequestSubject(form));

    std::string request;
    host.RunWithWaitText(
        Ansi("Подождите немного, идет генерация ключа и запроса на сертификат ..."), [&] {
            // With a validity in months the extended key usage variant is called; the tag is
            // passed for both identifier arguments in either call.
            request = validityMonths
                          ? TokenGenCertRequestsEKU(pin, tag, tag,
                                                    ExtendedKeyUsage(*validityMonths), subject)
                          : TokenGenCertRequests(pin, tag, tag, subject);
        });

    dialogs.ShowMessageBox(Ansi("Запрос на сертификат успешно сформирован !"),
                           MessageKind::Information, ButtonSet{Button::OK});
    // Lets queued UI messages run after the confirmation closes and before the save dialog opens.
    host.LetPendingMessagesRun();

    FileDialogRequest save;
    save.title = Ansi("Укажите имя файла для сохранения запроса");
    save.defaultName = RequestFileName(tag);
    const std::optional<std::filesystem::path> file = dialogs.SaveFile(save);
    // A cancelled save dialog or an unsuccessful write both end the workflow without a path.
    if (!file || !WriteFileAsking(dialogs, *file, request))
        return std::nullopt;
    return file;
}

}  // namespace certdesk
