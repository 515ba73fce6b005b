// The editable drop-down fields of the window, driven by key and mouse events through the
// window system: what a person types is what the field holds.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSizeGrip>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <memory>

#include "cert_request_window.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/token_client.h"
#include "subject_widgets.h"
#include "window_test.h"

using namespace certdesk;
using namespace certdesk::window_test;

namespace {

// One step a person takes at the keyboard: a key with its modifiers, or a run of typed text.
struct KeyStep {
    // Perform tells the two kinds of step apart only by whether text is empty, so a key step must
    // leave text empty; the key and modifiers of a text step are not used.
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text;
};

// The UTF-8 text is decoded through U, and Perform later sends each of its characters as a
// separate key event, so Typed("Нач") makes three events.
KeyStep Typed(const char* utf8) {
    return {Qt::Key_unknown, Qt::NoModifier, U(utf8)};
}

// With empty text, Perform sends this as one key click that carries its modifiers, for example
// Shift with Backtab or Alt with Down.
KeyStep Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {key, modifiers, QString()};
}

}  // namespace

// The data-driven test can use QList<KeyStep> as a column with addColumn and QFETCH only once the
// type is registered here.
Q_DECLARE_METATYPE(QList<KeyStep>)

class SubjectComboTest : public WindowTest {
    Q_OBJECT

  private:
    // The window shown, with the keyboard in the named field as Tab puts it there.
    TSubjectComboBox* OpenAt(const char* field) {
        SetTokenLibraryName("/nonexistent/libKeyPorter.so");
        // With true, the window is also activated, so keys sent to its window handle reach the
        // widget that has focus.
        Show(true);
        auto* combo = Find<TSubjectComboBox>(field);
        // Tab is given as the reason, so the field gets focus the same way a Tab press would give
        // it.
        combo->setFocus(Qt::TabFocusReason);
        return combo;
    }

    // Through the window system, so the keys reach whatever has the keyboard, as a person's do;
    // with a pause, the events of the pause (the list opening, say) run between two keys.
    void Perform(const QList<KeyStep>& steps, int pauseMs) {
        // Keys go to the QWindow rather than to the combo, so Qt routes each one to the focus
        // widget or to the open list, as it does for a person's keys.
        QWindow* window = window_->windowHandle();
        // With pauseMs 0, one key follows another with no event loop run between them; with 8, the
        // loop runs 8 ms after every key and after every typed character.
        const auto pause = [pauseMs] {
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
        };
        for (const KeyStep& step : steps) {
            if (step.text.isEmpty()) {
                QTest::keyClick(window, step.key, step.modifiers);
                pause();
                continue;
            }
            // There is one click per UTF-16 unit, with Key_unknown and the character as its text,
            // and each click is followed by its own pause.
            for (const QChar c : step.text) {
                QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
                pause();
            }
        }
    }

    void ClickAt(QWidget* target, QPoint at) {
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
    }

  private slots:
    // This runs before every data row, so each row gets fresh dialogs and no problem is carried
    // over from an earlier row.
    void init() { dialogs_ = std::make_unique<ScriptedDialogs>(); }

    // The window is reset first because it was built on *dialogs_; anything it asks of the dialogs
    // while being torn down is then counted in the check that follows.
    void cleanup() {
        window_.reset();
        QVERIFY(dialogs_->Problems().empty());
    }

