// The request workflow and the fills of the window, in-process over the real KeyPorter and the
// software token, with every question answered by the scripted dialogs.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <memory>
#include <optional>

#include <KeyPorter.h>

#include "cert_request_window.h"
#include "certdesk/codec.h"
#include "certdesk/event_log.h"
#include "certdesk/paths.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/qt_text.h"
#include "certdesk/request_info.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "certdesk/tsradiogroup.h"
#include "window_test.h"

using namespace certdesk;
using namespace certdesk::window_test;
namespace fs = std::filesystem;

namespace {

// The warning shown before generating on a token that already holds keys. It is compared after
// Ansi conversion, so every character, including the CRLF breaks, must match.
const char* const kWarning =
    "На устройстве найдены ключи.\r\nВозможна некорректная работа УТМ-а после установки "
    "сертификата на это устройство.\r\nРекомендуется провести инициализацию ГОСТ области на "
    "jaCarta и повторить генерацию.\r\nПродолжить генерацию несмотря на предупреждение ?";
// Title the PIN prompt is answered by. Scripted answers are matched to dialogs by their title
// text.
const char* const kPinPrompt = "Ввод пин-кода";
// Text of the information box after a successful generation, answered with OK.
const char* const kGenerated = "Запрос на сертификат успешно сформирован !";
// Title of the save dialog. AnswerSaveFile only answers a dialog with this title.
const char* const kSaveTitle = "Укажите имя файла для сохранения запроса";
// Information text shown when the token holds no certificate, answered with OK in fillFromToken.
const char* const kNoCertificates = "Установленных сертификатов не обнаружено !";
// Title of the open dialog for the certificate-file fill.
const char* const kCertificateFileTitle = "Укажите файл с сертификатом";
// Title of the open dialog for the template fill.
const char* const kTemplateFileTitle = "Укажите файл с xml - шаблоном";
// Usages a request ends with when the period group is disabled. The check is a suffix check on the
// comma-joined list.
const char* const kBuiltInLastUsages = "1.2.643.3.6.0.15,1.2.643.3.6.78.4.5";

// The standard forms as the road carries them: the patronymic in its own field, a street that
// keeps its leading space, an entrepreneur's SNILS in digits and no position.
const Fields kRoadLegalEntity =
    With(kLegalEntity,
         {{"edtGN1", "Иван"}, {"edtGN2", "Иванович"}, {"edtStreet", " ул. Вавилова, д. 19"}});
// The entrepreneur's SNILS is given as plain digits, and dbeCategory is emptied.
const Fields kRoadEntrepreneur =
    With(kEntrepreneur, {{"edtSNILS", "11223344595"}, {"dbeCategory", ""}});

// Filled from a template and switched to a legal entity by hand, without leaving the INN field.
const Fields kLegalEntityTenDigitInn = With(kRoadLegalEntity, {{"edtINN", "7707083893"}});

// One main-road scenario: the form fill, and what the saved request, the key label and certtool's
// printout must contain.
struct RoadCase {
    const char* name;
    // rgCertOwnerType index: 0 for a legal entity, 1 for an entrepreneur in these cases.
    int owner;
    const Fields* form;
    // When false, FillRoadForm empties edtKPP, and the tag loses its "-KPP" part.
    bool withKpp;
    std::optional<int> periodIndex;  // none: the period group disabled
    // Expected key label and file name prefix, e.g. "007707083893-773601001" for the first case.
    const char* tag;
    std::vector<std::pair<const char*, const char*>> subject;  // dotted OID, UTF-8 value
    const char* lastUsages;
    const char* shownSubject;  // as certtool prints it: last pair first
};

// The legal entity's request subject as the token should carry it, and as certtool prints it.
const std::vector<std::pair<const char*, const char*>> kLegalEntityPairs = {
    {"2.5.4.3", "ПАО Сбербанк"},
    {"2.5.4.6", "RU"},
    {"2.5.4.10", "ПАО Сбербанк"},
    {"2.5.4.8", "77 г. Москва"},
    {"2.5.4.7", "Москва"},
    {"2.5.4.11", "Руководство"},
    {"2.5.4.12", "Генеральный директор"},
    {"1.2.840.113549.1.9.1", "ivanov@example.ru"},
    {"1.2.643.3.131.1.1", "007707083893"},
    {"1.2.643.100.1", "1027700132195"},
    {"1.2.643.100.3", "11223344595"},
    {"2.5.4.9", " ул. Вавилова, д. 19"},
    {"2.5.4.4", "Иванов"},
    {"2.5.4.42", "Иван Иванович"}};
// The KPP attribute is appended after all other pairs, so it is last in subject order.
const std::vector<std::pair<const char*, const char*>> kLegalEntityPairsWithKpp = [] {
    auto pairs = kLegalEntityPairs;
    pairs.emplace_back("1.2.840.113549.1.9.2", "КПП=773601001");
    return pairs;
}();
constexpr const char* kLegalEntityShown =
    "givenName=Иван Иванович,surName=Иванов,street=\\ ул. Вавилова\\, д. 19,SNILS=11223344595,"
    "OGRN=1027700132195,INN=007707083893,EMAIL=ivanov@example.ru,title=Генеральный директор,"
    "OU=Руководство,L=Москва,ST=77 г. Москва,O=ПАО Сбербанк,C=RU,CN=ПАО Сбербанк";
// certtool lists the last pair first, so the KPP attribute, printed as its dotted OID with a hex
// value, heads the line.
const std::string kLegalEntityShownWithKpp =
    std::string("1.2.840.113549.1.9.2=#0c10d09ad09fd09f3d373733363031303031,") + kLegalEntityShown;

// The 10-digit case shows the tag keeping the typed ten digits while the subject INN becomes
// "007707083893".
const RoadCase kRoadCases[] = {
    {"legal entity with KPP, 6 months", 0, &kRoadLegalEntity, true, 7, "007707083893-773601001",
     kLegalEntityPairsWithKpp, "1.2.643.3.6.78.4.5,1.2.643.3.6.0.6",
     kLegalEntityShownWithKpp.c_str()},
    {"legal entity with a 10-digit INN field", 0, &kLegalEntityTenDigitInn, true, 12,
     "7707083893-773601001", kLegalEntityPairsWithKpp, "1.2.643.3.6.78.4.5,1.2.643.3.6.0.1",
     kLegalEntityShownWithKpp.c_str()},
    {"legal entity without KPP, period group disabled", 0, &kRoadLegalEntity, false, std::nullopt,
     "007707083893", kLegalEntityPairs, kBuiltInLastUsages, kLegalEntityShown},
    {"entrepreneur without patronymic, 13 months",
     1,
     &kRoadEntrepreneur,
     false,
     0,
     "500100732259",
     {{"2.5.4.3", "Петров Пётр"},
      {"2.5.4.6", "RU"},
      {"2.5.4.8", "74 Челябинская область"},
      {"2.5.4.7", "Челябинск"},
      {"1.2.840.113549.1.9.1", "petrov@example.ru"},
      {"1.2.643.3.131.1.1", "500100732259"},
      {"1.2.643.100.5", "304500116000157"},
      {"1.2.643.100.3", "11223344595"},
      {"2.5.4.9", "ул. Кирова, 1"},
      {"2.5.4.4", "Петров"},
      {"2.5.4.42", "Пётр"}},
     "1.2.643.3.6.78.4.5,1.2.643.3.6.0.13",
     "givenName=Пётр,surName=Петров,street=ул. Кирова\\, 1,SNILS=11223344595,"
     "OGRNIP=304500116000157,INN=500100732259,EMAIL=petrov@example.ru,L=Челябинск,"
     "ST=74 Челябинская область,C=RU,CN=Петров Пётр"},
};

// Puts the separator between items only: {"a","b"} with "," gives "a,b", and an empty list gives
// "".
std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// A certificate with the given subject (openssl's -subj form, UTF-8) on a P-256 key: decoding
// does not depend on the key type, and NSS refuses GOST keys.
test::Bytes MakeCertificate(const fs::path& dir, const std::string& subject,
                            const char* form = "DER") {
    // Writes its files under dir/"certificate". The form argument selects the encoding, "DER" by
    // default, and the PEM output is used for the base64 case.
    return test::selfSignedEcCertificate(dir / "certificate", subject, form);
}

}  // namespace

