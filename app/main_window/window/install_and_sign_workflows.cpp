/*
 * Handles the four certificate buttons: installing a chosen certificate file on the token,
 * searching a folder for the file whose key matches a public key on the token, listing the
 * certificates on a token partition, and signing test data with a chosen certificate. Each click
 * runs its handler through Guarded. Inner steps end an action early by throwing SilentAbort when
 * the person cancels, or Error with a message text. Token calls run inside RunWithWaitText. The
 * certificate file path kept by CertFilePath and SetCertFilePath is shared: ChooseCertFile reads
 * and stores it, and btnFindInDirClick stores the file it finds, so that file is the one installed
 * or tested next.
 */
#include <QAbstractButton>
#include <QStatusBar>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cert_request_window.h"
#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/qt_text.h"
#include "certdesk/subject_string.h"
#include "certdesk/text_utils.h"
#include "certdesk/token_client.h"
#include "certdesk/tsbutton.h"
#include "subject_widgets.h"

namespace certdesk {
namespace {

// The text the PIN prompt starts with; the person can edit it before confirming.
const char* const kDefaultPin = "5829301746";
const char* const kTokenAnalysisText = "Подождите, идет анализ данных на устройстве jaCarta ...";
const char* const kNoCertificatesText = "Установленных сертификатов не обнаружено !";
// The fields fetched for each line of a certificate listing: the subject and the two validity
// dates.
constexpr std::uint32_t kListMask = ciSubject + ciNotBefore + ciNotAfter;

// A certificate-information record, released once the caller is done with it.
class CertInfoRecord {
  public:
    // Fills info_ with the fields named in mask that can be read from the bytes; the Mask of the
    // result tells which fields were actually found, as btnInstallClick checks.
    CertInfoRecord(std::string_view bytes, std::uint32_t mask) {
        TVCertMgr::GetCertInfo(bytes, mask, info_);
    }
    // Frees the record on every exit from its scope, thrown errors included; copying is deleted so
    // only one object ever frees a given record.
    ~CertInfoRecord() { TVCertMgr::FreeCertInfo(info_); }
    CertInfoRecord(const CertInfoRecord&) = delete;
    CertInfoRecord& operator=(const CertInfoRecord&) = delete;
    const TCertInfo& Info() const { return info_; }

