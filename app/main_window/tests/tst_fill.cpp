// The fills of the window from a certificate file, the token, the personal store and an XML
// template, in-process over the real KeyPorter and the software token.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <memory>
#include <optional>

#include "cert_request_window.h"
#include "certdesk/codec.h"
#include "certdesk/paths.h"
#include "certdesk/qt_text.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "token_window_test.h"

using namespace certdesk;
using namespace certdesk::window_test;
namespace fs = std::filesystem;

namespace {

// Dialog texts are written in UTF-8 and passed through Ansi when queued, because the window asks
// in Windows-1251.
const char* const kNoCertificates = "Установленных сертификатов не обнаружено !";
const char* const kCertificateFileTitle = "Укажите файл с сертификатом";
const char* const kTemplateFileTitle = "Укажите файл с xml - шаблоном";

// A certificate with the given subject (openssl's -subj form, UTF-8) on a P-256 key: decoding
// does not depend on the key type, and NSS refuses GOST keys.
test::Bytes MakeCertificate(const fs::path& dir, const std::string& subject,
                            const char* form = "DER") {
    // Writes its working files under dir/"certificate"; form is "DER" or "PEM".
    return test::selfSignedEcCertificate(dir / "certificate", subject, form);
}

}  // namespace

// Collects what is repainted of the widgets it watches.
class PaintedRegion : public QObject {
  public:
    // Grows with each paint event's region, for every widget this filter is installed on.
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the widget paint as usual.
        return false;
    }
};

// Each test starts from Begin(), with a fresh token, folder and script. Each ends in End(), which
// fails on any question the script did not expect or any answer left unused.
class FillTest : public TokenWindowTest {
    Q_OBJECT

  private:
    void WriteTemplate(const fs::path& file, const std::string& bytes) {
        // The bytes are written unconverted; callers choose the encoding.
        test::writeBytes(file, test::Bytes(bytes.begin(), bytes.end()));
    }

  private slots:
    void init() { Begin(); }
    void cleanup() { End(); }