// Collects what is repainted of the widgets it watches.
class PaintedRegion : public QObject {
  public:
    // Union of every paint region received while the filter is installed. It is never cleared, so
    // it covers all repaints since installation.
    QRegion region;
    // Returns false, so the paint event still reaches the widget and the watched combo draws
    // normally.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Each test builds a fresh software token, a temporary directory and scripted dialogs in init. It
// drives the window through a button or a popup menu action, then compares the recorded questions,
// the token contents, the files and the form fields. Press and Choose both end by checking that
// the cursor and the status bar were restored.
class RequestAndFillTest : public WindowTest {
    Q_OBJECT

  private:
    // The software token store, created and initialised in init and destroyed last in cleanup.
    std::unique_ptr<test::SoftTokenStore> store_;
    // Temporary directory for requests, templates, certificates and the event log, made anew for
    // every row.
    std::unique_ptr<test::TempDir> files_;

    // Current owner index. The certificate row without an INN expects -1, so no owner type is
    // selected.
    int OwnerIndex() { return Find<TSRadioGroup>("rgCertOwnerType")->ItemIndex(); }

    // A name inside the temporary directory; subfolders in the name are kept as path parts.
    fs::path File(const char* name) const { return files_->path() / name; }

    // The public keys on the token, by label when one is given.
    std::vector<test::Bytes> PublicKeys(const std::optional<std::string>& label = {}) {
        // Opens a new module session on each call, so the listing shows the token as it is now.
        // With no label, every public key is listed.
        test::ModuleSession session;
        std::vector<test::Bytes> keys;
        // Collects each key's CKA_VALUE bytes, which mainRoad compares with the public key inside
        // the request.
        for (CK_OBJECT_HANDLE key : session.find(CKO_PUBLIC_KEY, label))
            keys.push_back(session.attribute(key, CKA_VALUE));
        return keys;
    }

    void AddPublicKey() {
        test::ModuleSession session;
        session.addPublicKey(test::Bytes(64, 0x5A), "old");
    }

    // Clicks the button and then checks the restored state, so every workflow run through Press is
    // checked for a leftover cursor or status text.
    void Press(const char* button) {
        Find<QAbstractButton>(button)->click();
        CheckRestored();
    }

    void Choose(const char* item) {
        // Triggers the PopupMenu1 action found by object name: "N1" for a certificate file,
        // "jaCarta1" for the token, "Windows1" for the system store.
        Find<QMenu>("PopupMenu1")->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        CheckRestored();
    }

