// Installation, the folder search, the certificate list and the test signature, driven through
// the window's buttons with the real KeyPorter over a fresh software token per test.
#include <dlfcn.h>

#include <QApplication>
#include <QDateTime>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cert_request_window.h"
#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/files.h"
#include "certdesk/paths.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/qt_text.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/subject_string.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "certdesk/tsbutton.h"
#include "fake_token.h"
#include "subject_widgets.h"
#include "window_test.h"

using namespace certdesk;
namespace fs = std::filesystem;

namespace {

// The PIN that Pin() enters by default and that Issue and InstalledCertificate pass to the token
// calls; a test that enters another PIN, such as "0000", expects the connection to fail.
const char* const kPin = test::kDefaultPin;

// Who a certificate is issued to, and the tag installation must store it under.
struct Holder {
    // Alternating attribute names or OIDs and their values, e.g. "CN" then the name, passed whole
    // to TokenGenCertRequests.
    std::vector<std::string> subject;  // UTF-8, as the token receives it
    // Passed as both label and identifier when the key pair is made, so TokenCertificateTags must
    // report the installed certificate as the pair {tag, tag}.
    std::string tag;
};

// The organisation's tag joins two values of its subject with a hyphen, while the entrepreneur's
// tag is its single number; the install test runs both shapes.
const Holder kOrganisation = {{"CN", "ООО Ромашка", "1.2.643.3.131.1.1", "007701234567",
                               "1.2.840.113549.1.9.2", "КПП=770101001"},
                              "007701234567-770101001"};
const Holder kEntrepreneur = {{"CN", "Петров Пётр", "1.2.643.3.131.1.1", "500100732259"},
                              "500100732259"};

// One question the workflow must ask, the answer it gets, and the status text while the
// hourglass is on (none when the question comes outside the wait state).
struct Ask {
    ExpectedQuestion expected;
    // Empty optional means the question must come with no hourglass; During sets it, and an empty
    // string still demands the hourglass, only with a blank status bar.
    std::optional<std::string> waitText;
};

// The same question asked while the window waits with this status text.
Ask During(Ask a, const char* status, const std::string& tail = {}) {
    // Only the status is converted with Ansi; the tail is appended as given, so callers pass text
    // already in the window's encoding, such as DisplayPath(folder).
    a.waitText = Ansi(status) + tail;
    return a;
}

// Status-bar texts expected while the hourglass is on; During converts them before Press compares
// them with what the hook in init() recorded.
const char* const kTokenAnalysis = "Подождите, идет анализ данных на устройстве jaCarta ...";
const char* const kInstalling = "Подождите, идет установка сертификата";
const char* const kSigning = "Подождите, идет проверка работоспособности сертификата ...";

// What the window showed when a question came: the hourglass and the status text.
struct WaitState {
    // True only when an override cursor exists and its shape is Qt::WaitCursor at the moment the
    // question is asked.
    bool hourglass = false;
    std::string status;
};

// Fills only the operation and the text; result, buttons and waitText keep their defaults, so each
// caller sets what its dialog needs.
Ask Question(DialogOperation operation, std::string text) {
    Ask a;
    a.expected.question.operation = operation;
    a.expected.question.text = std::move(text);
    return a;
}

// The text goes through Ansi but the tail is appended as it is, like During.
Ask Box(const char* text, MessageKind kind, ButtonSet buttons, int result,
        const std::string& tail = {}) {
    Ask a = Question(DialogOperation::MessageBox, Ansi(text) + tail);
    a.expected.question.kind = kind;
    a.expected.question.buttons = buttons;
    a.expected.result = result;
    return a;
}

// A single OK button, answered with 1.
Ask Info(const char* text, const std::string& tail = {}) {
    return Box(text, MessageKind::Information, {Button::OK}, 1, tail);
}

// Asked through MessageBoxDef with No as the default; the rows of asksWhenTheTokenLacksTheKey
// answer 6 for Yes, 7 for No and 2 for a closed box.
Ask KeyQuestion(const char* text, int result) {
    Ask a = Box(text, MessageKind::Error, {Button::Yes, Button::No}, result);
    a.expected.question.operation = DialogOperation::MessageBoxDef;
    a.expected.question.defaultButton = Button::No;
    return a;
}

// Title and captions are converted with Ansi but the text is taken as given, so callers convert it
// themselves, as PartitionQuestion does and as the certificate lines in
// listsTheCertificatesOfAPartition already are.
Ask Captioned(std::string text, MessageKind kind, const char* title, ButtonSet buttons,
              Button defaultButton, std::vector<const char*> captions, int result) {
    Ask a = Question(DialogOperation::CaptionedBox, std::move(text));
    DialogQuestion& q = a.expected.question;
    q.kind = kind;
    q.title = Ansi(title);
    q.buttons = buttons;
    q.defaultButton = defaultButton;
    for (const char* caption : captions)
        q.captions.push_back(Ansi(caption));
    a.expected.result = result;
    return a;
}

// The text must already be in the window's encoding; no wait state is expected.
Ask ErrorBox(const std::string& ansiText) {
    return {window_test::ErrorQuestion(ansiText), std::nullopt};
}

// Answers with kPin unless told otherwise; an empty optional answers nothing, which the "cancelled
// PIN" row uses as the last question.
Ask Pin(std::optional<std::string> entered = std::string(kPin)) {
    return {window_test::PinQuestion(std::move(entered)), std::nullopt};
}

// The dialog's title repeats its question text and the filter allows only .cer files; an empty
// optional returns no path, as when the dialog is cancelled.
Ask OpenCertificate(std::optional<std::string> file) {
    Ask a = Question(DialogOperation::OpenFile, Ansi("Укажите файл с сертификатом"));
    a.expected.question.file = {a.expected.question.text, Ansi("Сертификаты|*.cer"), {}};
    if (file)
        a.expected.path = *file;
    return a;
}

// The window must preselect this directory; findsTheCertificateOfATokenKey passes the current
// working directory.
Ask Folder(const std::string& preselected, std::optional<std::string> chosen) {
    Ask a = Question(DialogOperation::SelectFolder,
                     Ansi("Укажите каталог с выпущенными сертификатами"));
    a.expected.question.directory = preselected;
    if (chosen)
        a.expected.path = *chosen;
    return a;
}

// Expects the list to open with index 1 preselected.
Ask Choice(const char* caption, int result) {
    Ask a = Question(DialogOperation::MakeChoice, Ansi(caption));
    a.expected.question.defaultIndex = 1;
    a.expected.result = result;
    return a;
}

// Yes, No and Cancel carry the captions GOST, PKI and Cancel; the partition rows answer 6, 7 and 2
// accordingly.
Ask PartitionQuestion(int result) {
    return Captioned(
        Ansi("Вы хотите получить информацию о сертификатах на ГОСТ или PKI разделе jaCarta?"),
        MessageKind::Confirmation, "Укажите, пожалуйста", {Button::Yes, Button::No, Button::Cancel},
        Button::Yes, {"ГОСТ", "PKI", "Отмена"}, result);
}

// The default is Yes in every row where the file field already names a file and No where it is
// empty; the answer 6 checks from a file, 7 from the token's list, 2 cancels.
Ask TestSignQuestion(Button defaultButton, int result) {
    return Captioned(
        Ansi("Данная функция позволяет протестировать указанный сертификат\r\nна соответствие "
             "закрытому ключу, сгенерированному на JaCarta.\r\n\r\nВо время проверки будет "
             "выполнена процедура установки тестовой\r\nэлектронной подписи с помощью закрытого "
             "ключа на JaCarta и\r\nвыбранного сертификата. Никакие данные не записываются и не "
             "удаляются с JaCarta.\r\nПроверяемый сертификат можно указать в виде файла либо "
             "выбрать из списка установленных на jaCarta\r\n\r\nЖелаете провести проверку "
             "сертификата?"),
        MessageKind::Confirmation, "Подтверждение", {Button::Yes, Button::No, Button::Cancel},
        defaultButton, {"Провести проверку из файла", "Провести проверку из JaCarta", "Отменить"},
        result);
}

// Expected texts of the last box of each workflow; Info and ErrorBox convert them with Ansi.
const char* const kSuccess = "Сертификат успешно установлен";
const char* const kAlreadyInstalled =
    "Сертификат уже установлен на устройстве.\r\nПовторная установка НЕ требуется!";
// Asked when the token holds no key at all; kForeignKeyQuestion when it holds keys of which none
// fits the certificate.
const char* const kNoKeysQuestion =
    "На устройстве jaCartа не найдено открытых ключей!\r\nВозможна некорректная работа!\r\n"
    "Продолжить установку сертификата ?";
const char* const kForeignKeyQuestion =
    "На устройстве jaCartа не найден открытый ключ, соответствующий сертификату!\r\nВозможна "
    "некорректная работа!\r\nПродолжить установку сертификата ?";
const char* const kNoCertificates = "Установленных сертификатов не обнаружено !";
const char* const kSignatureMade =
    "Проверка работоспособности сертификата завершена - тестовая ЭП успешно установлена!";

// Copies the bytes as they are, with no decoding, so DER stays intact.
std::string Text(const test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

test::Bytes BytesOf(const std::string& text) {
    return test::Bytes(text.begin(), text.end());
}

// Only for comparing and reporting: UTF-8 makes QCOMPARE and QVERIFY2 messages legible.
std::string Readable(const std::string& ansi) {
    return Utf8FromAnsi(ansi);
}

// Label and identifier of each certificate object on the token.
std::vector<std::pair<std::string, std::string>> TokenCertificateTags() {
    // A separate session on the module, so the check reads the token itself rather than the
    // window's view of it.
    test::ModuleSession session;
    std::vector<std::pair<std::string, std::string>> tags;
    for (CK_OBJECT_HANDLE object : session.find(CKO_CERTIFICATE))
        tags.emplace_back(Text(session.attribute(object, CKA_LABEL)),
                          Text(session.attribute(object, CKA_ID)));
    return tags;
}

// Formats in UTC, so 0 seconds gives "01.01.1970" whatever the local time zone.
std::string Day(std::uint32_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("dd.MM.yyyy"))
        .toStdString();
}

std::string Validity(const std::string& certificate) {
    // Reads only the two validity dates, and builds the suffix the window appends after each
    // listed certificate.
    const CertInfoRecord record(certificate, ciNotBefore + ciNotAfter);
    return Ansi(", действует с ") + Day(record.Info().NotBefore) + Ansi(" по ") +
           Day(record.Info().NotAfter);
}

}  // namespace

