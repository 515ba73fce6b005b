/*
 * Drives the certificate request window through Qt Test. Each test function opens the window with
 * Open, then works on child widgets found by object name and checks their text, enabled state,
 * focus, painting or the dialogs that were asked. init gives every test a fresh ScriptedDialogs
 * whose answers are queued before the action that raises a dialog; cleanup destroys the window and
 * then requires DialogProblems to be empty. Data-driven tests pair a _data function, which adds
 * columns and rows, with a body that QFETCHes the same columns in the same types. Underlined reads
 * grabbed pixels to tell whether a field carries the red mark.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <fstream>
#include <memory>

#include "cert_request_window.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/qt_text.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/token_client.h"
#include "certdesk/tsbutton.h"
#include "certdesk/tsradiogroup.h"
#include "subject_widgets.h"
#include "window_test.h"

using namespace certdesk;
using namespace certdesk::window_test;

namespace {

// Default library path for Open. The validity-period rows treat it as the "no KeyPorter" case,
// where the period controls stay disabled.
const char* const kMissingLibrary = "/nonexistent/libKeyPorter.so";

}  // namespace

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    // Number of Paint events seen since the filter was installed; the test reads it after the
    // action it wants to measure.
    int count = 0;
    // Watches events without taking them, so installing the filter does not change what the
    // watched widget draws.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the widget still paints after being counted.
        return false;
    }
};

// Every private slot is run by QTEST_MAIN as a test function, with init before it and cleanup
// after it; a name ending in _data supplies the rows for the slot of the same name without that
// suffix.
class MainWindowTest : public WindowTest {
    Q_OBJECT

  private:
    // The library name is set before Show(true), so the window is built with that library in
    // place. Tests that need the period controls pass one of the CERTDESK_TEST_LIBRARY paths
    // instead of the default.
    void Open(const char* library = kMissingLibrary) {
        SetTokenLibraryName(library);
        Show(true);
    }

    // Clicks the radio button rather than setting the index, so the window reacts as it would to a
    // user. The QCOMPARE then fails the test at once if the click did not change the selection.
    void SelectOwner(int index) {
        Find<TSRadioGroup>("rgCertOwnerType")->ButtonAt(index)->click();
        QCOMPARE(Find<TSRadioGroup>("rgCertOwnerType")->ItemIndex(), index);
    }

    // Red dots on the last row, and only from 2 pixels inside the left edge to 3 inside the
    // right one.
    static bool Underlined(QWidget* field) {
        // grab() renders the widget off screen, so this check works even for fields hidden behind
        // another tab.
        const QImage image = field->grab().toImage();
        const int y = image.height() - 1;
        int inside = 0;
        // Scans the bottom row of pixels. For a 100-pixel-wide field, red is allowed only at x
        // from 2 to 96; red at x = 0, 1, 97, 98 or 99 aborts the whole run through qFatal, not
        // just this test.
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::red))
                continue;
            if (x < 2 || x >= image.width() - 3)
                qFatal("red outside the underline at x=%d", x);
            ++inside;
        }
        // A field counts as underlined when at least one red pixel lies inside the allowed span.
        return inside > 0;
    }

  private slots:
    // A new ScriptedDialogs per test keeps queued answers and recorded questions from one test
    // from reaching the next.
    void init() { dialogs_ = std::make_unique<ScriptedDialogs>(); }

    // The window is destroyed first, so any dialog raised while it closes is also included in the
    // problems check.
    void cleanup() {
        window_.reset();
        const std::string problems = DialogProblems();
        QVERIFY2(problems.empty(), problems.c_str());
    }

    // Checks the window as it is right after opening with the default library: title, size,
    // centring, the first tab, the default owner type, which fields carry the red mark and how
    // many items each list holds.
    void stateAfterStart() {
        Open();
        QCOMPARE(window_->windowTitle(),
                 U("Генерация запроса на сертификат и установка готового сертификата на jaCarta"));
        QCOMPARE(window_->size(), QSize(700, 554));
        const QRect screen = window_->screen()->availableGeometry();
        // Compares frame centre with the centre of the available screen area. A Manhattan distance
        // of up to 2 pixels is accepted as rounding slack.
        const QPoint offset = window_->frameGeometry().center() - screen.center();
        QVERIFY2(offset.manhattanLength() <= 2, "not centred on the screen");
        auto* pages = Find<QTabWidget>("PageControl");
        QCOMPARE(pages->currentWidget(), Find("tsMain"));
        // The & makes the digit the tab's keyboard shortcut.
        QVERIFY(pages->tabText(0).startsWith(U("&1. ")));
        QCOMPARE(pages->tabText(1).back(), QChar(0x0430));  // the Cyrillic "а"
        QCOMPARE(Find<QPushButton>("Button2")->text(), U("За&крыть"));

        QCOMPARE(Find<TSRadioGroup>("rgCertOwnerType")->ItemIndex(), 0);
        QVERIFY(Find("btnOK")->isEnabled());
        QCOMPARE(Find<QGroupBox>("gbOrgSettings")->title(), U("Сведения об организации"));
        // Fields expected to be marked in an empty form for owner type 0.
        for (const char* name : {"edtSN", "edtGN1", "edtSNILS", "dbeCategory", "edtST", "edtL",
                                 "edtStreet", "edtO", "edtEMAIL", "edtOGRN", "edtINN"})
            QVERIFY2(Underlined(Find(name)), name);
        // Fields that stay unmarked even when empty for owner type 0.
        for (const char* name : {"edtGN2", "edtOU", "edtKPP"})
            QVERIFY2(!Underlined(Find(name)), name);

        // Expected item counts for each list. cbValidForMonths has 13 entries: its default text is
        // the 13-month item, and index 12 is the one-month item.
        const std::pair<const char*, int> lists[] = {{"dbeCategory", 24},
                                                     {"edtOU", 3},
                                                     {"edtST", 85},
                                                     {"edtL", 91},
                                                     {"cbValidForMonths", 13}};
        for (const auto& [name, count] : lists)
            QCOMPARE(Find<QComboBox>(name)->count(), count);
        // The period list is not editable, so only the listed terms can be chosen.
        auto* period = Find<QComboBox>("cbValidForMonths");
        QCOMPARE(period->currentText(), U("13 месяцев (1 год и 1 месяц)"));
        QCOMPARE(period->itemText(12), U("1 месяц"));
        QVERIFY(!period->isEditable());
        QCOMPARE(Find<QComboBox>("edtST")->itemText(84),
                 U("99 Иные территории, включая, г. Байконур"));
        QCOMPARE(Find<QComboBox>("edtL")->itemText(90), U("Искитим"));
        QCOMPARE(Find<QMenu>("PopupMenu1")->actions().size(), 3);
    }

    // The period controls follow the library: they are disabled for a missing library and for one
    // without GenCertRequestsEKU, and enabled only for the full test library.
    void validityPeriodFollowsLibrary_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no KeyPorter") << QString::fromLatin1(kMissingLibrary) << false;
        QTest::newRow("without GenCertRequestsEKU")
            << QStringLiteral(CERTDESK_TEST_LIBRARY_NO_EKU) << false;
        QTest::newRow("with GenCertRequestsEKU")
            << QStringLiteral(CERTDESK_TEST_LIBRARY_FULL) << true;
    }

    void validityPeriodFollowsLibrary() {
        QFETCH(QString, library);
        QFETCH(bool, enabled);
        // The std::string temporary lives until the end of this statement, so the pointer passed
        // to Open stays valid for the whole call.
        Open(library.toStdString().c_str());
        QVERIFY(window_->isVisible());
        for (const char* name : {"GroupBox1", "Label5", "cbValidForMonths", "Label7"})
            QCOMPARE(Find(name)->isEnabled(), enabled);
    }

    // Switching to owner type 1 clears and disables the organisation-only fields, greys them with
    // the palette's Button colour and changes the group title. Switching back to 0 enables them
    // again with the Base colour.
    void ownerTypeSwitchesFields() {
        Open();
        Fill(kLegalEntity);
        // Pending paints are flushed before the counter is installed, so the count reflects only
        // the repaint caused by the switch.
        QCoreApplication::processEvents();
        PaintCounter painted;
        Find("edtOGRN")->installEventFilter(&painted);
        SelectOwner(1);
        // A positive count shows the marks were redrawn during the click itself, without waiting
        // for a later update.
        QVERIFY2(painted.count > 0, "the underlines were not redrawn at once");
        const QColor grey = QApplication::palette().color(QPalette::Button);
        const QColor white = QApplication::palette().color(QPalette::Base);
        for (const char* name : {"edtO", "edtOU", "edtKPP"}) {
            QVERIFY2(TextOf(name).isEmpty(), name);
            QVERIFY2(!Find(name)->isEnabled(), name);
            QCOMPARE(Find(name)->palette().color(QPalette::Base), grey);
        }
        QVERIFY(Find("edtINN")->isEnabled());
        QVERIFY(Find("edtOGRN")->isEnabled());
        QCOMPARE(Find<QGroupBox>("gbOrgSettings")->title(),
                 U("Сведения об индивидуальном предпринимателе"));
        QVERIFY(!Underlined(Find("edtO")));         // no longer marked
        QVERIFY(!Underlined(Find("dbeCategory")));  // no longer marked
        // The number filled in for owner type 0 is not accepted for owner type 1, so the field
        // stays marked.
        QVERIFY(Underlined(Find("edtOGRN")));       // a legal entity's OGRN is no OGRNIP

        // The fields stay empty after the switch back; nothing cleared by the switch to type 1 is
        // restored.
        SelectOwner(0);
        for (const char* name : {"edtO", "edtOU", "edtKPP"}) {
            QVERIFY2(TextOf(name).isEmpty(), name);
            QVERIFY2(Find(name)->isEnabled(), name);
            QCOMPARE(Find(name)->palette().color(QPalette::Base), white);
        }
        QCOMPARE(Find<QGroupBox>("gbOrgSettings")->title(), U("Сведения об организации"));
        QVERIFY(Underlined(Find("edtO")));
    }

    // Leaving edtINN pads a 10-digit value with two leading zeros, giving 12 digits, for either
    // owner type. Values of 11, 12 or 3 digits are left as typed.
    void innPaddedOnLeaving_data() {
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("left");
        QTest::newRow("10 digits") << 0 << "7707083893"
                                   << "007707083893";
        QTest::newRow("10 digits, entrepreneur") << 1 << "7707083893"
                                                 << "007707083893";
        QTest::newRow("11 digits") << 0 << "77070838931"
                                   << "77070838931";
        QTest::newRow("12 digits") << 0 << "500100732259"
                                   << "500100732259";
        QTest::newRow("3 digits") << 0 << "123"
                                  << "123";
    }

    // Text typed into edtINN stays unchanged while the field has focus; moving focus to edtGN2
    // triggers the padding.
    void innPaddedOnLeaving() {
        QFETCH(int, owner);
        QFETCH(QString, typed);
        QFETCH(QString, left);
        Open();
        SelectOwner(owner);
        auto* inn = Find<QLineEdit>("edtINN");
        inn->setFocus();
        QTest::keyClicks(inn, typed);
        QCOMPARE(inn->text(), typed);
        Find("edtGN2")->setFocus();
        QCOMPARE(inn->text(), left);
    }

    // Leaving a field trims surrounding blanks, tabs and line breaks: " \t 12 \r\n" becomes "12".
    // The list mixes line edits with the edtST combo box.
    void fieldsTrimmedOnLeaving() {
        Open();
        for (const char* name : {"edtSN", "edtST", "edtKPP"}) {
            SetTextOf(name, U(" \t 12 \r\n"));
            Find(name)->setFocus();
            Find("edtGN2")->setFocus();
            QCOMPARE(TextOf(name), U("12"));
        }
    }

    // The digit fields accept only digits and '.'. Typing "1a- .", then "Я", then "2", then
    // Backspace, then "2" gives "1." then "1.2" then "1." then "1.2". edtSN accepts every key and
    // ends with "1a- .Я2".
    void digitFieldsFilterKeys_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        for (const char* name : {"edtSNILS", "edtOGRN", "edtINN", "edtKPP"})
            QTest::newRow(name) << name << "1.2";
        QTest::newRow("edtSN, not filtered") << "edtSN" << U("1a- .Я2");
    }

    void digitFieldsFilterKeys() {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        Open();
        auto* edit = Find<QLineEdit>(field.toLatin1().constData());
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("1a- ."));
        // The Cyrillic letter is sent as key text with Key_unknown, so it reaches the field as
        // typed text without needing a Latin key code.
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, U("Я"), Qt::NoModifier);
        QTest::keyClicks(edit, QStringLiteral("2"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QStringLiteral("2"));
        QCOMPARE(edit->text(), expected);
    }

    // Maximum typed lengths per field. The limit applies only to typing; text set in code, as a
    // fill does, may be longer.
    void typingLimitedFillsNot_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::newRow("edtSNILS") << "edtSNILS" << 11;
        QTest::newRow("edtEMAIL") << "edtEMAIL" << 40;
        QTest::newRow("edtSN") << "edtSN" << 64;
        QTest::newRow("edtStreet") << "edtStreet" << 128;
        QTest::newRow("edtKPP") << "edtKPP" << 9;
    }

    // With limit 11: typing 14 sevens keeps 11; setText of 21 eights keeps all 21; one Backspace
    // leaves 20; typing "9" then leaves 20, because new keys are refused while the text is over
    // the limit.
    void typingLimitedFillsNot() {
        QFETCH(QString, field);
        QFETCH(int, limit);
        Open();
        auto* edit = Find<QLineEdit>(field.toLatin1().constData());
        edit->setFocus();
        QTest::keyClicks(edit, QString(limit + 3, u'7'));
        QCOMPARE(edit->text().size(), limit);
        edit->setText(QString(limit + 10, u'8'));  // a fill puts the whole value in
        QCOMPARE(edit->text().size(), limit + 10);
        // Moves the cursor to the end without selecting, so Backspace removes exactly one
        // character.
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);  // shortening is still possible
        QCOMPARE(edit->text().size(), limit + 9);
        QTest::keyClicks(edit, QStringLiteral("9"));
        QCOMPARE(edit->text().size(), limit + 9);
    }

    // The editable region combo accepts 64 typed characters, so 70 typed keys leave 64 in its
    // text.
    void comboTypingLimited() {
        Open();
        auto* region = Find<QComboBox>("edtST");
        region->setFocus();
        QTest::keyClicks(region, QString(70, u'x'));
        QCOMPARE(region->currentText().size(), 64);
    }

    // Clear-all empties every line edit, including the ones inside combo boxes, resets the period
    // to its default and selects no owner type. The enabled state and group title of the last
    // owner type remain, and the generate button stays enabled.
    void clearAllEmptiesEverything() {
        Open();
        Fill(kLegalEntity);
        SetTextOf("edtGN2", U("Иванович"));
        SetTextOf("edtCertFileName", U("/tmp/a.cer"));
        Find<QComboBox>("cbValidForMonths")->setCurrentIndex(5);
        SelectOwner(1);
        Find<TSButton>("btnClearAll")->click();
        QCOMPARE(Find<TSRadioGroup>("rgCertOwnerType")->ItemIndex(), -1);
        for (QLineEdit* edit : window_->findChildren<QLineEdit*>())
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        QCOMPARE(Find<QComboBox>("cbValidForMonths")->currentText(),
                 U("13 месяцев (1 год и 1 месяц)"));
        // The states of the last owner type stay.
        QVERIFY(!Find("edtO")->isEnabled());
        QCOMPARE(Find<QGroupBox>("gbOrgSettings")->title(),
                 U("Сведения об индивидуальном предпринимателе"));
        QVERIFY(Find("btnOK")->isEnabled());
    }

    // Rows for when btnOK is enabled. It goes off only in the rows where a marked field holds
    // nothing but whitespace that includes both a CR and an LF. Empty text, blanks, a lone LF or
    // CR, text followed by CR LF, or CR LF in the unmarked edtGN2 all leave it on.
    void generateButtonFollowsCanGenerate_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "edtSN"
                               << "" << true;
        QTest::newRow("blank") << "edtSN"
                               << " \t" << true;
        QTest::newRow("LF only") << "edtSN"
                                 << "\n"
                                 << true;
        QTest::newRow("CR only") << "edtSN"
                                 << "\r" << true;
        QTest::newRow("CR LF") << "edtSN"
                               << "\r\n"
                               << false;
        QTest::newRow("blanks with LF and CR") << "dbeCategory"
                                               << " \n \r " << false;
        QTest::newRow("text with CR LF") << "edtSN"
                                         << "x\r\n"
                                         << true;
        QTest::newRow("CR LF in unmarked field") << "edtGN2"
                                                 << "\r\n"
                                                 << true;
    }

    void generateButtonFollowsCanGenerate() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        Open();
        SetTextOf(field.toLatin1().constData(), text);
        // Checks that SetTextOf stores the text unchanged, so the button state is judged on the
        // raw text and not on a trimmed copy.
        QCOMPARE(TextOf(field.toLatin1().constData()), text);
        QCOMPARE(Find("btnOK")->isEnabled(), enabled);
    }

    // Both the main Return key and the keypad Enter move focus to the next field in order.
    void enterMovesToNextField() {
        Open();
        Find("edtSN")->setFocus();
        QTest::keyClick(Find("edtSN"), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), Find("edtGN1"));
        QTest::keyClick(Find("edtGN1"), Qt::Key_Enter);
        QCOMPARE(QApplication::focusWidget(), Find("edtGN2"));
    }

    // While the list is open, Enter picks the highlighted item instead of moving focus. Key_Down
    // highlights the entry expected to be the value, and focus stays on the combo.
    void enterLeftToOpenList() {
        Open();
        auto* position = Find<TSubjectComboBox>("dbeCategory");
        position->setFocus();
        position->showPopup();
        // ListOpen tells whether the drop-down of the subject combo is showing; showPopup must
        // have opened it before the keys are sent.
        QVERIFY(position->ListOpen());
        QTest::keyClick(position, Qt::Key_Down);
        QTest::keyClick(position, Qt::Key_Return);
        // The open list took Enter: the chosen item, the list closed, the focus where it was.
        QVERIFY(!position->ListOpen());
        QCOMPARE(position->currentText(), U("Глава"));
        QCOMPARE(QApplication::focusWidget(), position);
    }

    // The wheel must not change the validity period. An ordinary QComboBox with the same index
    // gets the same event as a control, to show that the event itself would move a list.
    void wheelLeavesPeriod() {
        Open();
        auto* period = Find<QComboBox>("cbValidForMonths");
        // With the default missing library these controls start disabled, so they are enabled here
        // to make sure the wheel is ignored by design rather than because they are disabled.
        Find("GroupBox1")->setEnabled(true);
        period->setEnabled(true);
        period->setCurrentIndex(3);
        QComboBox plain;
        plain.addItems({U("a"), U("b"), U("c"), U("d"), U("e")});
        plain.setCurrentIndex(3);
        for (QComboBox* combo : {period, &plain}) {
            const QPointF at(5, 5);
            // A delta of -120 on the y axis is one notch scrolled down, sent with no buttons or
            // modifiers and no scroll phase.
            QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &wheel);
        }
        QCOMPARE(period->currentIndex(), 3);
        QVERIFY(plain.currentIndex() != 3);  // the same wheel does move an ordinary list
    }

    // One row per mark rule. Each row gives the owner type, the field, the text set and whether
    // the red mark is expected. The same OGRN value is accepted for owner type 0 but marked for
    // owner type 1, and a padded INN is accepted only for owner type 0.
    void underlineAsDrawn_data() {
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("Фамилия empty") << 0 << "edtSN"
                                       << "" << true;
        QTest::newRow("Фамилия filled") << 0 << "edtSN"
                                        << "Иванов" << false;
        QTest::newRow("Отчество empty") << 0 << "edtGN2"
                                        << "" << false;
        QTest::newRow("СНИЛС wrong") << 0 << "edtSNILS"
                                     << "11223344596" << true;
        QTest::newRow("СНИЛС right") << 0 << "edtSNILS"
                                     << "11223344595" << false;
        QTest::newRow("E-mail wrong") << 0 << "edtEMAIL"
                                      << "ivanov" << true;
        QTest::newRow("E-mail right") << 0 << "edtEMAIL"
                                      << "a@b" << false;
        QTest::newRow("Должность, ЮЛ") << 0 << "dbeCategory"
                                       << "" << true;
        QTest::newRow("Должность, ИП") << 1 << "dbeCategory"
                                       << "" << false;
        QTest::newRow("Должность filled") << 0 << "dbeCategory"
                                          << "Глава" << false;
        QTest::newRow("Область empty") << 0 << "edtST"
                                       << "  " << true;
        QTest::newRow("Город filled") << 0 << "edtL"
                                      << "Аша" << false;
        QTest::newRow("Улица empty") << 0 << "edtStreet"
                                     << "" << true;
        QTest::newRow("Отдел empty") << 0 << "edtOU"
                                     << "" << false;
        QTest::newRow("ОГРН, ЮЛ") << 0 << "edtOGRN"
                                  << "1027700132195" << false;
        QTest::newRow("ОГРН as ОГРНИП") << 1 << "edtOGRN"
                                        << "1027700132195" << true;
        QTest::newRow("ОГРНИП") << 1 << "edtOGRN"
                                << "304500116000157" << false;
        QTest::newRow("ИНН padded, ЮЛ") << 0 << "edtINN"
                                        << "007707083893" << false;
        QTest::newRow("ИНН padded, ИП") << 1 << "edtINN"
                                        << "007707083893" << true;
        QTest::newRow("ИНН wrong") << 0 << "edtINN"
                                   << "7707083894" << true;
        QTest::newRow("КПП empty") << 0 << "edtKPP"
                                   << "" << false;
        QTest::newRow("certificate file empty") << 0 << "edtCertFileName"
                                                << "" << true;
        QTest::newRow("certificate file missing") << 0 << "edtCertFileName"
                                                  << "/nonexistent/a.cer" << true;
    }

    // Selects the owner type before setting the text, so the mark is computed for the row's owner
    // type.
    void underlineAsDrawn() {
        QFETCH(int, owner);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, drawn);
        Open();
        SelectOwner(owner);
        const QByteArray name = field.toLatin1();
        SetTextOf(name.constData(), text);
        QCOMPARE(Underlined(Find(name.constData())), drawn);
    }

    // A certificate file path is accepted only when it names an existing file. Surrounding spaces
    // do not matter, while a folder path keeps the mark. The Cyrillic file name checks that
    // non-Latin paths resolve.
    void underlineOfExistingCertificateFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("сертификат.cer"));
        // Writes one byte so the file exists. QTemporaryDir removes the folder and the file when
        // the test returns.
        std::ofstream(file.toStdString()) << "x";
        Open();
        SetTextOf("edtCertFileName", QStringLiteral(" ") + file + QStringLiteral(" "));
        QVERIFY(!Underlined(Find("edtCertFileName")));
        SetTextOf("edtCertFileName", dir.path());  // a folder is no file
        QVERIFY(Underlined(Find("edtCertFileName")));
    }

    // Each row starts from a complete form, breaks one field and expects the matching error text
    // from the check step whose number prefixes the row name, and then the field that should hold
    // focus. An owner of -1 means no owner type is selected; an empty field column changes
    // nothing.
    void checkStepFocusesField_data() {
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");  // empty: page and focus stay
        const QString q =
            U("Для выпуска КВАЛИФИЦИРОВАННОГО сертификата для ЮР лиц требуется указывать ");
        // Builds the too-long message. over is the length minus 64: 65 characters give 1, 66 give
        // 2 and 70 give 6.
        const auto length = [](const char* caption, int over) {
            return U("Длина поля ") + U(caption) + U(" превосходит ограничение в  64 ") +
                   U("Пожалуйста сократите на ") + QString::number(over) + U(" символов!");
        };
        QTest::newRow("1 owner") << -1 << ""
                                 << "" << U("Не указан тип владельца сертификата!")
                                 << "rgCertOwnerType";
        QTest::newRow("2 no INN") << 0 << "edtINN"
                                  << "" << U("Укажите ИНН!") << "rgCertOwnerType";
        QTest::newRow("2 INN of a person")
            << 0 << "edtINN"
            << "500100732259" << U("Тип владельца сертификата не соответствует ИНН!")
            << "rgCertOwnerType";
        QTest::newRow("2 INN 0") << 0 << "edtINN"
                                 << "0" << U("Тип владельца сертификата не соответствует ИНН!")
                                 << "rgCertOwnerType";
        QTest::newRow("3 surname") << 0 << "edtSN"
                                   << " " << q + U("Фамилия") << "edtSN";
        QTest::newRow("4 name") << 0 << "edtGN1"
                                << "" << q + U("Имя") << "edtGN1";
        QTest::newRow("5 SNILS") << 0 << "edtSNILS"
                                 << "" << q + U("СНИЛС") << "edtSNILS";
        QTest::newRow("6 SNILS wrong")
            << 0 << "edtSNILS"
            << "11223344596" << U("Укажите правильное значение СНИЛС!") << "edtSNILS";
        QTest::newRow("7 e-mail") << 0 << "edtEMAIL"
                                  << "0" << U("Необходимо указать правильный e-mail") << "edtEMAIL";
        QTest::newRow("8 position of 65")
            << 0 << "dbeCategory" << QString(65, u'д') << length("Должность", 1) << "dbeCategory";
        QTest::newRow("9 region") << 0 << "edtST"
                                  << "" << U("Заполните Область") << "edtST";
        QTest::newRow("9 region of 66")
            << 0 << "edtST" << QString(66, u'о') << length("Область", 2) << "edtST";
        QTest::newRow("10 town") << 0 << "edtL"
                                 << " " << U("Заполните Город") << "edtL";
        QTest::newRow("11 street") << 0 << "edtStreet"
                                   << "" << q + U("Улица, дом") << "edtStreet";
        QTest::newRow("12 organisation") << 0 << "edtO"
                                         << "" << U("Заполните Наименование") << "edtO";
        QTest::newRow("13 department of 70")
            << 0 << "edtOU" << QString(70, u'x') << length("Отдел / Обособленное подразделение", 6)
            << "edtOU";
        // The position value changes during normalisation, so the check then reports it as
        // missing.
        QTest::newRow("14 position normalised away")
            << 0 << "dbeCategory"
            << "\"/\"" << q + U("Должность") << "dbeCategory";
        // An empty focus column: after this message the tab and focus stay where the test left
        // them.
        QTest::newRow("15 OGRN") << 0 << "edtOGRN"
                                 << "" << q + U("ОГРН (ИП)") << "";
        QTest::newRow("16 OGRN wrong")
            << 0 << "edtOGRN"
            << "1027700132196" << U("Укажите правильный ОГРН(ИП)!") << "edtOGRN";
        QTest::newRow("16 OGRNIP wrong")
            << 1 << "edtOGRN"
            << "1027700132195" << U("Укажите правильный ОГРН(ИП)!") << "edtOGRN";
        QTest::newRow("17 INN wrong")
            << 0 << "edtINN"
            << "7707083894" << U("Укажите правильное значение ИНН!") << "edtINN";
        QTest::newRow("17 INN wrong, entrepreneur")
            << 1 << "edtINN"
            << "500100732258" << U("Укажите правильное значение ИНН!") << "edtINN";
    }

    void checkStepFocusesField() {
        QFETCH(int, owner);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        Open();
        // Owner -1 still fills the legal-entity form, so only the missing owner type differs from
        // a valid subject.
        SelectOwner(owner == 1 ? 1 : 0);
        if (owner == 1)
            Fill(kEntrepreneur);
        else
            Fill(kLegalEntity);
        if (owner < 0)
            Find<TSRadioGroup>("rgCertOwnerType")->SetItemIndex(-1);
        if (!field.isEmpty())
            SetTextOf(field.toLatin1().constData(), value);

        auto* pages = Find<QTabWidget>("PageControl");
        // Starting on the install tab with focus in the file field makes a move back to tsMain, or
        // the lack of one, visible.
        pages->setCurrentWidget(Find("tsInstallCert"));
        Find("edtCertFileName")->setFocus();
        // Answers the expected error box with button 2. Pending being zero afterwards proves that
        // exactly this message was shown.
        dialogs_->AnswerCaptionedBox(AnsiFromQString(message), 2);
        Find<TSButton>("btnOK")->click();
        QCOMPARE(dialogs_->Pending(), std::size_t{0});

        if (focus.isEmpty()) {
            QCOMPARE(pages->currentWidget(), Find("tsInstallCert"));
            QCOMPARE(QApplication::focusWidget(), Find("edtCertFileName"));
            return;
        }
        QCOMPARE(pages->currentWidget(), Find("tsMain"));
        QWidget* expected = Find(focus.toLatin1().constData());
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        // Focus may land on a child of the expected widget, such as the edit inside a combo or a
        // button inside the radio group.
        QVERIFY2(focused == expected || expected->isAncestorOf(focused),
                 qPrintable(focused->objectName()));
    }

    // The check error appears as an Error-kind captioned box titled in Cyrillic, with only Cancel
    // as the default button, and the one caption of that button is the close text.
    void errorShownInCaptionedBox() {
        Open();
        dialogs_->AnswerCaptionedBox(Ansi("Не указан тип владельца сертификата!"), 2);
        Find<TSRadioGroup>("rgCertOwnerType")->SetItemIndex(-1);
        Find<TSButton>("btnOK")->click();
        const DialogQuestion& box = dialogs_->Asked().back();
        QCOMPARE(box.operation, DialogOperation::CaptionedBox);
        QCOMPARE(box.kind, MessageKind::Error);
        QCOMPARE(Utf8FromAnsi(box.title), std::string("Ошибка"));
        QVERIFY(box.buttons == ButtonSet{Button::Cancel});
        QVERIFY(box.defaultButton == Button::Cancel);
        QCOMPARE(box.captions.size(), std::size_t{1});
        QCOMPARE(Utf8FromAnsi(box.captions[0]), std::string("Закрыть"));
    }

    // Guarded passes over a SilentAbort without asking anything. It shows an Error's own text, a
    // std::logic_error's what() after a fixed prefix, and any other thrown value with the prefix
    // alone, giving three boxes in all.
    void guardShowsErrorsAndIgnoresAborts() {
        Open();
        window_->Guarded([] { throw SilentAbort(); });
        QVERIFY(dialogs_->Asked().empty());
        dialogs_->AnswerCaptionedBox(Ansi("Сбой"), 2);
        window_->Guarded([] { throw Error(Ansi("Сбой")); });
        dialogs_->AnswerCaptionedBox(Ansi("Внутренняя ошибка программы: bad"), 2);
        window_->Guarded([] { throw std::logic_error("bad"); });
        dialogs_->AnswerCaptionedBox(Ansi("Внутренняя ошибка программы"), 2);
        window_->Guarded([] { throw 1; });
        QCOMPARE(dialogs_->Asked().size(), std::size_t{3});
    }

    // edtOGRN is emptied so the click stops at the OGRN check, which comes after normalisation.
    // The normalised texts must already be back in their fields by then.
    void normalisedTextsWrittenBack() {
        Open();
        Fill(kLegalEntity);
        SetTextOf("edtO", U("ООО \"Ромашка\" +"));
        SetTextOf("dbeCategory", U("директор,бухгалтер"));
        SetTextOf("edtST", U("66  Свердловская, область"));
        SetTextOf("edtOGRN", QString());
        dialogs_->AnswerCaptionedBox(
            Ansi("Для выпуска КВАЛИФИЦИРОВАННОГО сертификата для ЮР лиц требуется указывать "
                 "ОГРН (ИП)"),
            2);
        Find<TSButton>("btnOK")->click();
        // Quotes are dropped and "+" becomes a word; the comma becomes a full stop and the next
        // word gets a capital; double spaces and the comma in the region collapse.
        QCOMPARE(TextOf("edtO"), U("ООО Ромашка плюс"));
        QCOMPARE(TextOf("dbeCategory"), U("директор.Бухгалтер"));
        QCOMPARE(TextOf("edtST"), U("66 Свердловская область"));
        // edtStreet keeps the value that Fill gave it; normalisation leaves it unchanged.
        QCOMPARE(TextOf("edtStreet"), U("ул. Вавилова, д. 19"));
    }

    // A subject that passes goes on to the generation, whose PIN prompt is cancelled here.
    void validSubjectsPass() {
        // The full test library is needed for the generation to reach the PIN prompt. Answering
        // that prompt with nullopt cancels it.
        Open(CERTDESK_TEST_LIBRARY_FULL);
        const std::string pinPrompt = Ansi("Ввод пин-кода");
        Fill(kLegalEntity);
        // A 64-character position passes, while 65 fails the length check in the rows above.
        SetTextOf("dbeCategory", QString(64, u'д'));
        dialogs_->AnswerAskText(pinPrompt, std::nullopt);
        Find<TSButton>("btnOK")->click();
        // A single question, the PIN prompt, means no check raised an error box.
        QCOMPARE(dialogs_->Asked().size(), std::size_t{1});

        SelectOwner(1);
        Fill(kEntrepreneur);
        SetTextOf("edtO", U("ИП Петров"));  // as a certificate fill puts it into the field
        dialogs_->AnswerAskText(pinPrompt, std::nullopt);
        Find<TSButton>("btnOK")->click();
        QCOMPARE(dialogs_->Asked().size(), std::size_t{2});
        // For an entrepreneur the organisation name is cleared during the checks, even though a
        // fill had written it.
        QCOMPARE(TextOf("edtO"), QString());
    }

    // RunWithWaitText shows the text in the status bar and sets the wait cursor only while the
    // action runs. It restores both after a normal return and when the action throws, and the
    // exception still reaches the caller.
    void waitPatternRestores() {
        Open();
        auto* bar = Find<QStatusBar>("StatusBar");
        bool seen = false;
        window_->RunWithWaitText(Ansi("Подождите"), [&] {
            seen = bar->currentMessage() == U("Подождите") && QApplication::overrideCursor() &&
                   QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        QVERIFY(seen);
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY_THROWS_EXCEPTION(Error,
                                 window_->RunWithWaitText("x", [] { throw Error("failed"); }));
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void certificateMenuAtButtonCorner() {
        Open();
        auto* button = Find<TSButton>("btnLoadFromCert");
        auto* menu = Find<QMenu>("PopupMenu1");
        // The menu may show only once the event loop runs, so the check retries until it is
        // visible.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(menu->isVisible());
        // The menu opens at the button's bottom-left corner in global coordinates.
        QCOMPARE(menu->pos(), button->mapToGlobal(QPoint(0, button->height())));
        menu->hide();
    }

    // The button next to the certificate file field asks for a file with the shown prompt and
    // filter and writes the chosen path, non-Latin letters included. Cancelling, answered with
    // nullopt, leaves the previous path unchanged.
    void ellipsisPicksCertificateFile() {
        Open();
        dialogs_->AnswerOpenFile(Ansi("Укажите файл с сертификатом"), "/tmp/ә-сертификат.cer");
        Find<QToolButton>("edtCertFileNameEditButtons0")->click();
        QCOMPARE(TextOf("edtCertFileName"), U("/tmp/ә-сертификат.cer"));
        QCOMPARE(Utf8FromAnsi(dialogs_->Asked().back().file.filter),
                 std::string("Сертификаты|*.cer"));
        dialogs_->AnswerOpenFile(Ansi("Укажите файл с сертификатом"), std::nullopt);
        Find<QToolButton>("edtCertFileNameEditButtons0")->click();
        QCOMPARE(TextOf("edtCertFileName"), U("/tmp/ә-сертификат.cer"));
    }

    // The close button hides the window; the window itself is destroyed later, in cleanup.
    void closeButtonClosesWindow() {
        Open();
        Find<QPushButton>("Button2")->click();
        QVERIFY(!window_->isVisible());
    }

    // Every line edit and combo in the window needs an accessible name. An edit whose parent is a
    // combo is that combo's own text part, so it is skipped.
    void fieldsLabelledForAssistiveTechnology() {
        Open();
        for (QWidget* field : window_->findChildren<QWidget*>()) {
            if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QComboBox*>(field))
                continue;
            if (qobject_cast<QComboBox*>(field->parentWidget()))
                continue;  // the text part of a combo field
            QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(field->objectName()));
        }
        QCOMPARE(Find("edtOU")->accessibleName(), U("Отдел / Обособленное подразделение"));
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The included moc file
// provides the meta-object that MainWindowTest needs for Q_OBJECT.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
