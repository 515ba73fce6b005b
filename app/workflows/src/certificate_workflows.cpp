/*
 * Implements the certificate buttons: installing a certificate file on the token, finding the
 * folder's ".cer" file that matches a token key, listing a partition's certificates, and a test
 * signature. They share a file loop that takes the host's named file or asks for one, and a key
 * match that compares a certificate's match key with the token's public keys. Token calls run
 * inside the host's RunWithWaitText. Cancelling anywhere throws SilentAbort, which ends the
 * workflow without a message.
 */
#include <algorithm>
#include <system_error>
#include <vector>

#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/file_list.h"
#include "certdesk/files.h"
#include "certdesk/paths.h"
#include "certdesk/subject_string.h"
#include "certdesk/token_client.h"
#include "certdesk/workflows.h"
#include "workflow_steps.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// The fields a list line needs: the subject and both validity dates.
constexpr std::uint32_t kListMask = ciSubject + ciNotBefore + ciNotAfter;

// The INN, and for an organisation "-" and the nine characters after "КПП=".
std::string InstallationTag(const std::string& subject) {
    std::string tag = GetDNValue(subject, "INN");
    const std::string unstructuredName = GetDNValue(subject, "unstructuredName");
    const std::string kppKey = Ansi("КПП=");
    if (const std::size_t at = unstructuredName.find(kppKey); at != std::string::npos)
        tag += "-" + unstructuredName.substr(at + kppKey.size(), 9);
    return tag;
}

bool MatchesTokenKey(const std::string& certificate, const std::vector<std::string>& keys) {
    const std::string matchKey = GetCertMatchKey(certificate);
    // An empty match key never counts as a match, even when a key in the list is empty. So bytes
    // that are not a certificate, such as the empty result of a file that is too large, never
    // match.
    return !matchKey.empty() && std::find(keys.begin(), keys.end(), matchKey) != keys.end();
}

// The bytes of a file chosen as a certificate; one too large to be a certificate gives none.
std::string ReadCertificateFile(const fs::path& file) {
    // Only FileTooLarge becomes empty bytes. Any other read failure propagates to the caller.
    try {
        return ReadFileToString(file);
    } catch (const FileTooLarge&) {
        return {};
    }
}

// The certificate file loop: the named file when it exists, else the one the person picks;
// cancelling ends the workflow silently.
fs::path ChooseCertificateFile(WorkflowHost& host) {
    for (;;) {
        const fs::path file = host.CertificateFile();
        // The error_code overload keeps is_regular_file from throwing; a failed check counts as no
        // file.
        std::error_code error;
        if (!file.empty() && fs::is_regular_file(file, error))
            return file;
        const std::optional<fs::path> chosen = host.Questions().OpenFile(CertificateFileDialog());
        if (!chosen)
            throw SilentAbort();
        host.ShowCertificateFile(*chosen);
    }
}

}  // namespace

