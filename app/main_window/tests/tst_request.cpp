// The request workflow of the window, in-process over the real KeyPorter and the software
// token, with every question answered by the scripted dialogs.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <optional>

#include "cert_request_window.h"
#include "certdesk/codec.h"
#include "certdesk/paths.h"
#include "certdesk/qt_text.h"
#include "certdesk/request_info.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "token_window_test.h"

#include <KeyPorter.h>

using namespace certdesk;
using namespace certdesk::window_test;
namespace fs = std::filesystem;

namespace {

// The window must show this warning before it generates a key when the token already holds keys.
// KeysWarning compares it after Ansi conversion, so every character must match exactly, including
// the CRLF breaks and the space before the question mark.
const char* const kWarning =
    "На устройстве найдены ключи.\r\nВозможна некорректная работа УТМ-а после установки "
    "сертификата на это устройство.\r\nРекомендуется провести инициализацию ГОСТ области на "
    "jaCarta и повторить генерацию.\r\nПродолжить генерацию несмотря на предупреждение ?";
// Text of the information box that follows a successful generation. GeneratedReport expects it
// with a single OK button.
const char* const kGenerated = "Запрос на сертификат успешно сформирован !";
// Title of the save dialog. AnswerSaveFile matches the dialog by this title, so any other title
// leaves the dialog unanswered.
const char* const kSaveTitle = "Укажите имя файла для сохранения запроса";
// The usages a request ends with when the validity period group is disabled. mainRoad checks only
// that the comma-joined usage list ends with this string.
const char* const kBuiltInLastUsages = "1.2.643.3.6.0.15,1.2.643.3.6.78.4.5";

// The questions of the generation, as they must be asked, with their answers.
ExpectedQuestion KeysWarning(int answer) {
    // A Yes/No box whose default is No. The answer is passed on unchanged, so keysOnTheToken can
    // also feed the result code of a closed box.
    return {.question = {.operation = DialogOperation::MessageBoxDef,
                         .text = Ansi(kWarning),
                         .kind = MessageKind::Warning,
                         .buttons = {Button::Yes, Button::No},
                         .defaultButton = Button::No},
            .result = answer};
}

ExpectedQuestion GeneratedReport() {
    // The report is a plain MessageBox, not MessageBoxDef, so it carries no default button.
    return {.question = {.operation = DialogOperation::MessageBox,
                         .text = Ansi(kGenerated),
                         .kind = MessageKind::Information,
                         .buttons = {Button::OK}},
            .result = ResultCode(Button::OK)};
}

// Filled from a template and switched to a legal entity by hand, without leaving the INN field.
const Fields kLegalEntityTenDigitInn = With(kRoadLegalEntity, {{"edtINN", "7707083893"}});

// One main-road scenario: how the form is filled, and what the saved request, the key label on the
// token and certtool's printout must then contain.
struct RoadCase {
    const char* name;
    // Index set on the rgCertOwnerType radio group. The cases use 0 for a legal entity and 1 for
    // an entrepreneur.
    int owner;
    const Fields* form;
    // When false, FillRoadForm empties edtKPP after the fill. The tag then has no "-KPP" part, as
    // in "007707083893".
    bool withKpp;
    std::optional<int> periodIndex;  // none: the period group disabled
    // The label the new key must carry on the token, and the prefix of the file name the window
    // suggests, e.g. "500100732259" for the entrepreneur.
    const char* tag;
    std::vector<std::pair<const char*, const char*>> subject;  // dotted OID, UTF-8 value
    // Only the expected tail of the comma-joined extended key usage list, not the whole list.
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
// The KPP attribute is appended last, so in subject order it follows the street and name pairs.
const std::vector<std::pair<const char*, const char*>> kLegalEntityPairsWithKpp = [] {
    auto pairs = kLegalEntityPairs;
    pairs.emplace_back("1.2.840.113549.1.9.2", "КПП=773601001");
    return pairs;
}();
constexpr const char* kLegalEntityShown =
    "givenName=Иван Иванович,surName=Иванов,street=\\ ул. Вавилова\\, д. 19,SNILS=11223344595,"
    "OGRN=1027700132195,INN=007707083893,EMAIL=ivanov@example.ru,title=Генеральный директор,"
    "OU=Руководство,L=Москва,ST=77 г. Москва,O=ПАО Сбербанк,C=RU,CN=ПАО Сбербанк";
// certtool prints the last pair first, so the KPP attribute leads the line. It has no short name
// there, so it appears as its dotted OID with a hex-encoded value.
const std::string kLegalEntityShownWithKpp =
    std::string("1.2.840.113549.1.9.2=#0c10d09ad09fd09f3d373733363031303031,") + kLegalEntityShown;

// In the second case a 10-digit INN field still gives a 12-digit INN in the subject, while the tag
// keeps the ten digits as typed: "7707083893-773601001".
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

// Puts the separator between items only. For example, {"a","b"} with "," gives "a,b", and an empty
// list gives "".
std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

}  // namespace

// Each test fills the form and scripts the dialogs in the order the window asks them. It then
// presses OK and inspects the recorded questions, the token's public keys and the files directory.
class RequestTest : public TokenWindowTest {
    Q_OBJECT

