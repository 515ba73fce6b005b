/*
 * Fills the subject fields of the request form from one of four sources: a certificate from the
 * system store, a certificate file, a certificate on the token, or an XML template. Every source
 * ends in ApplySubjectFill, which sets the owner type first, then the named controls, then
 * RecomputeOK. GenerateKeyAndRequest warns when keys already exist on the token and asks for the
 * PIN. It then reads the form, generates the key and request inside a wait block, reports success
 * and offers to save the request.
 */
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QStatusBar>
#include <QThread>
#include <optional>
#include <utility>

#include "cert_request_window.h"
#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/qt_text.h"
#include "certdesk/request_subject.h"
#include "certdesk/store_selection.h"
#include "certdesk/text_utils.h"
#include "certdesk/token_client.h"
#include "certdesk/tsbutton.h"
#include "certdesk/tsradiogroup.h"
#include "certdesk/xml_parser.h"
#include "subject_widgets.h"

namespace certdesk {
namespace {

constexpr const char* kAnalysingToken = "Подождите, идет анализ данных на устройстве jaCarta ...";

// The text the PIN prompt starts with; the person can edit it.
constexpr const char* kDefaultPin = "5829301746";

// Lets queued events, such as the repaint after a message box closes, run before the next dialog
// opens.
void LetPendingMessagesRun() {
    QCoreApplication::processEvents();
    QThread::yieldCurrentThread();
}

}  // namespace

void TfCertRequestAlt::BindRequestAndFillHandlers() {
    connect(btnLoadFromXML, &QAbstractButton::clicked, this,
            [this] { Guarded([this] { btnLoadFromXMLClick(); }); });
    const std::pair<const char*, void (TfCertRequestAlt::*)()> items[] = {
        {"Windows1", &TfCertRequestAlt::Windows1Click},
        {"N1", &TfCertRequestAlt::N1Click},
        {"jaCarta1", &TfCertRequestAlt::jaCarta1Click},
    };
    for (const auto& [name, handler] : items) {
        // Menu items are looked up by object name, so the names here must match those of the popup
        // menu's actions.
        QAction* item = PopupMenu1->findChild<QAction*>(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this,
                [this, h = handler] { Guarded([this, h] { (this->*h)(); }); });
    }
}

void TfCertRequestAlt::ApplySubjectFill(const SubjectFill& fill) {
    // The owner type first: emptying and disabling for its type happen before the fill.
    rgCertOwnerType->SetItemIndex(static_cast<int>(fill.ownerType));
    // Assignments naming a control that is not in this table are ignored, and for a control
    // assigned twice the later value stays.
    const std::pair<const char*, TSubjectField*> controls[] = {
        {"edtINN", edtINN},       {"edtSN", edtSN},       {"edtGN1", edtGN1},
        {"edtGN2", edtGN2},       {"edtSNILS", edtSNILS}, {"edtOGRN", edtOGRN},
        {"edtEMAIL", edtEMAIL},   {"edtO", edtO},         {"edtL", edtL},
        {"edtST", edtST},         {"edtOU", edtOU},       {"dbeCategory", dbeCategory},
        {"edtStreet", edtStreet}, {"edtKPP", edtKPP},
    };
    for (const FieldAssignment& assignment : fill.assignments)
        for (const auto& [name, field] : controls)
            if (assignment.control == name)
                field->SetText(QStringFromAnsi(assignment.value));
    // Run once after all fields are set, not once per field.
    RecomputeOK();
}

void TfCertRequestAlt::FillFromCertificate(const x509_st& certificate) {
    // Every field is cleared first, so fields the subject lacks end up empty rather than keeping
    // earlier values.
    btnClearAllClick();
    TCertInfo info;
    TVCertMgr::GetCertInfoFromContext(certificate, ciSubject, info);
    const SubjectFill fill = FillFromCertificateSubject(info.Subject);
    // The record is freed before the form is touched; the fill holds its own copies of the values.
    TVCertMgr::FreeCertInfo(info);
    ApplySubjectFill(fill);
}

void TfCertRequestAlt::Windows1Click() {
    const std::optional<StoreCertificate> chosen = SelectStoreCertificate(dialogs_);
    // A cancelled choice, or a store entry without a certificate, leaves the form as it is.
    if (chosen && chosen->certificate)
        FillFromCertificate(*chosen->certificate);
}

void TfCertRequestAlt::N1Click() {
    const std::optional<std::filesystem::path> file = dialogs_.OpenFile(openDialog_);
    if (!file)
        return;
    // Anything but a DER certificate (a Base64 file, one too large, say) is passed over without
    // a word.
    std::string bytes;
    try {
        bytes = ReadFileToString(*file);
    } catch (const FileTooLarge&) {
        return;
    }
    // Bytes that do not decode as a certificate leave the form unchanged.
    if (const DecodedCertificate certificate = DecodeCertificate(bytes))
        FillFromCertificate(*certificate);
}

void TfCertRequestAlt::jaCarta1Click() {
    std::optional<std::string> chosen;
    RunWithWaitText(Ansi(kAnalysingToken), [&] {
        std::vector<std::string> certificates;
        TokenGetCertificates(certificates, TokenPartition::Gost);
        if (certificates.empty()) {
            dialogs_.ShowMessageBox(Ansi("Установленных сертификатов не обнаружено !"),
                                    MessageKind::Information, ButtonSet{Button::OK});
            return;
        }
        std::vector<std::string> lines;
        lines.reserve(certificates.size());
        for (const std::string& der : certificates) {
            TCertInfo info;
            // Subject and validity dates per certificate; each record is freed right after its
            // choice line is built.
            TVCertMgr::GetCertInfo(der, ciSubject | ciNotBefore | ciNotAfter, info);
            lines.push_back(CertificateChoiceLine(info));
            TVCertMgr::FreeCertInfo(info);
        }
        const int choice =
            dialogs_.MakeChoice(std::nullopt, lines, Ansi("Укажите сертификат"), 1, std::string());
        // Moving out of the vector is safe here because the vector is discarded when the block
        // ends; an out-of-range choice leaves chosen empty, so nothing is filled.
        if (choice >= 1 && static_cast<std::size_t>(choice) <= certificates.size())
            chosen = std::move(certificates[static_cast<std::size_t>(choice) - 1]);
    });
    if (!chosen)
        return;
    if (const DecodedCertificate certificate = DecodeCertificate(*chosen))
        FillFromCertificate(*certificate);
}

void TfCertRequestAlt::btnLoadFromXMLClick() {
    const std::optional<std::filesystem::path> file = dialogs_.OpenFile(openDialogXML_);
    if (!file)
        return;
    // Syntax errors are not reported: what the parser built is used, the rest counts as absent.
    TquorXMLParser2 document;
    document.LoadFromFile(*file);
    std::optional<std::string> businessCategory;
    // The business category is looked for only when a subjectAltName node exists; otherwise it
    // stays absent.
    if (const TquorXMLNode2* altName = FindChild(document, "subjectAltName", false))
        businessCategory = ChildText(*altName, "businessCategory");
    ApplySubjectFill(FillFromTemplateSubject(ChildText(document, "subject"), businessCategory));
}

void TfCertRequestAlt::GenerateKeyAndRequest() {
    // The hourglass stays up through the question about the keys found.
    bool goOn = true;
    RunWithWaitText(Ansi(kAnalysingToken), [&] {
        std::vector<std::string> keys;
        TokenGetPublicKeys(keys);
        StatusBar->clearMessage();
        if (!keys.empty())
            goOn = dialogs_.ShowMessageBoxDef(
                       Ansi("На устройстве найдены ключи.\r\nВозможна некорректная работа УТМ-а "
                            "после установки сертификата на это устройство.\r\nРекомендуется "
                            "провести инициализацию ГОСТ области на jaCarta и повторить "
                            "генерацию.\r\nПродолжить генерацию несмотря на предупреждение ?"),
                       MessageKind::Warning, ButtonSet{Button::Yes, Button::No},
                       Button::No) != ResultCode(Button::No);
    });
    if (!goOn)
        return;

    std::string pin = kDefaultPin;
    // A cancelled PIN prompt simply returns; nothing has been generated at that point.
    if (!dialogs_.AskText(Ansi("Укажите пин-код"), Ansi("Ввод пин-кода"), pin))
        return;

    // The form is read only after the PIN, so edits made while the question was open are included.
    const SubjectTexts form = ReadSubject();
    const std::string tag = SubscriberTag(form);
    const std::vector<std::string> subject = SubjectArray(RequestSubject(form));

    std::string request;
    RunWithWaitText(
        Ansi("Подождите немного, идет генерация ключа и запроса на сертификат ..."), [&] {
            if (cbValidForMonths->isEnabled()) {
                // The last entry counts as one month and the first as count() months: with 3
                // entries, index 0 gives 3 and index 2 gives 1.
                const int months = cbValidForMonths->count() - cbValidForMonths->currentIndex();
                // The extended-key-usage variant is used only while the validity combo is enabled.
                request = TokenGenCertRequestsEKU(pin, tag, tag, ExtendedKeyUsage(months), subject);
            } else {
                request = TokenGenCertRequests(pin, tag, tag, subject);
            }
        });

    dialogs_.ShowMessageBox(Ansi("Запрос на сертификат успешно сформирован !"),
                            MessageKind::Information, ButtonSet{Button::OK});
    LetPendingMessagesRun();

    FileDialogRequest save;
    save.title = Ansi("Укажите имя файла для сохранения запроса");
    // The default name is the tag, an underscore, the local date and time, and .req, as in
    // <tag>_<yyyyMMdd>_<HHmmss>.req.
    save.defaultName =
        PathFromQString(QStringFromAnsi(tag) + u'_' +
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                        QStringLiteral(".req"));
    // A cancelled save dialog drops the generated request; it is kept nowhere else.
    if (const std::optional<std::filesystem::path> file = dialogs_.SaveFile(save))
        WriteFileConfirm(dialogs_, *file, request);
}

}  // namespace certdesk