    // Each row gives the field to start in, the steps, the expected text, whether the list is
    // still open at the end, and the objectName of the widget that has focus after the steps.
    void keysActOnText_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QList<KeyStep>>("steps");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("focus");
        struct Case {
            const char* name;
            const char* field;
            QList<KeyStep> steps;
            const char* text;
            bool open;
            const char* focus;
        };
        // The expected focus shows where a key moves: two Enters or a Tab from dbeCategory land in
        // edtST, and Shift+Tab lands in edtEMAIL. In "Нач" against "нач", the case alone decides
        // whether Enter takes the item or keeps the text.
        const Case cases[] = {
            {"no item begins so: Enter keeps the text",
             "dbeCategory",
             {Typed("Начальник отдела"), Press(Qt::Key_Return)},
             "Начальник отдела",
             false,
             "dbeCategory"},
            {"a region typed by name",
             "edtST",
             {Typed("Москва"), Press(Qt::Key_Return)},
             "Москва",
             false,
             "edtST"},
            {"the highlighted item begins with the text",
             "dbeCategory",
             {Typed("Нач"), Press(Qt::Key_Enter)},
             "Начальник",
             false,
             "dbeCategory"},
            {"another case is no exact beginning",
             "dbeCategory",
             {Typed("нач"), Press(Qt::Key_Return)},
             "нач",
             false,
             "dbeCategory"},
            {"an item chosen by arrows",
             "dbeCategory",
             {Typed("Нач"), Press(Qt::Key_Down), Press(Qt::Key_Return)},
             "Начальник управления",
             false,
             "dbeCategory"},
            {"arrows choose an item for any text",
             "edtL",
             {Typed("Зла"), Press(Qt::Key_Down), Press(Qt::Key_Down), Press(Qt::Key_Up),
              Press(Qt::Key_Return)},
             "Карабаш",
             false,
             "edtL"},
            {"arrows from no highlight start at the top",
             "edtOU",
             {Typed("Прочее"), Press(Qt::Key_Down), Press(Qt::Key_Return)},
             "Руководство",
             false,
             "edtOU"},
            {"a second Enter moves on",
             "dbeCategory",
             {Typed("Зам. директора"), Press(Qt::Key_Return), Press(Qt::Key_Return)},
             "Зам. директора",
             false,
             "edtST"},
            {"Tab keeps the text and moves on",
             "dbeCategory",
             {Typed("Гла"), Press(Qt::Key_Tab)},
             "Гла",
             false,
             "edtST"},
            {"Tab after an arrow keeps the typed text",
             "dbeCategory",
             {Typed("Гла"), Press(Qt::Key_Down), Press(Qt::Key_Tab)},
             "Гла",
             false,
             "edtST"},
            {"Shift+Tab moves back",
             "dbeCategory",
             {Typed("Глав"), Press(Qt::Key_Backtab, Qt::ShiftModifier)},
             "Глав",
             false,
             "edtEMAIL"},
            {"Home and typing",
             "dbeCategory",
             {Typed("Директор"), Press(Qt::Key_Home), Typed("И.о. ")},
             "И.о. Директор",
             true,
             "dbeCategory"},
            {"Left and Delete",
             "dbeCategory",
             {Typed("Директор"), Press(Qt::Key_Left), Press(Qt::Key_Left), Press(Qt::Key_Delete)},
             "Директр",
             true,
             "dbeCategory"},
            {"End and Right",
             "edtL",
             {Typed("Аша"), Press(Qt::Key_Home), Press(Qt::Key_Right), Press(Qt::Key_End),
              Typed("2")},
             "Аша2",
             true,
             "edtL"},
            {"Backspace", "edtST", {Typed("77 г"), Press(Qt::Key_Backspace)}, "77 ", true, "edtST"},
            {"Escape closes and keeps",
             "dbeCategory",
             {Typed("Глава"), Press(Qt::Key_Down), Press(Qt::Key_Escape)},
             "Глава",
             false,
             "dbeCategory"},
            {"Down on a closed list opens it",
             "dbeCategory",
             {Typed("Ректор"), Press(Qt::Key_Escape), Press(Qt::Key_Down)},
             "Ректор",
             true,
             "dbeCategory"},
            {"Alt+Down closes an open list",
             "edtST",
             {Typed("01"), Press(Qt::Key_Down, Qt::AltModifier)},
             "01",
             false,
             "edtST"},
        };
        // Each of the 18 cases is added twice, first with no pause and then with 8 ms a key, which
        // makes 36 rows.
        for (const int delay : {0, 8}) {
            for (const Case& c : cases) {
                // The suffix keeps the row names unique, and it is also the only way keysActOnText
                // learns the delay.
                const QByteArray row = QByteArray(c.name) + (delay ? ", 8 ms a key" : "");
                QTest::newRow(row.constData())
                    << QString::fromLatin1(c.field) << c.steps << U(c.text) << c.open
                    << QString::fromLatin1(c.focus);
            }
        }
    }

    void keysActOnText() {
        QFETCH(QString, field);
        QFETCH(QList<KeyStep>, steps);
        QFETCH(QString, text);
        QFETCH(bool, open);
        QFETCH(QString, focus);
        // The delay is not a column; it is read back from the tag suffix built in
        // keysActOnText_data, so the two strings must stay identical.
        const int delay = QByteArray(QTest::currentDataTag()).endsWith("8 ms a key") ? 8 : 0;
        auto* combo = OpenAt(field.toLatin1().constData());
        // Focus arrives through window activation events, so this keeps retrying until it holds or
        // the time limit passes.
        QTRY_COMPARE(QApplication::focusWidget(), combo);
        Perform(steps, delay);
        QCOMPARE(combo->currentText(), text);
        QCOMPARE(combo->ListOpen(), open);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->objectName(), focus);
    }

    void typingOpensListAndHighlightsMatch() {
        auto* combo = OpenAt("dbeCategory");
        // A single letter is enough to open the list.
        Perform({Typed("з")}, 0);
        QVERIFY(combo->ListOpen());
        QCOMPARE(combo->HighlightedRow(), 9);  // "Заведующий", whatever the case
        // After "ам" the text is "зам", and with no item starting that way, the highlight is
        // cleared but the list stays open.
        Perform({Typed("ам")}, 0);
        QVERIFY(combo->ListOpen());
        QCOMPARE(combo->HighlightedRow(), -1);  // nothing begins with "зам"
        QCOMPARE(combo->currentText(), U("зам"));
        // Nothing a person typed went to the list instead of the text.
        QCOMPARE(QApplication::focusWidget(), combo);
    }

    void mouseChoosesAndClickElsewhereIsDelivered() {
        auto* combo = OpenAt("dbeCategory");
        Perform({Typed("Гла")}, 0);
        QVERIFY(combo->ListOpen());
        // The list closes at the end of the click, so the view and the item rectangle are taken
        // while it is still showing.
        QAbstractItemView* list = combo->ListView();
        const QRect item = list->visualRect(list->model()->index(2, 0));
        // Clicking the centre of row 2 in the viewport should put that item's text in the field,
        // close the list and leave focus on the combo.
        ClickAt(list->viewport(), item.center());
        QCOMPARE(combo->currentText(), U("Глава сельского поселения"));
        QVERIFY(!combo->ListOpen());
        QCOMPARE(QApplication::focusWidget(), combo);

        // Typing after a chosen item appends to it and opens the list again.
        Perform({Typed(" района")}, 0);
        QVERIFY(combo->ListOpen());
        auto* street = Find<QLineEdit>("edtStreet");
        // While the list is open, a click on another field must close the list and still reach
        // that field, which then takes focus. The text typed so far must stay unchanged.
        ClickAt(street, QPoint(5, 5));
        QVERIFY(!combo->ListOpen());
        QCOMPARE(QApplication::focusWidget(), street);
        QCOMPARE(combo->currentText(), U("Глава сельского поселения района"));
    }

    void wheelChangesNothing() {
        auto* combo = OpenAt("edtL");
        Perform({Typed("Свой город")}, 0);
        // The values ±120 are one wheel notch each way, sent straight to the combo; neither
        // direction may change the text.
        for (const int delta : {-120, 120}) {
            const QPointF at(5, 5);
            // The event is vertical only: there is no pixel delta, the angle delta is (0, delta),
            // no buttons or modifiers are held, and it is not inverted.
            QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &wheel);
        }
        QCOMPARE(combo->currentText(), U("Свой город"));
    }

    void positionListResizable() {
        auto* position = OpenAt("dbeCategory");
        // F4 opens the list without any text typed.
        Perform({Press(Qt::Key_F4)}, 0);
        QVERIFY(position->ListOpen());
        // The list view's parent widget holds the list, so the size grip is searched for there.
        QWidget* list = position->ListView()->parentWidget();
        auto* grip = list->findChild<QSizeGrip*>();
        QVERIFY(grip != nullptr);
        QVERIFY(grip->isVisible());
        const QSize before = list->size();
        // The drag moves the grip's centre by (60, 40), so both the width and the height have to
        // grow.
        const QPoint from = grip->rect().center();
        QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(grip, from + QPoint(60, 40));
        QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 40));
        QVERIFY2(list->width() > before.width() && list->height() > before.height(),
                 "the grip did not resize the list");
        const QSize resized = list->size();
        // After closing and reopening, the same list widget has to keep the size it was dragged
        // to.
        Perform({Press(Qt::Key_Escape), Press(Qt::Key_F4)}, 0);
        QVERIFY(position->ListOpen());
        QCOMPARE(list->size(), resized);

        // The region list opened the same way has no grip, so only the position list can be
        // resized.
        auto* region = Find<TSubjectComboBox>("edtST");
        region->setFocus(Qt::TabFocusReason);
        Perform({Press(Qt::Key_F4)}, 0);
        QVERIFY(region->ListOpen());
        QVERIFY(region->ListView()->parentWidget()->findChild<QSizeGrip*>() == nullptr);
    }

    void disablingClosesList() {
        auto* department = OpenAt("edtOU");
        Perform({Typed("Бух")}, 0);
        QVERIFY(department->ListOpen());
        department->setEnabled(false);  // as the entrepreneur owner type does
        // This is checked right after setEnabled, with no event loop run between, so disabling
        // alone must close the list.
        QVERIFY(!department->ListOpen());
    }
};

QTEST_MAIN(SubjectComboTest)
#include "tst_subject_combo.moc"