    // Whatever way a workflow ends, the normal cursor and an empty status bar come back.
    void CheckRestored() {
        // A remaining override cursor means the workflow's wait cursor was not taken down.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Find<QStatusBar>("StatusBar")->currentMessage().isEmpty());
    }

    // The form as the road fills it, ready for the button.
    void FillRoadForm(const RoadCase& c) {
        // The owner type is set before the fields are filled over the form.
        Find<TSRadioGroup>("rgCertOwnerType")->SetItemIndex(c.owner);
        Fill(*c.form);
        // An empty KPP is what makes the tag and subject carry no KPP.
        if (!c.withKpp)
            SetTextOf("edtKPP", QString());
        // With no index, the whole GroupBox1 is disabled instead of choosing a period.
        if (c.periodIndex)
            Find<QComboBox>("cbValidForMonths")->setCurrentIndex(*c.periodIndex);
        else
            Find("GroupBox1")->setEnabled(false);
    }

    // Checks the shape of one recorded question: operation, kind, buttons and default button.
    void ExpectQuestion(std::size_t index, DialogOperation operation, MessageKind kind,
                        ButtonSet buttons, std::optional<Button> defaultButton) {
        // Bounds are checked first, since QVERIFY returns before the out-of-range access below.
        QVERIFY(index < dialogs_->Asked().size());
        const DialogQuestion& q = dialogs_->Asked()[index];
        QCOMPARE(q.operation, operation);
        QCOMPARE(q.kind, kind);
        QVERIFY(q.buttons == buttons);
        QCOMPARE(q.defaultButton, defaultButton);
    }

    // The questions of a generation after the warning, up to the save dialog.
    void ExpectPinAndReport(std::size_t first) {
        // Needs both the PIN question and the report after it.
        QVERIFY(first + 1 < dialogs_->Asked().size());
        const DialogQuestion& pin = dialogs_->Asked()[first];
        // The PIN is asked as text entry, titled "Укажите пин-код", and the value recorded with it
        // must equal test::kDefaultPin.
        QCOMPARE(pin.operation, DialogOperation::AskText);
        QCOMPARE(pin.title, Ansi("Укажите пин-код"));
        QCOMPARE(pin.value, std::string(test::kDefaultPin));
        // The report that follows is a plain information box with only OK and no default button.
        ExpectQuestion(first + 1, DialogOperation::MessageBox, MessageKind::Information,
                       ButtonSet{Button::OK}, std::nullopt);
    }

    // Writes the string's bytes unchanged; the caller decides whether they are Windows-1251 or raw
    // UTF-8.
    void WriteTemplate(const fs::path& file, const std::string& bytes) {
        test::writeBytes(file, test::Bytes(bytes.begin(), bytes.end()));
    }

    const RoadCase& Road(int index) { return kRoadCases[index]; }

  private slots:
    void init() {
        // The token store is set up and initialised first, since the window and the key listings
        // need an initialised token.
        store_ = std::make_unique<test::SoftTokenStore>();
        store_->initToken();
        files_ = std::make_unique<test::TempDir>();
        // The event log goes into the temporary directory. overwrite can then read error.log
        // there, and cancelled and tokenFailure can demand an empty directory.
        SetEventLogPath(files_->path() / "error.log");
        dialogs_ = std::make_unique<ScriptedDialogs>();
        // Any question the script did not expect fails the test at once. The problem text is
        // converted from Windows-1251 to UTF-8 for the message.
        dialogs_->OnUnexpected([](const std::string& problem) {
            QTest::qFail(Utf8FromAnsi(problem).c_str(), __FILE__, __LINE__);
        });
        // The window is shown only after the store, the log path and the dialogs are in place.
        Show();
    }

    void cleanup() {
        // The window is destroyed before the problems are read, so questions raised while it
        // closes are still counted.
        window_.reset();
        const std::string problems = DialogProblems();
        dialogs_.reset();
        files_.reset();
        store_.reset();
        // Checked only after every reset, because a failing QVERIFY returns and would otherwise
        // skip them.
        QVERIFY2(problems.empty(), problems.c_str());
    }

    // One data row per kRoadCases entry, named after the case.
    void mainRoad_data() {
        QTest::addColumn<int>("road");
        for (int i = 0; i < static_cast<int>(std::size(kRoadCases)); ++i)
            QTest::newRow(kRoadCases[i].name) << i;
    }