    // Fills from a certificate file. The form holds another person's data first.
    void fillFromCertificateFile_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("owner");
        QTest::addColumn<QStringList>("expected");  // name=text; every other field empty
        // The INN already has its "00" and is kept as it stands. The GN is split at the space into
        // the given name and the patronymic, and the KPP is taken from after "КПП=" in
        // unstructuredName.
        QTest::newRow("legal entity with 00 + INN")
            << U("/CN=ПАО Сбербанк/O=ПАО Сбербанк/SN=Иванов/GN=Иван Иванович/INN=007707083893"
                 "/OGRN=1027700132195/L=Москва/ST=77 г. Москва/unstructuredName=КПП=773601001")
            << 0
            << QStringList{
                   U("edtINN=007707083893"), U("edtSN=Иванов"),          U("edtGN1=Иван"),
                   U("edtGN2=Иванович"),     U("edtOGRN=1027700132195"), U("edtO=ПАО Сбербанк"),
                   U("edtL=Москва"),         U("edtST=77 г. Москва"),    U("edtKPP=773601001")};
        // A ten-digit INN shows in the field with "00" in front, and the owner becomes index 0.
        QTest::newRow("legal entity with a 10-digit INN")
            << U("/CN=ООО Ромашка/O=ООО Ромашка/INN=7707083893/title=Директор/OU=Руководство") << 0
            << QStringList{U("edtINN=007707083893"), U("edtO=ООО Ромашка"),
                           U("dbeCategory=Директор"), U("edtOU=Руководство")};
        // Without an INN, no owner type is chosen (index -1) and the INN field shows twelve zeros.
        QTest::newRow("without INN: no owner type, twelve zeros")
            << U("/CN=Сидоров/SN=Сидоров/emailAddress=s@example.ru") << -1
            << QStringList{U("edtINN=000000000000"), U("edtSN=Сидоров"),
                           U("edtEMAIL=s@example.ru")};
        // A one-word GN fills only edtGN1; the OGRNIP goes into the OGRN field.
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
        // The form starts with another person's data, and edtCertFileName is expected empty, so
        // the fill must clear every field the certificate does not name.
        Fill(kRoadLegalEntity);
        SetTextOf("edtCertFileName", U("/tmp/старый.cer"));
        const fs::path file = File("holder.cer");
        test::writeBytes(file, MakeCertificate(files_->path(), subject.toStdString()));
        // The open-file question is matched by its title; the answer is the certificate's path.
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file.string());
        Choose("N1");

        // The filter is checked from the recorded question, since the answer does not depend on
        // it.
        QCOMPARE(dialogs_->Asked()[0].file.filter, Ansi("Сертификаты|*.cer"));
        QCOMPARE(OwnerIndex(), owner);
        ExpectFields(expected);
    }

    void base64CertificateFileChangesNothing() {
        Fill(kRoadLegalEntity);
        const fs::path file = File("holder.cer");
        // A PEM file is written instead of DER; the test expects the owner index and every field
        // to stay as they were.
        test::writeBytes(file, MakeCertificate(files_->path(), "/CN=X/INN=500100732259", "PEM"));
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file.string());
        Choose("N1");
        QCOMPARE(OwnerIndex(), 0);
        for (const auto& [name, text] : kRoadLegalEntity)
            QCOMPARE(TextOf(name), U(text));
    }

    void missingCertificateFileIsAnError() {
        Fill(kRoadLegalEntity);
        const fs::path file = File("none.cer");
        // The path itself is queued, and the window is expected to follow with a captioned box
        // naming the file, answered with Cancel.
        dialogs_->AnswerOpenFile(Ansi(kCertificateFileTitle), file)
            .AnswerCaptionedBox(Ansi("Не могу открыть файл ") + DisplayPath(file),
                                ResultCode(Button::Cancel));
        Choose("N1");
        // The form is untouched after the error.
        QCOMPARE(TextOf("edtSN"), U("Иванов"));
    }

    void fillFromToken_data() {
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("choice");
        QTest::newRow("none on the token") << 0 << 0;
        // Choice 0 stands for a cancelled choice.
        QTest::newRow("choice cancelled") << 2 << 0;
        QTest::newRow("second chosen") << 2 << 2;
    }

    void fillFromToken() {
        QFETCH(int, certificates);
        QFETCH(int, choice);
        Fill(kRoadLegalEntity);
        // The first certificate has a twelve-digit INN and the second a ten-digit one.
        const char* const subjects[] = {"/CN=Первый/SN=Первый/INN=500100732259",
                                        "/CN=Второй/SN=Второй/INN=7707083893"};
        {
            // The session is closed at the end of this block, before the window reads the token.
            test::ModuleSession session;
            for (int i = 0; i < certificates; ++i)
                session.addCertificate(MakeCertificate(files_->path(), subjects[i]));
        }
        // Each item is expected to show today as the start of validity and thirty days later as
        // its end, in dd.MM.yyyy.
        const QString today =
            QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("dd.MM.yyyy"));
        const QString until = QDateTime::currentDateTimeUtc().date().addDays(30).toString(
            QStringLiteral("dd.MM.yyyy"));
        // An empty token gets only an information box; otherwise the window must ask for a choice
        // among the certificates.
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
            QVERIFY(!asked.anchor);
            // The choice is expected to offer index 1 as the default, with no anchor and no
            // additional text.
            QCOMPARE(asked.defaultIndex, 1);
            QVERIFY(asked.additionalText.empty());
            QCOMPARE(asked.items.size(), std::size_t{2});
            QCOMPARE(QStringFromAnsi(asked.items[0]),
                     U("Первый, действует с ") + today + U(" по ") + until);
        }
        // After a cancel, the form and the owner type stay as they were.
        if (choice == 0) {
            QCOMPARE(TextOf("edtSN"), U("Иванов"));
            QCOMPARE(OwnerIndex(), 0);
            return;
        }
        QCOMPARE(OwnerIndex(), 0);
        // Only the second certificate's SN and padded INN remain; every other field, the split
        // names included, is cleared.
        ExpectFields({U("edtINN=007707083893"), U("edtSN=Второй")});
    }

    void fillFromStore_data() {
        QTest::addColumn<int>("choice");
        QTest::newRow("chosen") << 1;
        QTest::newRow("cancelled") << 0;
    }

    void fillFromStore() {
        QFETCH(int, choice);
        // A temporary home holds a personal store with one certificate, so the store dialog lists
        // exactly one row.
        const test::TempHome home;
        home.makePersonalStore();
        const fs::path der = home.path() / "c.der";
        test::writeBytes(der, MakeCertificate(home.path(),
                                              "/CN=Петров/SN=Петров/GN=Пётр Петрович"
                                              "/INN=500100732259/O=ИП Петров"));
        home.addToPersonalStore(der, "holder");
        Fill(kRoadLegalEntity);
        // The store dialog is answered with the scripted index; 0 cancels.
        dialogs_->AnswerSelectCertificate(choice);
        Choose("Windows1");

        QCOMPARE(dialogs_->Asked().at(0).rows.size(), std::size_t{1});
        if (choice == 0) {
            QCOMPARE(TextOf("edtSN"), U("Иванов"));
            return;
        }
        // A disabled field is filled all the same.
        QCOMPARE(OwnerIndex(), 1);
        QVERIFY(!Find("edtO")->isEnabled());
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
        // A template without a subject still switches the owner to index 1. The test expects SN
        // and the other listed fields empty, keeping only the split names and the certificate file
        // name.
        QTest::newRow("without subject") << QByteArray("<?xml version=\"1.0\"?><r><x/></r>")
                                         << false << 1 << QStringList{} << QByteArray();
        QTest::newRow("businessCategory fills the position")
            << QByteArray(
                   "<r><subject>INN=500100732259,SN=Петров,GN=Пётр Петрович</subject>"
                   "<subjectAltName><businessCategory>Бухгалтер</businessCategory>"
                   "</subjectAltName></r>")
            << false << 1
            << QStringList{U("edtINN=500100732259"), U("edtSN=Петров"), U("edtGN1=Пётр"),
                           U("edtGN2=Петрович"), U("dbeCategory=Бухгалтер")}
            << QByteArray();
        QTest::newRow("КПП= and nine digits loses the first one")
            << QByteArray(
                   "<r><subject>INN=001234567890,O=ООО &quot;Ромашка&quot;,"
                   "title=Директор,unstructuredName=КПП=773601001</subject></r>")
            << false << 0
            << QStringList{U("edtINN=001234567890"), U("edtO=ООО \"Ромашка\""),
                           U("dbeCategory=Директор"), U("edtKPP=73601001")}
            << QByteArray();
        // UTF-8 bytes are written raw and read as Windows-1251, so the surname expected is those
        // bytes decoded from Windows-1251.
        QTest::newRow("UTF-8 file read as Windows-1251")
            << QByteArray("<r><subject>INN=001234567890,SN=Иванов</subject></r>") << true << 0
            << QStringList{U("edtINN=001234567890"),
                           U("edtSN=") + QStringFromAnsi(std::string_view("Иванов"))}
            << QByteArray();
        // The file breaks after the subject, and the fields read before the break stay filled.
        QTest::newRow("broken file keeps what was read")
            << QByteArray("<r><subject>INN=001234567890,SN=Сидоров</subject><<") << false << 0
            << QStringList{U("edtINN=001234567890"), U("edtSN=Сидоров")} << QByteArray();
        // The file name is passed on as given; create_directories below makes the non-Latin
        // folder.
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
        const QString certificateFile = U("/tmp/старый.cer");
        // The certificate file name and the validity period are set beforehand, and loading a
        // template must keep both.
        SetTextOf("edtCertFileName", certificateFile);
        Find<QComboBox>("cbValidForMonths")->setCurrentIndex(5);
        const std::string utf8 = content.toStdString();
        const fs::path file = File(name.isEmpty() ? "template.xml" : name.constData());
        fs::create_directories(file.parent_path());
        // Converted to Windows-1251 unless the row asks for the raw UTF-8 bytes.
        WriteTemplate(file, raw ? utf8 : Ansi(utf8));
        dialogs_->AnswerOpenFile(Ansi(kTemplateFileTitle), file.string());
        Press("btnLoadFromXML");

        QCOMPARE(dialogs_->Asked()[0].file.filter, Ansi("xml-шаблон|*.xml"));
        QCOMPARE(OwnerIndex(), owner);
        // The split names and the certificate file name must survive; the KPP survives only when
        // the owner stays a legal entity.
        QStringList kept = {U("edtGN1=Иван"), U("edtGN2=Иванович"),
                            U("edtCertFileName=") + certificateFile};
        if (owner == 0)
            kept << U("edtKPP=773601001");
        ExpectFields(expected, kept);
        QCOMPARE(Find<QComboBox>("cbValidForMonths")->currentIndex(), 5);
    }

    // A filled combo field loses its underline on the screen, not only when it is grabbed.
    void filledCombosRedrawTheirUnderline() {
        const char* const combos[] = {"dbeCategory", "edtST", "edtL"};
        std::vector<std::unique_ptr<PaintedRegion>> painted;
        // Pending paints are handled before the filters go in, so only repaints caused by the load
        // are collected.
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
        // Gives the repaint time to reach the widgets.
        QTest::qWait(50);
        for (std::size_t i = 0; i < std::size(combos); ++i) {
            QWidget* combo = Find(combos[i]);
            // The one-pixel row along the bottom edge, where the underline is drawn.
            const QRect bottomRow(0, combo->height() - 1, combo->width(), 1);
            QVERIFY2(painted[i]->region.contains(bottomRow), combos[i]);
            // The filter is removed before its object is destroyed with the vector at the end of
            // the test.
            combo->removeEventFilter(painted[i].get());
        }
    }

  private:
    // Every field named in expected has its text there, else the one in kept, else none.
    void ExpectFields(const QStringList& expected, const QStringList& kept = {}) {
        // Every field the fills may write; each is checked on every call.
        const char* const all[] = {"edtSN",     "edtGN1",      "edtGN2",         "edtSNILS",
                                   "edtEMAIL",  "dbeCategory", "edtST",          "edtL",
                                   "edtStreet", "edtO",        "edtOU",          "edtOGRN",
                                   "edtINN",    "edtKPP",      "edtCertFileName"};
        for (const char* name : all) {
            const QString prefix = QString::fromLatin1(name) + u'=';
            std::optional<QString> want;
            // expected is searched before kept, and the first matching entry wins.
            for (const QStringList* list : {&expected, &kept})
                for (const QString& e : *list)
                    if (!want && e.startsWith(prefix))
                        want = e.mid(prefix.size());
            // A field named in neither list must be empty; the message shows the field's name and
            // its actual text.
            QVERIFY2(TextOf(name) == want.value_or(QString()),
                     (std::string(name) + ": " + TextOf(name).toStdString()).c_str());
        }
    }
};

// Creates the application object and runs the FillTest slots, calling init and cleanup around each
// test.
QTEST_MAIN(FillTest)
#include "tst_fill.moc"