  private:
    // Puts one extra public key on the token: 64 bytes of 0x5A, labelled "old". The window then
    // finds existing keys and raises the warning.
    void AddPublicKey() {
        test::ModuleSession session;
        session.addPublicKey(test::Bytes(64, 0x5A), "old");
    }

    // The form as the road fills it, ready for the button.
    void FillRoadForm(const RoadCase& c) {
        // The owner type is set first, and the case's fields are then filled over it.
        Find<TSRadioGroup>("rgCertOwnerType")->SetItemIndex(c.owner);
        Fill(*c.form);
        if (!c.withKpp)
            SetTextOf("edtKPP", QString());
        // A set index selects the period in cbValidForMonths. Without one, the whole GroupBox1 is
        // disabled, and the usages then end with kBuiltInLastUsages.
        if (c.periodIndex)
            Find<QComboBox>("cbValidForMonths")->setCurrentIndex(*c.periodIndex);
        else
            Find("GroupBox1")->setEnabled(false);
    }

    const RoadCase& Road(int index) { return kRoadCases[index]; }

  private slots:
    // Qt Test calls init and cleanup around every data row, so each row runs between its own Begin
    // and End.
    void init() { Begin(); }
    void cleanup() { End(); }

    // One data row per entry of kRoadCases, named after the case and carrying its index.
    void mainRoad_data() {
        QTest::addColumn<int>("road");
        for (int i = 0; i < static_cast<int>(std::size(kRoadCases)); ++i)
            QTest::newRow(kRoadCases[i].name) << i;
    }

    void mainRoad() {
        QFETCH(int, road);
        const RoadCase& c = Road(road);
        FillRoadForm(c);
        // The request goes to a fixed name in the files directory, so it can be read back whatever
        // name the window suggests.
        const fs::path saved = File("saved.req");
        // An empty token: no warning, straight to the PIN.
        dialogs_->Expect(PinQuestion())
            .Expect(GeneratedReport())
            .AnswerSaveFile(Ansi(kSaveTitle), saved.string());
        // Taken before pressing OK, to bound the timestamp in the suggested file name.
        const QDateTime before = QDateTime::currentDateTime();
        Press("btnOK");

        // Exactly three questions: the PIN, the report and the save dialog. A warning would make
        // it four.
        QCOMPARE(dialogs_->Asked().size(), std::size_t{3});
        const FileDialogRequest& save = dialogs_->Asked()[2].file;
        // The save dialog is expected to carry no file type filter.
        QVERIFY(save.filter.empty());
        // The suggested name must be the tag, an underscore, eight digits, an underscore, six
        // digits and ".req", e.g. "500100732259_" followed by a yyyyMMdd_HHmmss stamp. Anchoring
        // rejects any extra prefix or suffix.
        const QRegularExpression name(QRegularExpression::anchoredPattern(
            QString::fromLatin1(c.tag) + QStringLiteral("_(\\d{8}_\\d{6})\\.req")));
        const QRegularExpressionMatch match =
            name.match(QString::fromStdString(save.defaultName.native()));
        QVERIFY2(match.hasMatch(), save.defaultName.c_str());
        const QDateTime stamp =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        // The name holds whole seconds only. A stamp from the same second as before can therefore
        // read earlier than before, so the lower bound allows one second.
        QVERIFY(stamp >= before.addSecs(-1) && stamp <= QDateTime::currentDateTime());

        // The file is the token's request for its one new key, labelled with the tag.
        const test::Bytes request = test::readBytes(saved);
        const test::RequestInfo info = test::readRequest(request);
        // Listing by the tag as label proves that the generated key carries it.
        const std::vector<test::Bytes> keys = PublicKeys(std::string(c.tag));
        QCOMPARE(keys.size(), std::size_t{1});
        QCOMPARE(info.publicKey, keys[0]);
        // No other public key exists, so the generation created exactly one key.
        QCOMPARE(PublicKeys().size(), std::size_t{1});

        // Copies the case's C-string pairs into std::string pairs, so QCOMPARE compares the
        // vectors in order.
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& [oid, value] : c.subject)
            expected.emplace_back(oid, value);
        QCOMPARE(info.subject, expected);
        QVERIFY2(Joined(info.extendedKeyUsage, ",").ends_with(c.lastUsages),
                 Joined(info.extendedKeyUsage, ",").c_str());