// Each test runs with a fresh token, temporary folder and scripted dialogs, presses buttons of the
// shown window and then checks the token itself.
class InstallAndSignTest : public window_test::WindowTest {
    Q_OBJECT

  private:
    // Created once in initTestCase, so every certificate in the run shares one issuer.
    std::unique_ptr<test::TestCa> ca_;
    // Replaced in init() and reset last in cleanup().
    std::unique_ptr<test::SoftTokenStore> store_;
    std::unique_ptr<test::TempDir> files_;
    // One entry per question asked, appended by the hook set in init(); Press indexes it with the
    // count of questions asked before the click, so it must stay aligned with dialogs_->Asked(),
    // which is why both are renewed together.
    std::vector<WaitState> seen_;

    QString FileField() { return Find<TSubjectEdit>("edtCertFileName")->text(); }
    void SetFileField(const std::string& text) {
        // Sets the text the way typing would, so the workflow has to read and trim the field
        // itself.
        Find<TSubjectEdit>("edtCertFileName")->setText(QString::fromStdString(text));
    }

    // A key pair made on the current token and the test CA's certificate for it.
    std::string Issue(const Holder& holder) {
        // The tag goes in twice, once as label and once as identifier.
        const std::string request =
            TokenGenCertRequests(kPin, holder.tag, holder.tag, holder.subject);
        // The CA returns raw certificate bytes; stopsBeforeTheTokenOnWhatIsNoCertificate wraps
        // them in PEM to get a file that is no DER.
        return Text(ca_->issue(BytesOf(request)));
    }