void InstallCertificate(WorkflowHost& host) {
    Dialogs& dialogs = host.Questions();
    const fs::path file = ChooseCertificateFile(host);
    // The file and the PIN are both asked for before anything is read. The bytes are then decoded
    // outside the wait, so a file that is not a certificate is refused before any token call.
    const std::string pin = AskPin(dialogs);

    const std::string certificate = ReadCertificateFile(file);
    std::string tag;
    {
        const CertInfoRecord record(certificate, ciSubject);
        // Nothing can be taken from bytes that are no certificate: the token is left alone.
        if ((record.Info().Mask & ciSubject) == 0)
            throw Error(Ansi("Файл ") + DisplayPath(file) +
                        Ansi(" не содержит сертификата в формате DER.\r\n"
                             "Установка сертификата невозможна!"));
        // The record lives only in this block; just the tag outlives it.
        tag = InstallationTag(record.Info().Subject);
    }

    host.RunWithWaitText(Ansi("Подождите, идет установка сертификата"), [&] {
        const PinnedTokenLibrary pinned;
        std::vector<std::string> certificates;
        // Only the GOST partition is searched, and a duplicate means the same bytes exactly.
        TokenGetCertificates(certificates, TokenPartition::Gost);
        if (std::find(certificates.begin(), certificates.end(), certificate) != certificates.end())
            throw Error(
                Ansi("Сертификат уже установлен на устройстве.\r\n"
                     "Повторная установка НЕ требуется!"));
        std::vector<std::string> keys;
        TokenGetPublicKeys(keys);
        // Stays null when the token holds a key matching the certificate, so installation goes
        // ahead without a question.
        const char* question = nullptr;
        if (keys.empty())
            question =
                "На устройстве jaCartа не найдено открытых ключей!\r\nВозможна некорректная "
                "работа!\r\nПродолжить установку сертификата ?";
        else if (!MatchesTokenKey(certificate, keys))
            question =
                "На устройстве jaCartа не найден открытый ключ, соответствующий "
                "сертификату!\r\nВозможна некорректная работа!\r\nПродолжить установку "
                "сертификата ?";
        // Both questions default to No, and only a No answer stops the installation. Any other
        // result carries on.
        if (question != nullptr && dialogs.ShowMessageBoxDef(Ansi(question), MessageKind::Error,
                                                             ButtonSet{Button::Yes, Button::No},
                                                             Button::No) == ResultCode(Button::No))
            throw SilentAbort();
        // The tag is passed twice.
        TokenInstallCertificate(pin, tag, tag, certificate);
    });
    // Reached only when nothing in the wait threw, after the hourglass is gone.
    dialogs.ShowMessageBox(Ansi("Сертификат успешно установлен"), MessageKind::Information,
                           ButtonSet{Button::OK});
}

void FindCertificateInFolder(WorkflowHost& host) {
    Dialogs& dialogs = host.Questions();
    host.RunWithWaitText(detail::AnalysingTokenText(), [&] {
        std::vector<std::string> keys;
        TokenGetPublicKeys(keys);
        // The status text is cleared before any message, while the hourglass stays.
        host.ShowStatus({});
        if (keys.empty()) {
            dialogs.ShowMessageBox(
                Ansi("На устройстве не найдены открытые ключи - поиск невозможен !"),
                MessageKind::Error, ButtonSet{Button::Cancel});
            return;
        }
        std::error_code error;
        // The folder dialog starts in the current directory, or with an empty path when that
        // cannot be read.
        fs::path chosen = fs::current_path(error);
        if (error)
            chosen.clear();
        // Cancelling the folder dialog ends the search without a message.
        if (!dialogs.SelectFolder(Ansi("Укажите каталог с выпущенными сертификатами"), {}, chosen))
            return;
        host.ShowStatus(Ansi("Подождите, идет анализ данных в каталоге ") + DisplayPath(chosen));
        const fs::path folder = IncludeTrailingSlash(chosen);
        // The first matching file wins: it becomes the host's certificate file and the search
        // stops. The message names the file alone, not the folder.
        for (const fs::path& name : ListFiles(folder, "*.cer", faArchive)) {
            // A file too large to be a certificate is passed over like any other non-certificate.
            if (!MatchesTokenKey(ReadCertificateFile(folder / name), keys))
                continue;
            host.ShowCertificateFile(folder / name);
            dialogs.ShowMessageBox(
                Ansi("Найден сертификат, соответствующий открытому ключу на jaCarta в файле: ") +
                    DisplayPath(name),
                MessageKind::Information, ButtonSet{Button::OK});
            return;
        }
        dialogs.ShowMessageBox(Ansi("К сожалению, в каталоге ") + DisplayPath(folder) +
                                   Ansi("\r\nне найдено сертификатов,соответствующий открытому "
                                        "ключу на jaCarta"),
                               MessageKind::Information, ButtonSet{Button::OK});
    });
}