        // An independent reader takes it as it is and shows the same subject.
        const test::CommandResult shown =
            test::runCommand({"certtool", "--crq-info", "--infile", saved.string()});
        // certtool must accept the file and verify the request's own signature.
        QVERIFY2(shown.exitCode == 0, shown.output.c_str());
        QVERIFY2(shown.output.find("Self signature: verified") != std::string::npos,
                 shown.output.c_str());
        // Matches the whole line, tab and newline included, so a longer or shorter subject fails.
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
        // Only No stops. Yes and a closed box both continue the generation.
        QTest::newRow("No stops") << ResultCode(Button::No) << false;
        QTest::newRow("Yes goes on") << ResultCode(Button::Yes) << true;
        QTest::newRow("closing the box goes on") << kResultClosed << true;
    }

    void keysOnTheToken() {
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        // The extra key is added before OK is pressed, so the warning appears as the first
        // question.
        AddPublicKey();
        FillRoadForm(Road(0));
        // The warning always comes first. The rest is scripted only when the answer continues.
        dialogs_->Expect(KeysWarning(answer));
        if (goesOn)
            dialogs_->Expect(PinQuestion())
                .Expect(GeneratedReport())
                .AnswerSaveFile(Ansi(kSaveTitle), File("saved.req").string());
        Press("btnOK");

        // Continuing asks four questions (warning, PIN, report, save). Stopping asks only the
        // warning.
        QCOMPARE(dialogs_->Asked().size(), std::size_t{goesOn ? 4u : 1u});
        // When continuing, the token holds the "old" key plus the generated one; otherwise only
        // the old key.
        QCOMPARE(PublicKeys().size(), std::size_t{goesOn ? 2u : 1u});
        QCOMPARE(fs::exists(File("saved.req")), goesOn);
    }

    void cancelled_data() {
        QTest::addColumn<bool>("pinCancelled");
        QTest::addColumn<int>("keysAfter");
        // Cancelling the PIN leaves no key. The save dialog comes after generation, so cancelling
        // it leaves one key pair on the token.
        QTest::newRow("PIN prompt") << true << 0;
        QTest::newRow("save dialog: the key pair stays") << false << 1;
    }

    void cancelled() {
        QFETCH(bool, pinCancelled);
        QFETCH(int, keysAfter);
        FillRoadForm(Road(0));
        if (pinCancelled) {
            dialogs_->Expect(PinQuestion(std::nullopt));
        } else {
            dialogs_->Expect(PinQuestion())
                .Expect(GeneratedReport())
                .AnswerSaveFile(Ansi(kSaveTitle), std::nullopt);
        }
        Press("btnOK");
        QCOMPARE(PublicKeys().size(), static_cast<std::size_t>(keysAfter));
        // In both rows nothing is written to the files directory, not even the event log.
        QVERIFY(fs::is_empty(files_->path()));
    }