    // A certificate for a key pair made on another token.
    std::string ForeignCertificate(const Holder& holder) {
        // The key pair is made while this second token exists; when it is destroyed on return the
        // test's own token holds no key for the certificate.
        test::SoftTokenStore other;
        other.initToken();
        return Issue(holder);
    }

    // Sets up token state through the library calls directly, without the window.
    std::string InstalledCertificate(const Holder& holder) {
        const std::string certificate = Issue(holder);
        TokenInstallCertificate(kPin, holder.tag, holder.tag, certificate);
        return certificate;
    }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const fs::path file = files_->path() / name;
        // Creates intermediate folders, so names such as "Zoë/日本.cer" or "日本/ә.cer" work.
        fs::create_directories(file.parent_path());
        test::writeBytes(file, BytesOf(bytes));
        return file.string();
    }

    // Counts only the GOST partition.
    std::size_t TokenCertificateCount() {
        std::vector<std::string> certificates;
        TokenGetCertificates(certificates, TokenPartition::Gost);
        return certificates.size();
    }

    static bool KeyPorterLoaded() {
        // RTLD_NOLOAD never loads the library: it returns a handle only when it is already
        // resident, and that handle adds a reference which the dlclose below gives back.
        void* handle = dlopen("libKeyPorter.so", RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return false;
        dlclose(handle);
        return true;
    }

    // The window's probe leaves KeyPorter loaded; without that reference the library stays
    // in the process only while somebody holds it.
    static void DropProbeReference() {
        // This dlopen adds one reference; the first dlclose returns it and the second drops the
        // one the window's probe left, so any later load must be released by the workflow itself
        // for KeyPorterLoaded to be false.
        void* handle = dlopen("libKeyPorter.so", RTLD_NOW | RTLD_NOLOAD);
        QVERIFY(handle != nullptr);
        dlclose(handle);
        dlclose(handle);
        QVERIFY(!KeyPorterLoaded());
    }

    // Presses the button with the script queued, then checks that exactly these questions were
    // asked, as expected, in this order and in their wait states, and that the wait is over.
    void Press(const char* button, const std::vector<Ask>& script) {
        // Queued before the click, so the scripted dialogs answer in this order.
        for (const Ask& a : script)
            dialogs_->Expect(a.expected);
        // Asked() grows across presses within one test, as in the install test's second press, so
        // counts and seen_ indices are taken from this baseline.
        const std::size_t before = dialogs_->Asked().size();
        // The checks below run as soon as click returns, so they see only what the handler did
        // before returning.
        Find<TSButton>(button)->click();

        // Mismatches found by the scripted dialogs are collected in UTF-8 so the failure message
        // is readable.
        std::string problems;
        for (const std::string& p : dialogs_->Problems())
            problems += Readable(p) + "\n";
        QVERIFY2(problems.empty(), problems.c_str());
        // Exact count: a missing or extra question fails.
        QCOMPARE(dialogs_->Asked().size() - before, script.size());
        for (std::size_t i = 0; i < script.size(); ++i) {
            const WaitState& seen = seen_[before + i];
            // The hourglass is compared with whether a wait text is expected, so During(..., "")
            // demands the wait cursor with an empty status.
            QCOMPARE(seen.hourglass, script[i].waitText.has_value());
            QCOMPARE(Readable(seen.status), Readable(script[i].waitText.value_or("")));
        }
        // The wait state must be undone on every path, including errors and cancels.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(Find<QStatusBar>("StatusBar")->currentMessage(), QString());
    }

  private slots:
    void initTestCase() { ca_ = std::make_unique<test::TestCa>(); }

    // dialogs_ is renewed before Show so no question of an earlier test stays queued, and seen_ is
    // cleared with it.
    void init() {
        store_ = std::make_unique<test::SoftTokenStore>();
        store_->initToken();
        files_ = std::make_unique<test::TempDir>();
        dialogs_ = std::make_unique<ScriptedDialogs>();
        seen_.clear();
        SetTokenLibraryName("libKeyPorter.so");
        Show();
        // The status bar is looked up once and captured; the hook then records the cursor and
        // status for each question at the moment it is asked.
        dialogs_->OnQuestion(
            [this, statusBar = Find<QStatusBar>("StatusBar")](const DialogQuestion&) {
                const QCursor* cursor = QApplication::overrideCursor();
                // Converted with AnsiFromQString so it compares with texts built by Ansi.
                seen_.push_back({cursor != nullptr && cursor->shape() == Qt::WaitCursor,
                                 AnsiFromQString(statusBar->currentMessage())});
            });
    }

    void cleanup() {
        // The window goes first so nothing in it still uses the library when TokenLibraryUnpin
        // runs; the token store is reset last, after everything that could reach it.
        window_.reset();
        TokenLibraryUnpin();
        dialogs_.reset();
        files_.reset();
        store_.reset();
    }

    // Any file name names its file, whatever script it is in and even when it is no UTF-8.
    void installsUnderTheCertificatesTagOnce_data() {
        // 0 selects kOrganisation, 1 kEntrepreneur.
        QTest::addColumn<int>("holder");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("organisation with KPP") << 0 << QByteArray("issued.cer");
        QTest::newRow("entrepreneur") << 1 << QByteArray("issued.cer");
        QTest::newRow("file named in Kazakh") << 0 << QByteArray("ә-сертификат.cer");
        QTest::newRow("folder with accented Latin") << 1 << QByteArray("Zoë/日本.cer");
        // Bytes that are not valid UTF-8 as a file name.
        QTest::newRow("name that is no UTF-8") << 0 << QByteArray("\xff\xe7\xe0.cer");
    }

    void installsUnderTheCertificatesTagOnce() {
        QFETCH(int, holder);
        QFETCH(QByteArray, name);
        const Holder& h = holder == 0 ? kOrganisation : kEntrepreneur;
        const std::string certificate = Issue(h);
        const std::string file = WriteFile(name.toStdString(), certificate);

        // An empty field asks for the file at once and goes straight on to the PIN.
        Press("btnInstall", {OpenCertificate(file), Pin(), Info(kSuccess)});
        // The chosen path is kept byte for byte, even when it is no UTF-8.
        QCOMPARE(window_->CertificateFile().native(), file);
        // Exactly one certificate, labelled and identified by the holder's tag.
        const std::vector<std::pair<std::string, std::string>> once = {{h.tag, h.tag}};
        QCOMPARE(TokenCertificateTags(), once);

        // Blanks around a typed name still name the file; a name that is no UTF-8 cannot be
        // typed, and the field keeps it as it was chosen.
        if (QString::fromUtf8(name).toUtf8() == name)
            SetFileField("  " + file + " ");
        // The field already names the file, so no file dialog comes; the token already holds the
        // certificate, so the error follows the PIN and nothing is added.
        Press("btnInstall", {Pin(), ErrorBox(Ansi(kAlreadyInstalled))});
        QCOMPARE(TokenCertificateTags(), once);
    }

    void asksWhenTheTokenLacksTheKey_data() {
        QTest::addColumn<bool>("keysOnToken");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("installed");
        // Only No stops installation; Yes and a closed box both go on.
        QTest::newRow("no keys, No") << false << 7 << false;
        QTest::newRow("no keys, Yes") << false << 6 << true;
        QTest::newRow("another key, No") << true << 7 << false;
        QTest::newRow("another key, box closed") << true << 2 << true;
    }

    void asksWhenTheTokenLacksTheKey() {
        QFETCH(bool, keysOnToken);
        QFETCH(int, answer);
        QFETCH(bool, installed);
        // Only the key pair matters here; the certificate is discarded, so the token holds a key
        // that does not fit.
        if (keysOnToken)
            Issue(kEntrepreneur);
        SetFileField(WriteFile("foreign.cer", ForeignCertificate(kOrganisation)));

        // Dropped before the press so that KeyPorterLoaded afterwards shows whether installation
        // released its own load.
        DropProbeReference();
        std::vector<Ask> script = {
            Pin(), During(KeyQuestion(keysOnToken ? kForeignKeyQuestion : kNoKeysQuestion, answer),
                          kInstalling)};
        if (installed)
            script.push_back(Info(kSuccess));
        Press("btnInstall", script);
        QVERIFY2(!KeyPorterLoaded(), "the library is still pinned");
        QCOMPARE(TokenCertificateCount(), installed ? 1u : 0u);
    }

    void stopsBeforeTheTokenOnWhatIsNoCertificate() {
        const std::string certificate = Issue(kOrganisation);
        // PEM text around the base64 of the DER, so the content is a certificate but not in the
        // form installation accepts.
        const std::string file = WriteFile(
            "issued.cer", "-----BEGIN CERTIFICATE-----\n" +
                              QByteArray::fromStdString(certificate).toBase64().toStdString() +
                              "\n-----END CERTIFICATE-----\n");
        SetFileField(file);
        // An existing journal file is read as proof that the token was called; the variable is set
        // only inside the scope below.
        const fs::path journal = files_->path() / "journal";
        {
            const test::ScopedEnv journalEnv("SOFTTOKEN_JOURNAL", journal.string());
            // The PIN is still asked before the file is rejected, and the error names the file by
            // DisplayPath.
            Press("btnInstall", {Pin(), ErrorBox(Ansi("Файл ") + DisplayPath(file) +
                                                 Ansi(" не содержит сертификата в формате DER.\r\n"
                                                      "Установка сертификата невозможна!"))});
        }
        QVERIFY2(!fs::exists(journal), "the token was called");
        QCOMPARE(TokenCertificateCount(), 0u);
    }

    void failedInstallationReleasesTheLibrary() {
        SetFileField(WriteFile("issued.cer", Issue(kOrganisation)));
        DropProbeReference();
        // A wrong PIN fails the connection; the library must be released on this path too.
        Press("btnInstall", {Pin("0000"), ErrorBox(Ansi("Ошибка подключения к токену"))});
        QVERIFY2(!KeyPorterLoaded(), "the library is still pinned");
        QCOMPARE(TokenCertificateCount(), 0u);
    }

    void findsTheCertificateOfATokenKey_data() {
        QTest::addColumn<bool>("keysOnToken");
        QTest::addColumn<bool>("ownCertificate");
        QTest::addColumn<bool>("folderChosen");
        QTest::addColumn<QByteArray>("folderName");
        QTest::newRow("second of three") << true << true << true << QByteArray("issued");
        QTest::newRow("none matches") << true << false << true << QByteArray("issued");
        QTest::newRow("folder cancelled") << true << true << false << QByteArray("issued");
        QTest::newRow("no keys on the token") << false << true << true << QByteArray("issued");
        QTest::newRow("folder with accented Latin") << true << true << true << QByteArray("Zoë");
        QTest::newRow("folder in Japanese, none matches")
            << true << false << true << QByteArray("日本");
        QTest::newRow("folder that is no UTF-8") << true << true << true << QByteArray("\xff\xe7");
    }

    void findsTheCertificateOfATokenKey() {
        QFETCH(bool, keysOnToken);
        QFETCH(bool, ownCertificate);
        QFETCH(bool, folderChosen);
        QFETCH(QByteArray, folderName);
        const fs::path folder = files_->path() / folderName.toStdString();
        fs::create_directory(folder);
        // With no keys on the token the "own" certificate is a foreign one too, but the search
        // must stop before any folder question.
        const std::string own =
            keysOnToken ? Issue(kOrganisation) : ForeignCertificate(kOrganisation);
        test::writeBytes(folder / "a.cer", BytesOf(ForeignCertificate(kEntrepreneur)));
        test::writeBytes(folder / "b.cer",
                         BytesOf(ownCertificate ? own : ForeignCertificate(kOrganisation)));
        test::writeBytes(folder / "c.cer", test::readBytes(ca_->certificateFile()));
        // d.der holds the matching certificate as well, yet the "none matches" row expects no
        // find, so only .cer files are searched.
        test::writeBytes(folder / "d.der", BytesOf(own));
        // Opens, but is too large to be a certificate: passed over like any other file.
        test::writeBytes(folder / "a-large.cer", {});
        fs::resize_file(folder / "a-large.cer", kMaxReadFileSize + 1);
        // Lets the test check that the field is left unchanged unless a certificate is found.
        SetFileField("earlier");

        std::vector<Ask> script;
        // The found path and the not-found message both use the folder with a trailing separator,
        // e.g. ".../issued/b.cer".
        const std::string withSeparator = folder.string() + "/";
        if (!keysOnToken) {
            // Only a Cancel button, asked with the hourglass on and a blank status, and no folder
            // question follows.
            script.push_back(
                During(Box("На устройстве не найдены открытые ключи - поиск невозможен !",
                           MessageKind::Error, {Button::Cancel}, 2),
                       ""));
        } else {
            script.push_back(
                During(Folder(fs::current_path().string(),
                              folderChosen ? std::optional(folder.string()) : std::nullopt),
                       ""));
            if (folderChosen && ownCertificate)
                script.push_back(During(
                    Info("Найден сертификат, соответствующий открытому ключу на jaCarta в файле: ",
                         "b.cer"),
                    "Подождите, идет анализ данных в каталоге ", DisplayPath(folder)));
            else if (folderChosen)
                script.push_back(During(Info("К сожалению, в каталоге ",
                                             DisplayPath(withSeparator) +
                                                 Ansi("\r\nне найдено сертификатов,соответствующий "
                                                      "открытому ключу на jaCarta")),
                                        "Подождите, идет анализ данных в каталоге ",
                                        DisplayPath(folder)));
        }
        Press("btnFindInDir", script);
        // Only a matching .cer in a chosen folder on a token with keys updates the field.
        const bool found = keysOnToken && ownCertificate && folderChosen;
        QCOMPARE(window_->CertificateFile().native(), found ? withSeparator + "b.cer" : "earlier");
        // Searching never installs anything.
        QCOMPARE(TokenCertificateCount(), 0u);
    }

    void listsTheCertificatesOfAPartition_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("GOST") << 6;
        QTest::newRow("empty PKI") << 7;
        QTest::newRow("cancelled") << 2;
    }

    void listsTheCertificatesOfAPartition() {
        QFETCH(int, answer);
        // Gives the PKI answer a partition to look at, which the "empty PKI" row expects to hold
        // no certificates.
        store_->initToken("pki", kPin, 0, "pki");
        InstalledCertificate(kOrganisation);
        InstalledCertificate(kEntrepreneur);
        std::vector<std::string> certificates;
        // The expected list follows the order in which the library returns certificates.
        TokenGetCertificates(certificates, TokenPartition::Gost);
        QCOMPARE(certificates.size(), 2u);

        std::vector<Ask> script = {PartitionQuestion(answer)};
        if (answer == 6) {
            std::string lines;
            for (std::size_t i = 0; i < certificates.size(); ++i) {
                const CertInfoRecord record(certificates[i], ciSubject);
                const std::string& subject = record.Info().Subject;
                // Guards the expected line format: the listed subject begins with its common name.
                QVERIFY(subject.rfind("CN=", 0) == 0);
                // One numbered line per certificate, e.g. "1. CN=..." followed by the validity
                // suffix and CRLF.
                lines +=
                    std::to_string(i + 1) + ". " + subject + Validity(certificates[i]) + "\r\n";
            }
            script.push_back(During(Captioned(lines, MessageKind::Information,
                                              "Информация об установленных сертификатах:",
                                              {Button::OK}, Button::OK, {"Ok"}, 1),
                                    kTokenAnalysis));
        } else if (answer == 7) {
            script.push_back(During(Info(kNoCertificates), kTokenAnalysis));
        }
        // For the cancelled row only the partition question is asked.
        Press("btnGetCertInfo", script);
    }

    void testSignature_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("from the file") << "file";
        QTest::newRow("from a file named in Japanese") << "file 日本";
        QTest::newRow("from the token list") << "token";
        QTest::newRow("certificate not on the token") << "foreign";
        QTest::newRow("file without a certificate") << "no certificate";
        QTest::newRow("no file chosen") << "cancelled file";
        QTest::newRow("PIN cancelled") << "cancelled PIN";
        QTest::newRow("empty token list") << "empty";
        QTest::newRow("question cancelled") << "cancelled";
    }

    void testSignature() {
        QFETCH(QString, source);
        // The "empty" row only issues, so the token's list has nothing to offer.
        const std::string installed =
            source == "empty" ? Issue(kOrganisation) : InstalledCertificate(kOrganisation);
        const std::string file =
            WriteFile(source == "file 日本" ? "日本/ә.cer" : "issued.cer", installed);
        const std::string foreign = WriteFile("foreign.cer", ForeignCertificate(kEntrepreneur));

        std::vector<Ask> script;
        if (source == "file 日本") {
            // Puts the path in the field the way the window itself does, not by typing.
            window_->ShowCertificateFile(file);
            script = {TestSignQuestion(Button::Yes, 6)};
        } else if (source == "file" || source == "cancelled PIN") {
            // A leading blank must not stop the file from being found.
            SetFileField(" " + file);
            script = {TestSignQuestion(Button::Yes, 6)};
        } else if (source == "foreign" || source == "no certificate") {
            SetFileField(source == "foreign" ? foreign
                                             : WriteFile("text.cer", "no certificate here"));
            script = {TestSignQuestion(Button::Yes, 6)};
        } else if (source == "cancelled file") {
            // With the field empty the default is No; answering 6 still asks for a file, and the
            // dialog returns none.
            script = {TestSignQuestion(Button::No, 6), OpenCertificate(std::nullopt)};
        } else if (source == "token") {
            // A second installed certificate, so the choice list offers two entries.
            InstalledCertificate(kEntrepreneur);
            script = {TestSignQuestion(Button::No, 7),
                      During(Choice("Укажите сертификат для тестирования", 2), kTokenAnalysis)};
        } else if (source == "empty") {
            script = {TestSignQuestion(Button::No, 7),
                      During(Info(kNoCertificates), kTokenAnalysis)};
        } else {
            script = {TestSignQuestion(Button::No, 2)};
        }
        // The PIN is asked only once a certificate source is settled; cancelling it ends the
        // workflow.
        if (source == "cancelled PIN")
            script.push_back(Pin(std::nullopt));
        else if (source == "foreign" || source == "no certificate")
            script.insert(
                script.end(),
                {Pin(), ErrorBox(Ansi("Указанный сертификат не установлен на jaCarta!"))});
        else if (source.startsWith("file") || source == "token")
            script.insert(script.end(), {Pin(), During(Info(kSignatureMade), kSigning)});

        Press("btnTestSign", script);
        // The choice list must show each certificate as its CN value plus the validity suffix;
        // Asked()[1] is the Choice, since this is the test's first press.
        if (source == "token") {
            std::vector<std::string> certificates;
            TokenGetCertificates(certificates, TokenPartition::Gost);
            std::vector<std::string> lines;
            for (const std::string& each : certificates) {
                const CertInfoRecord record(each, ciSubject);
                lines.push_back(GetDNValue(record.Info().Subject, "CN") + Validity(each));
            }
            QCOMPARE(lines.size(), 2u);
            QCOMPARE(dialogs_->Asked()[1].items, lines);
        } else {
            // The test signature neither installs nor removes certificates.
            QCOMPARE(TokenCertificateCount(), source == "empty" ? 0u : 1u);
        }
    }

    // Only a signature longer than the certificate proves the key; a library stand-in returns
    // signatures of the lengths around that bound.
    void testSignatureLongerThanTheCertificate_data() {
        QTest::addColumn<int>("extra");
        QTest::newRow("as long as the certificate") << 0;
        QTest::newRow("one byte longer") << 1;
    }

    // The certificate is 33 bytes, so a 33-byte signature must be rejected and a 34-byte one
    // accepted.
    void testSignatureLongerThanTheCertificate() {
        QFETCH(int, extra);
        const std::string certificate = "not decoded by the test signature";
        SetFileField(WriteFile("issued.cer", certificate));
        // Cleared first, so nothing recorded in an earlier row remains.
        tc_fake::Script() = {};
        tc_fake::Script().output.assign(certificate.size() + static_cast<std::size_t>(extra), 'S');
        // Switched for this press only and restored to the usual library after it.
        SetTokenLibraryName(CERTDESK_TEST_LIBRARY_FULL);
        std::vector<Ask> script = {TestSignQuestion(Button::Yes, 6), Pin("1234")};
        if (extra > 0)
            script.push_back(During(Info(kSignatureMade), kSigning));
        else
            script.push_back(
                During(Captioned(Ansi("Ошибка установки тестовой ЭП!\r\nРаботать с выбранным "
                                      "сертификатом невозможно, т.к. он не соответствует ключам, "
                                      "имеющимся на JaCarta"),
                                 MessageKind::Error, "Ошибка", {Button::Cancel}, Button::Cancel,
                                 {"Закрыть"}, 2),
                       kSigning));
        Press("btnTestSign", script);
        SetTokenLibraryName("libKeyPorter.so");
        // The library must receive the entered PIN, the fixed data "TestData" and the certificate
        // bytes unchanged.
        QCOMPARE(tc_fake::Script().pin, std::string("1234"));
        QCOMPARE(tc_fake::Script().data, std::string("TestData"));
        QCOMPARE(tc_fake::Script().certificate, certificate);
    }
};

// Creates the QApplication and runs the private slots in order, with init() and cleanup() around
// each data row.
QTEST_MAIN(InstallAndSignTest)
#include "tst_install_and_sign.moc"