    void mainRoad() {
        QFETCH(int, road);
        const RoadCase& c = Road(road);
        FillRoadForm(c);
        // A fixed save name in the temporary directory, read back whatever name the window
        // suggests.
        const fs::path saved = File("saved.req");
        dialogs_->AnswerAskText(Ansi(kPinPrompt), std::string(test::kDefaultPin))
            .AnswerMessageBox(Ansi(kGenerated), ResultCode(Button::OK))
            .AnswerSaveFile(Ansi(kSaveTitle), saved.string());
        // Taken before OK, as the lower bound for the timestamp in the suggested name.
        const QDateTime before = QDateTime::currentDateTime();
        Press("btnOK");

        // An empty token: no warning, straight to the PIN.
        QCOMPARE(dialogs_->Asked().size(), std::size_t{3});
        // Question 0 is the PIN and question 1 the report, so the save dialog is question 2.
        ExpectPinAndReport(0);
        const FileDialogRequest& save = dialogs_->Asked()[2].file;
        // The save dialog is expected to have no file filter.
        QVERIFY(save.filter.empty());
        // The tag, "_", eight digits, "_", six digits and ".req", anchored at both ends.
        const QRegularExpression name(QRegularExpression::anchoredPattern(
            QString::fromLatin1(c.tag) + QStringLiteral("_(\\d{8}_\\d{6})\\.req")));
        const QRegularExpressionMatch match =
            name.match(QString::fromStdString(save.defaultName.native()));
        QVERIFY2(match.hasMatch(), save.defaultName.c_str());
        const QDateTime stamp =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        // The name has whole seconds only, so a stamp from the same second may lie before
        // "before". The bound therefore subtracts one second.
        QVERIFY(stamp >= before.addSecs(-1) && stamp <= QDateTime::currentDateTime());

        // The file is the token's request for its one new key, labelled with the tag.
        const test::Bytes request = test::readBytes(saved);
        const test::RequestInfo info = test::readRequest(request);
        // Listing by the tag proves that the generated key was labelled with it, and 651 proves
        // that it is the only key.
        const std::vector<test::Bytes> keys = PublicKeys(std::string(c.tag));
        QCOMPARE(keys.size(), std::size_t{1});
        QCOMPARE(info.publicKey, keys[0]);
        QCOMPARE(PublicKeys().size(), std::size_t{1});

        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& [oid, value] : c.subject)
            expected.emplace_back(oid, value);
        // The subject pairs must match in content and in order.
        QCOMPARE(info.subject, expected);
        QVERIFY2(Joined(info.extendedKeyUsage, ",").ends_with(c.lastUsages),
                 Joined(info.extendedKeyUsage, ",").c_str());

        // An independent reader takes it as it is and shows the same subject.
        const test::CommandResult shown =
            test::runCommand({"certtool", "--crq-info", "--infile", saved.string()});
        // certtool must read the file and verify its self-signature.
        QVERIFY2(shown.exitCode == 0, shown.output.c_str());
        QVERIFY2(shown.output.find("Self signature: verified") != std::string::npos,
                 shown.output.c_str());
        // The whole printed line is matched, from the tab to the newline.
        const std::string line = std::string("\tSubject: ") + c.shownSubject + "\n";
        QVERIFY2(shown.output.find(line) != std::string::npos, shown.output.c_str());
        // Nothing on the form changed.
        for (const auto& [field, text] : *c.form)
            if (std::string_view(field) == "edtINN")
                QCOMPARE(TextOf(field), U(text));
    }