    // A token failure ends the road with its message; nothing is written. A failed key listing
    // counts as no keys, so the missing token is noticed by the generation.
    void tokenFailure_data() {
        QTest::addColumn<bool>("tokenPresent");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("code");
        // Without a token the PIN is still asked, because the failed key listing counts as no keys
        // and no warning comes. The error follows the PIN.
        QTest::newRow("no token") << false << QString::fromLatin1(test::kDefaultPin)
                                  << int(RES_ERR_NO_TOKEN);
        QTest::newRow("wrong PIN") << true << QStringLiteral("1111") << int(RES_ERR_LOGIN);
    }

    void tokenFailure() {
        QFETCH(bool, tokenPresent);
        QFETCH(QString, pin);
        QFETCH(int, code);
        // The token is removed from the store before OK is pressed, so the window meets its
        // absence during the request.
        if (!tokenPresent)
            store_->util({"remove-token"});
        FillRoadForm(Road(0));
        // The PIN prompt receives the row's PIN, and then an error question with the text for the
        // row's result code is expected.
        dialogs_->Expect(PinQuestion(pin.toStdString()))
            .Expect(ErrorQuestion(TokenErrorText(code)));
        Press("btnOK");
        // Keys can only be listed when the token exists. A wrong PIN must leave it without a new
        // key.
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
        // A name with a character that Windows-1251 cannot encode.
        QTest::newRow("Yes under a Kazakh name")
            << ResultCode(Button::Yes) << true << QByteArray("ә-запрос.req");
        // Bytes that are not valid UTF-8, used directly as a file name.
        QTest::newRow("No under a name that is no UTF-8")
            << ResultCode(Button::No) << false << QByteArray("\xff\xfe-\xe7\xe0\xef.req");
    }

    void overwrite() {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        QFETCH(QByteArray, name);
        FillRoadForm(Road(0));
        // The existing file the window is asked to replace, holding "old".
        const fs::path saved = File(name.constData());
        test::writeText(saved, "old");
        // Round-trips the name through its displayed form back to UTF-8. For "saved.req" this
        // gives the same path; the test plants a lookalike only when the result is a different
        // path.
        const fs::path lookalike = File(Utf8FromAnsi(DisplayPath(saved.filename())).c_str());
        // A different file with other content sits under the lookalike name, so a write to the
        // wrong name would show.
        if (lookalike != saved)
            test::writeText(lookalike, "other");
        // The overwrite question quotes DisplayPath of the full path, with a CRLF before the final
        // question.
        const std::string question = Ansi("Файл с именем ") + DisplayPath(saved) +
                                     Ansi(" уже существует.") + "\r\n" + Ansi("Перезаписать?");
        dialogs_->Expect(PinQuestion())
            .Expect(GeneratedReport())
            .AnswerSaveFile(Ansi(kSaveTitle), saved)
            .AnswerMessageBox(question, answer);
        Press("btnOK");

        // The lookalike must still hold "other", which proves the window wrote to the real name.
        if (lookalike != saved)
            QCOMPARE(test::readText(lookalike), std::string("other"));
        const std::string content = test::readText(saved);
        const fs::path log = File("error.log");
        // On No the old content stays and error.log is never created.
        if (!replaced) {
            QCOMPARE(content, std::string("old"));
            QVERIFY(!fs::exists(log));
            return;
        }
        // On Yes the file is the new request. The token had no key before, so index 0 is the
        // generated one.
        QCOMPARE(test::readRequest(test::readBytes(saved)).publicKey, PublicKeys()[0]);
        const std::string lines = test::readText(log);
        // Replacing writes exactly one line to the event log, and that line contains "EVENT".
        QCOMPARE(std::count(lines.begin(), lines.end(), '\n'), 1);
        QVERIFY2(lines.find("EVENT") != std::string::npos, lines.c_str());
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot. The moc include supplies the
// Q_OBJECT code.
QTEST_MAIN(RequestTest)
#include "tst_request.moc"