void ShowTokenCertificates(WorkflowHost& host) {
    Dialogs& dialogs = host.Questions();
    const int answer = dialogs.ShowCaptionedBox(
        Ansi("Вы хотите получить информацию о сертификатах на ГОСТ или PKI разделе jaCarta?"),
        MessageKind::Confirmation, Ansi("Укажите, пожалуйста"),
        ButtonSet{Button::Yes, Button::No, Button::Cancel}, Button::Yes,
        {Ansi("ГОСТ"), Ansi("PKI"), Ansi("Отмена")});
    // The Yes button is captioned ГОСТ and No is captioned PKI. Cancel, or any other result,
    // leaves without touching the token.
    if (answer != ResultCode(Button::Yes) && answer != ResultCode(Button::No))
        return;
    const TokenPartition partition =
        answer == ResultCode(Button::Yes) ? TokenPartition::Gost : TokenPartition::Pki;

    host.RunWithWaitText(detail::AnalysingTokenText(), [&] {
        std::vector<std::string> certificates;
        TokenGetCertificates(certificates, partition);
        if (certificates.empty()) {
            dialogs.ShowMessageBox(detail::NoCertificatesText(), MessageKind::Information,
                                   ButtonSet{Button::OK});
            return;
        }
        std::string text;
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            const CertInfoRecord record(certificates[i], kListMask);
            // Lines are numbered from 1. Each certificate is decoded separately with only the list
            // fields.
            text += CertificateListLine(static_cast<int>(i + 1), record.Info()) + "\r\n";
        }
        dialogs.ShowCaptionedBox(text, MessageKind::Information,
                                 Ansi("Информация об установленных сертификатах:"),
                                 ButtonSet{Button::OK}, Button::OK, {Ansi("Ok")});
    });
}

std::optional<std::string> TestCertificate(WorkflowHost& host) {
    Dialogs& dialogs = host.Questions();
    const int answer = dialogs.ShowCaptionedBox(
        Ansi("Данная функция позволяет протестировать указанный сертификат\r\nна соответствие "
             "закрытому ключу, сгенерированному на JaCarta.\r\n\r\nВо время проверки будет "
             "выполнена процедура установки тестовой\r\nэлектронной подписи с помощью закрытого "
             "ключа на JaCarta и\r\nвыбранного сертификата. Никакие данные не записываются и не "
             "удаляются с JaCarta.\r\nПроверяемый сертификат можно указать в виде файла либо "
             "выбрать из списка установленных на jaCarta\r\n\r\nЖелаете провести проверку "
             "сертификата?"),
        MessageKind::Confirmation, Ansi("Подтверждение"),
        ButtonSet{Button::Yes, Button::No, Button::Cancel},
        host.CertificateFile().empty() ? Button::No : Button::Yes,
        {Ansi("Провести проверку из файла"), Ansi("Провести проверку из JaCarta"),
         Ansi("Отменить")});

    std::string certificate;
    if (answer == ResultCode(Button::Yes)) {
        // The file is read with ReadFileToString directly, so here a FileTooLarge propagates.
        certificate = ReadFileToString(ChooseCertificateFile(host));
    } else if (answer == ResultCode(Button::No)) {
        host.RunWithWaitText(detail::AnalysingTokenText(), [&] {
            std::optional<std::string> chosen =
                detail::ChooseTokenCertificate(host, Ansi("Укажите сертификат для тестирования"));
            // Throwing inside the wait still restores the cursor and status, as RunWithWaitText
            // promises.
            if (!chosen)
                throw SilentAbort();
            certificate = std::move(*chosen);
        });
    } else {
        // Cancel returns before the PIN is asked.
        return std::nullopt;
    }

    const std::string pin = AskPin(dialogs);
    std::optional<std::string> made;
    host.RunWithWaitText(Ansi("Подождите, идет проверка работоспособности сертификата ..."), [&] {
        std::string signature = TokenSign(pin, "TestData", certificate);
        // A signature counts as made only when it is longer than the certificate. For a 1200-byte
        // certificate, a signature of 1200 bytes or fewer brings the error box, and the result
        // stays empty.
        if (signature.size() > certificate.size()) {
            made = std::move(signature);
            dialogs.ShowMessageBox(Ansi("Проверка работоспособности сертификата завершена - "
                                        "тестовая ЭП успешно установлена!"),
                                   MessageKind::Information, ButtonSet{Button::OK});
        } else {
            dialogs.ShowCaptionedBox(
                Ansi("Ошибка установки тестовой ЭП!\r\nРаботать с выбранным сертификатом "
                     "невозможно, т.к. он не соответствует ключам, имеющимся на JaCarta"),
                MessageKind::Error, Ansi("Ошибка"), ButtonSet{Button::Cancel}, Button::Cancel,
                {Ansi("Закрыть")});
        }
    });
    // Holds the signature only when the success branch ran; otherwise it is empty.
    return made;
}

}  // namespace certdesk