    void keysOnTheToken_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goesOn");
        // Only No stops the generation; Yes and closing the box both continue.
        QTest::newRow("No stops") << ResultCode(Button::No) << false;
        QTest::newRow("Yes goes on") << ResultCode(Button::Yes) << true;
        QTest::newRow("closing the box goes on") << kResultClosed << true;
    }

    void keysOnTheToken() {
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        // The existing "old" key makes the window warn before generating.
        AddPublicKey();
        FillRoadForm(Road(0));
        // The warning is a default-button box answered with the row's code, including the
        // closed-box code.
        dialogs_->AnswerMessageBoxDef(Ansi(kWarning), answer);
        if (goesOn)
            dialogs_->AnswerAskText(Ansi(kPinPrompt), std::string(test::kDefaultPin))
                .AnswerMessageBox(Ansi(kGenerated), ResultCode(Button::OK))
                .AnswerSaveFile(Ansi(kSaveTitle), File("saved.req").string());
        Press("btnOK");

        // The warning must be a Warning box with Yes and No, defaulting to No.
        ExpectQuestion(0, DialogOperation::MessageBoxDef, MessageKind::Warning,
                       ButtonSet{Button::Yes, Button::No}, Button::No);
        // Four questions when continuing (warning, PIN, report, save); only the warning when
        // stopping.
        QCOMPARE(dialogs_->Asked().size(), std::size_t{goesOn ? 4u : 1u});
        // The old key plus the new one when continuing, else the old key alone.
        QCOMPARE(PublicKeys().size(), std::size_t{goesOn ? 2u : 1u});
        QCOMPARE(fs::exists(File("saved.req")), goesOn);
    }

    void cancelled_data() {
        QTest::addColumn<bool>("pinCancelled");
        QTest::addColumn<int>("keysAfter");
        // Cancelling the PIN creates no key. Cancelling the save comes after generation, so one
        // key pair stays.
        QTest::newRow("PIN prompt") << true << 0;
        QTest::newRow("save dialog: the key pair stays") << false << 1;
    }

    void cancelled() {
        QFETCH(bool, pinCancelled);
        QFETCH(int, keysAfter);
        FillRoadForm(Road(0));
        if (pinCancelled) {
            // A null answer cancels the PIN prompt.
            dialogs_->AnswerAskText(Ansi(kPinPrompt), std::nullopt);
        } else {
            dialogs_->AnswerAskText(Ansi(kPinPrompt), std::string(test::kDefaultPin))
                .AnswerMessageBox(Ansi(kGenerated), ResultCode(Button::OK))
                .AnswerSaveFile(Ansi(kSaveTitle), std::nullopt);
        }
        Press("btnOK");
        QCOMPARE(PublicKeys().size(), static_cast<std::size_t>(keysAfter));
        // No request and no event log is written in either row.
        QVERIFY(fs::is_empty(files_->path()));
    }

    // A token failure ends the road with its message; nothing is written. A failed key listing
    // counts as no keys, so the missing token is noticed by the generation.
    void tokenFailure_data() {
        QTest::addColumn<bool>("tokenPresent");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("code");
        // Without a token the default PIN is still entered. The failure comes after the PIN, as
        // RES_ERR_NO_TOKEN.
        QTest::newRow("no token") << false << QString::fromLatin1(test::kDefaultPin)
                                  << int(RES_ERR_NO_TOKEN);
        // A PIN of "1111" on a present token gives RES_ERR_LOGIN.
        QTest::newRow("wrong PIN") << true << QStringLiteral("1111") << int(RES_ERR_LOGIN);
    }

    void tokenFailure() {
        QFETCH(bool, tokenPresent);
        QFETCH(QString, pin);
        QFETCH(int, code);
        if (!tokenPresent)
            store_->util({"remove-token"});
        FillRoadForm(Road(0));
        // The error is a captioned box with the text for the row's code, answered with Cancel.
        dialogs_->AnswerAskText(Ansi(kPinPrompt), pin.toStdString())
            .AnswerCaptionedBox(TokenErrorText(code), ResultCode(Button::Cancel));
        Press("btnOK");
        // Question 1, after the PIN: an Error box with Cancel as its only and default button.
        ExpectQuestion(1, DialogOperation::CaptionedBox, MessageKind::Error,
                       ButtonSet{Button::Cancel}, Button::Cancel);
        // The listing needs a present token. A failed login must leave it without keys.
        if (tokenPresent)
            QVERIFY(PublicKeys().empty());
        QVERIFY(fs::is_empty(files_->path()));
    }

    // Any file name is the file it names: one that Windows-1251 cannot spell is not confused
    // with the name spelled with "?", and bytes that are no UTF-8 name it too.
    void overwrite_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QByteArray>("name");
        // Plain name answered No: the old content stays and no log is written.
        QTest::newRow("No keeps the old file")
            << ResultCode(Button::No) << false << QByteArray("saved.req");
        QTest::newRow("Yes replaces it and logs")
            << ResultCode(Button::Yes) << true << QByteArray("saved.req");
        // A name with a character that Windows-1251 cannot encode, answered Yes.
        QTest::newRow("Yes under a Kazakh name")
            << ResultCode(Button::Yes) << true << QByteArray("ә-запрос.req");
        // Bytes that are not valid UTF-8, used directly as the file name.
        QTest::newRow("No under a name that is no UTF-8")
            << ResultCode(Button::No) << false << QByteArray("\xff\xfe-\xe7\xe0\xef.req");
    }

    void overwrite() {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        QFETCH(QByteArray, name);
        FillRoadForm(Road(0));
        // The existing file holding "old" that the overwrite question concerns.
        const fs::path saved = File(name.constData());
        test::writeText(saved, "old");
        // The name converted through its displayed form back to UTF-8. It equals saved for
        // "saved.req" and differs for the other two names.
        const fs::path lookalike = File(Utf8FromAnsi(DisplayPath(saved.filename())).c_str());
        // A different file holding "other" under the lookalike name reveals a write to the wrong
        // file.
        if (lookalike != saved)
            test::writeText(lookalike, "other");
        // The question quotes DisplayPath of the full path, with a CRLF before the final question.
        const std::string question = Ansi("Файл с именем ") + DisplayPath(saved) +
                                     Ansi(" уже существует.") + "\r\n" + Ansi("Перезаписать?");
        // The overwrite question comes after the save dialog and is answered with the row's code.
        dialogs_->AnswerAskText(Ansi(kPinPrompt), std::string(test::kDefaultPin))
            .AnswerMessageBox(Ansi(kGenerated), ResultCode(Button::OK))
            .AnswerSaveFile(Ansi(kSaveTitle), saved)
            .AnswerMessageBox(question, answer);
        Press("btnOK");

        // The lookalike must still hold "other".
        if (lookalike != saved)
            QCOMPARE(test::readText(lookalike), std::string("other"));
        const std::string content = test::readText(saved);
        const fs::path log = File("error.log");
        // On No the old content stays and error.log does not exist.
        if (!replaced) {
            QCOMPARE(content, std::string("old"));
            QVERIFY(!fs::exists(log));
            return;
        }
        // The replaced file is the new request. The token had no earlier key, so index 0 is the
        // generated one.
        QCOMPARE(test::readRequest(test::readBytes(saved)).publicKey, PublicKeys()[0]);
        const std::string lines = test::readText(log);
        // Exactly one log line, containing "EVENT".
        QCOMPARE(std::count(lines.begin(), lines.end(), '\n'), 1);
        QVERIFY2(lines.find("EVENT") != std::string::npos, lines.c_str());
    }

    // Fills from a certificate file. The form holds another person's data first.
    void fillFromCertificateFile_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("owner");
        QTest::addColumn<QStringList>("expected");  // name=text; every other field empty
        // The INN keeps its two leading zeros. The two-word GN splits into edtGN1 and edtGN2, and
        // the value after "КПП=" fills edtKPP.
        QTest::newRow("legal entity with 00 + INN")
            << U("/CN=ПАО Сбербанк/O=ПАО Сбербанк/SN=Иванов/GN=Иван Иванович/INN=007707083893"
                 "/OGRN=1027700132195/L=Москва/ST=77 г. Москва/unstructuredName=КПП=773601001")
            << 0
            << QStringList{
                   U("edtINN=007707083893"), U("edtSN=Иванов"),          U("edtGN1=Иван"),
                   U("edtGN2=Иванович"),     U("edtOGRN=1027700132195"), U("edtO=ПАО Сбербанк"),
                   U("edtL=Москва"),         U("edtST=77 г. Москва"),    U("edtKPP=773601001")};
        // The 10-digit INN 7707083893 becomes 007707083893, title fills dbeCategory, and owner 0
        // is selected.
        QTest::newRow("legal entity with a 10-digit INN")
            << U("/CN=ООО Ромашка/O=ООО Ромашка/INN=7707083893/title=Директор/OU=Руководство") << 0
            << QStringList{U("edtINN=007707083893"), U("edtO=ООО Ромашка"),
                           U("dbeCategory=Директор"), U("edtOU=Руководство")};
        // With no INN the owner group is left at -1 and the INN field shows twelve zeros.
        QTest::newRow("without INN: no owner type, twelve zeros")
            << U("/CN=Сидоров/SN=Сидоров/emailAddress=s@example.ru") << -1
            << QStringList{U("edtINN=000000000000"), U("edtSN=Сидоров"),
                           U("edtEMAIL=s@example.ru")};
        // A one-word GN fills edtGN1 and leaves edtGN2 empty. OGRNIP fills edtOGRN, and owner 1 is
        // selected.
        QTest::newRow("entrepreneur with a one-word GN")
            << U("/CN=Петров/SN=Петров/GN=Пётр/INN=500100732259/OGRNIP=304500116000157"
                 "/SNILS=11223344595/street=ул. Кирова, 1")
            << 1
            << QStringList{U("edtINN=500100732259"), U("edtSN=Петров"),
                           U("edtOGRN=304500116000157"), U("edtSNILS=11223344595"),
                           U("edtStreet=ул. Кирова, 1")};
    }

    void fillFromCertificateFile() {
        QFETCH(QString, subject);
        QFETCH(int, owner);
        QFETCH(QStringList, expected);
        // The form first holds other data and an old certificate path. ExpectFields then proves
        // that every unlisted field, edtCertFileName included, was emptied.
        Fill(kRoadLegalEntity);
        SetTextOf("edtCertFileName", U("/tmp/старый.cer"));
        const fs::path file = File("holder.cer");
        // A DER certificate with the row's subject, written as holder.cer.
        test::writeBytes(file, MakeCertificate(files_->path(), subject.toStdString()));
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file.string());
        Choose("N1");

        // The open dialog must filter on "Сертификаты|*.cer".
        QCOMPARE(dialogs_->Asked()[0].file.filter, Ansi("Сертификаты|*.cer"));
        QCOMPARE(OwnerIndex(), owner);
        ExpectFields(expected);
    }

    // A PEM certificate is the one case where no field and not the owner index change, and no
    // further question is asked.
    void base64CertificateFileChangesNothing() {
        Fill(kRoadLegalEntity);
        const fs::path file = File("holder.cer");
        test::writeBytes(file, MakeCertificate(files_->path(), "/CN=X/INN=500100732259", "PEM"));
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file.string());
        Choose("N1");
        QCOMPARE(OwnerIndex(), 0);
        // Every field of the original fill must still hold its text.
        for (const auto& [name, text] : kRoadLegalEntity)
            QCOMPARE(TextOf(name), U(text));
    }

    void missingCertificateFileIsAnError() {
        Fill(kRoadLegalEntity);
        const fs::path file = File("none.cer");
        // A file that does not exist yields a captioned error box naming its displayed path,
        // answered with Cancel.
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file)
            .AnswerCaptionedBox(Ansi("Не могу открыть файл ") + DisplayPath(file),
                                ResultCode(Button::Cancel));
        Choose("N1");
        // The form keeps its data after the error.
        QCOMPARE(TextOf("edtSN"), U("Иванов"));
    }

    void fillFromToken_data() {
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("choice");
        // Choice 0 cancels the list, and 2 picks the second item, as the "second chosen" row
        // shows.
        QTest::newRow("none on the token") << 0 << 0;
        QTest::newRow("choice cancelled") << 2 << 0;
        QTest::newRow("second chosen") << 2 << 2;
    }

    void fillFromToken() {
        QFETCH(int, certificates);
        QFETCH(int, choice);
        Fill(kRoadLegalEntity);
        const char* const subjects[] = {"/CN=Первый/SN=Первый/INN=500100732259",
                                        "/CN=Второй/SN=Второй/INN=7707083893"};
        {
            // The session lives only in this block, so it is closed before the window reads the
            // token.
            test::ModuleSession session;
            for (int i = 0; i < certificates; ++i)
                session.addCertificate(MakeCertificate(files_->path(), subjects[i]));
        }
        // Dates come from UTC and are formatted dd.MM.yyyy. The first item is expected to read
        // "Первый, действует с" today "по" thirty days later.
        const QString today =
            QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("dd.MM.yyyy"));
        const QString until = QDateTime::currentDateTimeUtc().date().addDays(30).toString(
            QStringLiteral("dd.MM.yyyy"));
        // An empty token gives an information box; otherwise the certificate list is answered with
        // the row's choice.
        if (certificates == 0)
            dialogs_->AnswerMessageBox(Ansi(kNoCertificates), ResultCode(Button::OK));
        else
            dialogs_->AnswerMakeChoice(Ansi("Укажите сертификат"), choice);
        Choose("jaCarta1");

        const DialogQuestion& asked = dialogs_->Asked().at(0);
        if (certificates == 0) {
            QCOMPARE(asked.kind, MessageKind::Information);
            QVERIFY(asked.buttons == ButtonSet{Button::OK});
        } else {
            // The list is shown without an anchor or extra text, preselects item 1 and holds both
            // certificates.
            QVERIFY(!asked.anchor);
            QCOMPARE(asked.defaultIndex, 1);
            QVERIFY(asked.additionalText.empty());
            QCOMPARE(asked.items.size(), std::size_t{2});
            QCOMPARE(QStringFromAnsi(asked.items[0]),
                     U("Первый, действует с ") + today + U(" по ") + until);
        }
        // With choice 0 the form is unchanged and the owner stays 0.
        if (choice == 0) {
            QCOMPARE(TextOf("edtSN"), U("Иванов"));
            QCOMPARE(OwnerIndex(), 0);
            return;
        }
        QCOMPARE(OwnerIndex(), 0);
        // The second certificate's INN 7707083893 fills as 007707083893 and SN as "Второй"; every
        // other field is emptied.
        ExpectFields({U("edtINN=007707083893"), U("edtSN=Второй")});
    }

    void fillFromStore_data() {
        QTest::addColumn<int>("choice");
        QTest::newRow("chosen") << 1;
        QTest::newRow("cancelled") << 0;
    }

    void fillFromStore() {
        QFETCH(int, choice);
        // A temporary HOME puts the NSS database under it, in .pki/nssdb, for the length of this
        // test.
        test::TempDir home;
        test::ScopedEnv homeEnv("HOME", home.path().string());
        const fs::path db = home.path() / ".pki" / "nssdb";
        fs::create_directories(db);
        const fs::path der = home.path() / "c.der";
        test::writeBytes(der, MakeCertificate(home.path(),
                                              "/CN=Петров/SN=Петров/GN=Пётр Петрович"
                                              "/INN=500100732259/O=ИП Петров"));
        // certutil -N creates the database with an empty password, then -A adds the certificate as
        // "holder" with empty trust flags ",,".
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"certutil", "-N", "-d", "sql:" + db.string(),
                                       "--empty-password"},
              std::vector<std::string>{"certutil", "-A", "-d", "sql:" + db.string(), "-n", "holder",
                                       "-t", ",,", "-i", der.string()}}) {
            const test::CommandResult done = test::runCommand(command);
            // Each command must succeed, with its output shown on failure.
            QVERIFY2(done.exitCode == 0, done.output.c_str());
        }
        Fill(kRoadLegalEntity);
        // The store picker is answered with the row's choice; 0 cancels.
        dialogs_->AnswerSelectCertificate(choice);
        Choose("Windows1");

        // The store picker must list exactly one row.
        QCOMPARE(dialogs_->Asked().at(0).rows.size(), std::size_t{1});
        if (choice == 0) {
            QCOMPARE(TextOf("edtSN"), U("Иванов"));
            return;
        }
        // A disabled field is filled all the same.
        QCOMPARE(OwnerIndex(), 1);
        // edtO is disabled for owner 1, yet it must receive "ИП Петров".
        QVERIFY(!Find("edtO")->isEnabled());
        // GN "Пётр Петрович" splits into edtGN1 and edtGN2.
        ExpectFields({U("edtINN=500100732259"), U("edtSN=Петров"), U("edtGN1=Пётр"),
                      U("edtGN2=Петрович"), U("edtO=ИП Петров")});
    }

    // Fills from a template over a filled legal entity; the template does not clear the form.
    void fillFromTemplate_data() {
        QTest::addColumn<QByteArray>("content");  // UTF-8, stored as Windows-1251 unless raw
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("owner");
        QTest::addColumn<QStringList>("expected");  // name=text; Имя, Отчество, КПП kept
        QTest::addColumn<QByteArray>("name");       // the file's; template.xml when empty
        // No subject element: the owner becomes 1, and besides the kept entries every field is
        // empty, KPP included.
        QTest::newRow("without subject") << QByteArray("<?xml version=\"1.0\"?><r><x/></r>")
                                         << false << 1 << QStringList{} << QByteArray();
        // businessCategory inside subjectAltName fills dbeCategory with "Бухгалтер".
        QTest::newRow("businessCategory fills the position")
            << QByteArray(
                   "<r><subject>INN=500100732259,SN=Петров,GN=Пётр Петрович</subject>"
                   "<subjectAltName><businessCategory>Бухгалтер</businessCategory>"
                   "</subjectAltName></r>")
            << false << 1
            << QStringList{U("edtINN=500100732259"), U("edtSN=Петров"), U("edtGN1=Пётр"),
                           U("edtGN2=Петрович"), U("dbeCategory=Бухгалтер")}
            << QByteArray();
        // The entity &quot; is unescaped into quotes. The KPP value "КПП=773601001" fills edtKPP
        // as "73601001".
        QTest::newRow("КПП= and nine digits loses the first one")
            << QByteArray(
                   "<r><subject>INN=001234567890,O=ООО &quot;Ромашка&quot;,"
                   "title=Директор,unstructuredName=КПП=773601001</subject></r>")
            << false << 0
            << QStringList{U("edtINN=001234567890"), U("edtO=ООО \"Ромашка\""),
                           U("dbeCategory=Директор"), U("edtKPP=73601001")}
            << QByteArray();
        // Raw UTF-8 bytes are read as Windows-1251. The expected SN is computed with
        // QStringFromAnsi in the same way.
        QTest::newRow("UTF-8 file read as Windows-1251")
            << QByteArray("<r><subject>INN=001234567890,SN=Иванов</subject></r>") << true << 0
            << QStringList{U("edtINN=001234567890"),
                           U("edtSN=") + QStringFromAnsi(std::string_view("Иванов"))}
            << QByteArray();
        // Values read before the malformed tail stay on the form.
        QTest::newRow("broken file keeps what was read")
            << QByteArray("<r><subject>INN=001234567890,SN=Сидоров</subject><<") << false << 0
            << QStringList{U("edtINN=001234567890"), U("edtSN=Сидоров")} << QByteArray();
        // A template in a subfolder, with both names outside Windows-1251's Latin part.
        QTest::newRow("file named in Japanese in a folder in Kazakh")
            << QByteArray("<r><subject>INN=001234567890,SN=Сидоров</subject></r>") << false << 0
            << QStringList{U("edtINN=001234567890"), U("edtSN=Сидоров")}
            << QByteArray("Қазақ/日本.xml");
    }

    void fillFromTemplate() {
        QFETCH(QByteArray, content);
        QFETCH(bool, raw);
        QFETCH(int, owner);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, name);
        Fill(kRoadLegalEntity);
        // The certificate path and period index 5 are set before loading, to show that the
        // template leaves them alone.
        const QString certificateFile = U("/tmp/старый.cer");
        SetTextOf("edtCertFileName", certificateFile);
        Find<QComboBox>("cbValidForMonths")->setCurrentIndex(5);
        const std::string utf8 = content.toStdString();
        // An empty name means template.xml in the temporary directory.
        const fs::path file = File(name.isEmpty() ? "template.xml" : name.constData());
        // Creates the subfolder for names such as the one in the nested-folder row.
        fs::create_directories(file.parent_path());
        // Stored as Windows-1251 unless the row wants the raw UTF-8 bytes.
        WriteTemplate(file, raw ? utf8 : Ansi(utf8));
        dialogs_->AnswerOpenFile(Ansi(kTemplateFileTitle), file.string());
        Press("btnLoadFromXML");

        // The open dialog must filter on "xml-шаблон|*.xml".
        QCOMPARE(dialogs_->Asked()[0].file.filter, Ansi("xml-шаблон|*.xml"));
        QCOMPARE(OwnerIndex(), owner);
        // The names and the certificate path survive every template. KPP survives only when the
        // owner is 0.
        QStringList kept = {U("edtGN1=Иван"), U("edtGN2=Иванович"),
                            U("edtCertFileName=") + certificateFile};
        if (owner == 0)
            kept << U("edtKPP=773601001");
        // Expected entries override kept ones. For example, the KPP row expects "73601001" over
        // the kept "773601001".
        ExpectFields(expected, kept);
        // Loading a template leaves the period combo at index 5.
        QCOMPARE(Find<QComboBox>("cbValidForMonths")->currentIndex(), 5);
    }

    // A filled combo field loses its underline on the screen, not only when it is grabbed.
    void filledCombosRedrawTheirUnderline() {
        // The three combo-style fields the template fills in this test.
        const char* const combos[] = {"dbeCategory", "edtST", "edtL"};
        std::vector<std::unique_ptr<PaintedRegion>> painted;
        // Flushes pending events first, so paints from showing the window are not counted.
        QCoreApplication::processEvents();
        for (const char* name : combos) {
            painted.push_back(std::make_unique<PaintedRegion>());
            Find(name)->installEventFilter(painted.back().get());
        }
        const fs::path file = File("template.xml");
        WriteTemplate(file, Ansi("<r><subject>INN=001234567890,title=Директор,ST=77 г. Москва,"
                                 "L=Москва</subject></r>"));
        dialogs_->AnswerOpenFile(Ansi(kTemplateFileTitle), file.string());
        Press("btnLoadFromXML");
        // Gives the queued repaints time to be delivered to the filters.
        QTest::qWait(50);
        for (std::size_t i = 0; i < std::size(combos); ++i) {
            QWidget* combo = Find(combos[i]);
            // The widget's bottom pixel row, where the underline is drawn.
            const QRect bottomRow(0, combo->height() - 1, combo->width(), 1);
            // The painted region must cover that whole row, and the failing combo is named in the
            // message.
            QVERIFY2(painted[i]->region.contains(bottomRow), combos[i]);
            // Each filter is detached before the PaintedRegion objects are destroyed at the end of
            // the test.
            combo->removeEventFilter(painted[i].get());
        }
    }

  private:
    // Every field named in expected has its text there, else the one in kept, else none.
    void ExpectFields(const QStringList& expected, const QStringList& kept = {}) {
        // The fifteen fields checked against the expected and kept lists.
        const char* const all[] = {"edtSN",     "edtGN1",      "edtGN2",         "edtSNILS",
                                   "edtEMAIL",  "dbeCategory", "edtST",          "edtL",
                                   "edtStreet", "edtO",        "edtOU",          "edtOGRN",
                                   "edtINN",    "edtKPP",      "edtCertFileName"};
        for (const char* name : all) {
            const QString prefix = QString::fromLatin1(name) + u'=';
            std::optional<QString> want;
            // The expected list is searched before the kept list, and the first entry with the
            // field's prefix wins. A field in neither list must be empty.
            for (const QStringList* list : {&expected, &kept})
                for (const QString& e : *list)
                    if (!want && e.startsWith(prefix))
                        want = e.mid(prefix.size());
            // On failure the message shows the field name and its actual text.
            QVERIFY2(TextOf(name) == want.value_or(QString()),
                     (std::string(name) + ": " + TextOf(name).toStdString()).c_str());
        }
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot. The moc include supplies the
// Q_OBJECT code.
QTEST_MAIN(RequestAndFillTest)
#include "tst_request_and_fill.moc"