  private:
    TCertInfo info_;
};

// Releases the pinned library however the sequence ends.
struct LibraryUnpin {
    // Its destructor unpins the token library; btnInstallClick declares it before the wait block
    // that pins, so the unpin runs whether the block returns or throws.
    LibraryUnpin() = default;
    LibraryUnpin(const LibraryUnpin&) = delete;
    LibraryUnpin& operator=(const LibraryUnpin&) = delete;
    ~LibraryUnpin() { TokenLibraryUnpin(); }
};

// The INN, and for an organisation "-" and the nine characters after "КПП=".
std::string InstallationTag(const std::string& subject) {
    // For example, INN 7700000000 with an unstructuredName holding "КПП=770101001" gives
    // "7700000000-770101001"; when fewer than nine characters follow the key, substr takes what is
    // left, and without the key the tag is the INN alone.
    std::string tag = GetDNValue(subject, "INN");
    const std::string unstructuredName = GetDNValue(subject, "unstructuredName");
    const std::string kppKey = Ansi("КПП=");
    if (const std::size_t at = unstructuredName.find(kppKey); at != std::string::npos)
        tag += "-" + unstructuredName.substr(at + kppKey.size(), 9);
    return tag;
}

// A certificate from which no match key can be derived never matches, even if the key list holds
// an empty string.
bool MatchesTokenKey(const std::string& certificate, const std::vector<std::string>& keys) {
    const std::string matchKey = GetCertMatchKey(certificate);
    return !matchKey.empty() && std::find(keys.begin(), keys.end(), matchKey) != keys.end();
}

std::filesystem::path CurrentFolder() {
    std::error_code error;
    // The non-throwing overload; a failure gives an empty path instead of an exception.
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

// The bytes of a file chosen as a certificate; one too large to be a certificate gives none.
std::string ReadCertificateFile(const std::filesystem::path& file) {
    // Only FileTooLarge is turned into empty bytes; any other read failure propagates to the
    // caller.
    try {
        return ReadFileToString(file);
    } catch (const FileTooLarge&) {
        return {};
    }
}

}  // namespace

void TfCertRequestAlt::BindInstallAndSignHandlers() {
    const std::pair<TSButton*, void (TfCertRequestAlt::*)()> handlers[] = {
        {btnInstall, &TfCertRequestAlt::btnInstallClick},
        {btnFindInDir, &TfCertRequestAlt::btnFindInDirClick},
        {btnGetCertInfo, &TfCertRequestAlt::btnGetCertInfoClick},
        {btnTestSign, &TfCertRequestAlt::btnTestSignClick},
    };
    // The member pointer is captured by value because the handlers array is local and is gone by
    // the time a click arrives.
    for (const auto& [button, handler] : handlers)
        connect(button, &QAbstractButton::clicked, this,
                [this, h = handler] { Guarded([this, h] { (this->*h)(); }); });
}

std::filesystem::path TfCertRequestAlt::ChooseCertFile() {
    // Loops until the stored path names a regular file: a cancelled dialog throws SilentAbort, and
    // a chosen path that is not a regular file brings the dialog back. The chosen path is stored,
    // so the next call returns it without asking.
    for (;;) {
        const std::filesystem::path file = CertFilePath();
        std::error_code error;
        if (!file.empty() && std::filesystem::is_regular_file(file, error))
            return file;
        const std::optional<std::filesystem::path> chosen = dialogs_.OpenFile(openDialog_);
        if (!chosen)
            throw SilentAbort();
        SetCertFilePath(*chosen);
    }
}

std::string TfCertRequestAlt::AskCertificatePin() {
    std::string pin = kDefaultPin;
    // Cancelling the prompt throws SilentAbort rather than returning an empty PIN.
    if (!dialogs_.AskText(Ansi("Укажите пин-код"), Ansi("Ввод пин-кода"), pin))
        throw SilentAbort();
    return pin;
}

void TfCertRequestAlt::btnInstallClick() {
    // The file and the PIN are both asked for before any bytes are read or the token is touched.
    const std::filesystem::path file = ChooseCertFile();
    const std::string pin = AskCertificatePin();

    // A file too large gives empty bytes, which then fail the subject check below with the format
    // error.
    const std::string certificate = ReadCertificateFile(file);
    std::string tag;
    {
        // The inner scope frees the record before the token work begins.
        const CertInfoRecord record(certificate, ciSubject);
        // Nothing can be taken from bytes that are no certificate: the token is left alone.
        if ((record.Info().Mask & ciSubject) == 0)
            throw Error(Ansi("Файл ") + DisplayPath(file) +
                        Ansi(" не содержит сертификата в формате DER.\r\n"
                             "Установка сертификата невозможна!"));
        tag = InstallationTag(record.Info().Subject);
    }

    std::vector<std::string> certificates;
    std::vector<std::string> keys;
    const LibraryUnpin unpin;
    RunWithWaitText(Ansi("Подождите, идет установка сертификата"), [&] {
        TokenLibraryPin();
        // Only the TokenPartition::Gost list is searched for an identical byte sequence; a match
        // ends the action with an error before any question is asked.
        TokenGetCertificates(certificates, TokenPartition::Gost);
        if (std::find(certificates.begin(), certificates.end(), certificate) != certificates.end())
            throw Error(
                Ansi("Сертификат уже установлен на устройстве.\r\n"
                     "Повторная установка НЕ требуется!"));
        TokenGetPublicKeys(keys);
        const char* question = nullptr;
        // An empty key list and a key list without the certificate's key each lead to a Yes/No
        // question whose default is No; answering No throws SilentAbort while still inside the
        // wait block.
        if (keys.empty())
            question =
                "На устройстве jaCartа не найдено открытых ключей!\r\nВозможна некорректная "
                "работа!\r\nПродолжить установку сертификата ?";
        else if (!MatchesTokenKey(certificate, keys))
            question =
                "На устройстве jaCartа не найден открытый ключ, соответствующий "
                "сертификату!\r\nВозможна некорректная работа!\r\nПродолжить установку "
                "сертификата ?";
        if (question != nullptr && dialogs_.ShowMessageBoxDef(Ansi(question), MessageKind::Error,
                                                              ButtonSet{Button::Yes, Button::No},
                                                              Button::No) == ResultCode(Button::No))
            throw SilentAbort();
        // The same tag is passed for both naming arguments.
        TokenInstallCertificate(pin, tag, tag, certificate);
    });
    // Reached only when nothing in the wait block threw.
    dialogs_.ShowMessageBox(Ansi("Сертификат успешно установлен"), MessageKind::Information,
                            ButtonSet{Button::OK});
}

void TfCertRequestAlt::btnFindInDirClick() {
    RunWithWaitText(Ansi(kTokenAnalysisText), [this] {
        std::vector<std::string> keys;
        TokenGetPublicKeys(keys);
        StatusBar->clearMessage();
        // With no public keys there is nothing to compare against, so the folder is never asked
        // for.
        if (keys.empty()) {
            dialogs_.ShowMessageBox(
                Ansi("На устройстве не найдены открытые ключи - поиск невозможен !"),
                MessageKind::Error, ButtonSet{Button::Cancel});
            return;
        }
        // The folder dialog starts from the current folder, or from an empty path when that folder
        // can't be read.
        std::filesystem::path chosen = CurrentFolder();
        if (!dialogs_.SelectFolder(Ansi("Укажите каталог с выпущенными сертификатами"), {}, chosen))
            return;
        StatusBar->showMessage(QStringFromAnsi(Ansi("Подождите, идет анализ данных в каталоге ") +
                                               DisplayPath(chosen)));
        const std::filesystem::path folder = IncludeTrailingSlash(chosen);
        // Only *.cer files returned by ListFiles with faArchive are read; the first one whose key
        // matches ends the search.
        for (const std::filesystem::path& name : ListFiles(folder, "*.cer", faArchive)) {
            // A file too large to be a certificate is passed over like any other non-certificate.
            if (!MatchesTokenKey(ReadCertificateFile(folder / name), keys))
                continue;
            // Storing the path makes it the file that the install and test-sign actions use next
            // without asking.
            SetCertFilePath(folder / name);
            dialogs_.ShowMessageBox(
                Ansi("Найден сертификат, соответствующий открытому ключу на jaCarta в файле: ") +
                    DisplayPath(name),
                MessageKind::Information, ButtonSet{Button::OK});
            return;
        }
        dialogs_.ShowMessageBox(Ansi("К сожалению, в каталоге ") + DisplayPath(folder) +
                                    Ansi("\r\nне найдено сертификатов,соответствующий открытому "
                                         "ключу на jaCarta"),
                                MessageKind::Information, ButtonSet{Button::OK});
    });
}

void TfCertRequestAlt::btnGetCertInfoClick() {
    const int answer = dialogs_.ShowCaptionedBox(
        Ansi("Вы хотите получить информацию о сертификатах на ГОСТ или PKI разделе jaCarta?"),
        MessageKind::Confirmation, Ansi("Укажите, пожалуйста"),
        ButtonSet{Button::Yes, Button::No, Button::Cancel}, Button::Yes,
        {Ansi("ГОСТ"), Ansi("PKI"), Ansi("Отмена")});
    // The three buttons are relabelled, so Yes stands for the first label and No for the second;
    // any other answer, including closing the box, does nothing.
    if (answer != ResultCode(Button::Yes) && answer != ResultCode(Button::No))
        return;
    const TokenPartition partition =
        answer == ResultCode(Button::Yes) ? TokenPartition::Gost : TokenPartition::Pki;

    RunWithWaitText(Ansi(kTokenAnalysisText), [this, partition] {
        std::vector<std::string> certificates;
        TokenGetCertificates(certificates, partition);
        if (certificates.empty()) {
            dialogs_.ShowMessageBox(Ansi(kNoCertificatesText), MessageKind::Information,
                                    ButtonSet{Button::OK});
            return;
        }
        std::string text;
        // Lines are numbered from 1, and each record is freed at the end of its iteration.
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            const CertInfoRecord record(certificates[i], kListMask);
            text += CertificateListLine(static_cast<int>(i + 1), record.Info()) + "\r\n";
        }
        dialogs_.ShowCaptionedBox(text, MessageKind::Information,
                                  Ansi("Информация об установленных сертификатах:"),
                                  ButtonSet{Button::OK}, Button::OK, {Ansi("Ok")});
    });
}

void TfCertRequestAlt::btnTestSignClick() {
    const int answer = dialogs_.ShowCaptionedBox(
        Ansi("Данная функция позволяет протестировать указанный сертификат\r\nна соответствие "
             "закрытому ключу, сгенерированному на JaCarta.\r\n\r\nВо время проверки будет "
             "выполнена процедура установки тестовой\r\nэлектронной подписи с помощью закрытого "
             "ключа на JaCarta и\r\nвыбранного сертификата. Никакие данные не записываются и не "
             "удаляются с JaCarta.\r\nПроверяемый сертификат можно указать в виде файла либо "
             "выбрать из списка установленных на jaCarta\r\n\r\nЖелаете провести проверку "
             "сертификата?"),
        MessageKind::Confirmation, Ansi("Подтверждение"),
        ButtonSet{Button::Yes, Button::No, Button::Cancel},
        CertFilePath().empty() ? Button::No : Button::Yes,
        {Ansi("Провести проверку из файла"), Ansi("Провести проверку из JaCarta"),
         Ansi("Отменить")});

    std::string certificate;
    if (answer == ResultCode(Button::Yes)) {
        // Unlike the install action, this read has no FileTooLarge handling of its own.
        certificate = ReadFileToString(ChooseCertFile());
    } else if (answer == ResultCode(Button::No)) {
        // The certificate is written through the captured reference; an empty list shows the
        // message and throws SilentAbort, so no PIN is asked.
        RunWithWaitText(Ansi(kTokenAnalysisText), [this, &certificate] {
            std::vector<std::string> certificates;
            TokenGetCertificates(certificates, TokenPartition::Gost);
            if (certificates.empty()) {
                dialogs_.ShowMessageBox(Ansi(kNoCertificatesText), MessageKind::Information,
                                        ButtonSet{Button::OK});
                throw SilentAbort();
            }
            std::vector<std::string> lines;
            for (const std::string& each : certificates)
                lines.push_back(CertificateChoiceLine(CertInfoRecord(each, kListMask).Info()));
            const int choice = dialogs_.MakeChoice(
                std::nullopt, lines, Ansi("Укажите сертификат для тестирования"), 1, "");
            // MakeChoice answers are 1-based; anything outside 1 to the list size counts as a
            // cancel.
            if (choice < 1 || choice > static_cast<int>(certificates.size()))
                throw SilentAbort();
            certificate = certificates[static_cast<std::size_t>(choice - 1)];
        });
    } else {
        return;
    }

    // The PIN is asked only after a certificate has been obtained from the file or from the token.
    const std::string pin = AskCertificatePin();
    RunWithWaitText(Ansi("Подождите, идет проверка работоспособности сертификата ..."), [&] {
        const std::string signature = TokenSign(pin, "TestData", certificate);
        // Success is judged by size alone: with a 1200-byte certificate, a result of 1201 bytes or
        // more counts as a signature, and anything up to 1200 bytes brings the error box.
        if (signature.size() > certificate.size())
            dialogs_.ShowMessageBox(Ansi("Проверка работоспособности сертификата завершена - "
                                         "тестовая ЭП успешно установлена!"),
                                    MessageKind::Information, ButtonSet{Button::OK});
        else
            dialogs_.ShowCaptionedBox(
                Ansi("Ошибка установки тестовой ЭП!\r\nРаботать с выбранным сертификатом "
                     "невозможно, т.к. он не соответствует ключам, имеющимся на JaCarta"),
                MessageKind::Error, Ansi("Ошибка"), ButtonSet{Button::Cancel}, Button::Cancel,
                {Ansi("Закрыть")});
    });
}

}  // namespace certdesk
