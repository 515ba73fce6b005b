// The message boxes and the text prompt, driven through their keys and buttons.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "certdesk/dialog_units.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_text.h"
#include "dialog_test.h"

using namespace certdesk;
using namespace certdesk::dialog_test;

// Qt test suite for the message boxes and the text prompt. Each test queues keys and clicks with
// Drive, optionally inspects the live dialog through a callback, then calls a QtDialogs method and
// checks both the returned code and what Drive recorded.
class MessageBoxTest : public DialogSuite {
    Q_OBJECT
  private slots:
    void boxDefaultAndCancel_data();
    void boxDefaultAndCancel();
    void boxTitles_data();
    void boxTitles();
    void standardCaptionsInBitOrder();
    void standardBoxLayout();
    void longCaptionWidensEveryButton();

    void askText_data();
    void askText();
    void askTextLayout();
};

// Selects which QtDialogs entry point a boxDefaultAndCancel row calls: ShowMessageBox,
// ShowMessageBoxDef or ShowCaptionedBox.
enum class Op { Standard, WithDefault, Captioned };

void MessageBoxTest::boxDefaultAndCancel_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<ButtonSet>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("expectedDefault");
    QTest::addColumn<int>("expected");

    // The data table stores Op as int and casts it back in the test. QTest::addColumn needs a type
    // known to Qt's meta-type system, and Op is not declared as one here.
    const int std_ = int(Op::Standard), def = int(Op::WithDefault), cap = int(Op::Captioned);
    const ButtonSet yesNo{Button::Yes, Button::No};
    const ButtonSet cancelOnly{Button::Cancel};
    const ButtonSet okOnly{Button::OK};
    const ButtonSet yesNoCancel{Button::Yes, Button::No, Button::Cancel};
    const ButtonSet abortRetryIgnore{Button::Abort, Button::Retry, Button::Ignore};
    const QStringList none;
    // Three captions that replace Yes, No and Cancel in that order. They are passed only to
    // captioned rows and are checked against the shown button texts.
    const QStringList gost{"ГОСТ", "PKI", "Отмена"};

    // Rows share one set of columns. The result codes are compared as they are, and within this
    // table Yes gives 6, No 7, OK 1, Retry 4, and every Close action gives 2.
    QTest::newRow("yes/no default no: Enter")
        << def << yesNo << Button::No << none << QStringList{"Enter"} << "No" << 7;
    QTest::newRow("yes/no default no: close")
        << def << yesNo << Button::No << none << QStringList{"Close"} << "No" << 2;
    QTest::newRow("yes/no default no: Esc")
        << def << yesNo << Button::No << none << QStringList{"Esc"} << "No" << 7;
    // The requested default OK is not among the buttons. Enter then picks Yes, so the box falls
    // back to its first button as the default.
    QTest::newRow("yes/no default not shown keeps yes")
        << def << yesNo << Button::OK << none << QStringList{"Enter"} << "Yes" << 6;
    QTest::newRow("yes/no standard: Enter")
        << std_ << yesNo << Button::Yes << none << QStringList{"Enter"} << "Yes" << 6;
    // A standard box still marks Yes as default even though No is clicked; expectedDefault checks
    // the focus state, not the button that ended the box.
    QTest::newRow("yes/no standard: click no")
        << std_ << yesNo << Button::Yes << none << QStringList{"click:No"} << "Yes" << 7;
    // With no default-capable button the recorded default is the empty string, and both Esc and
    // Close return 2.
    QTest::newRow("cancel only: Esc")
        << std_ << cancelOnly << Button::Yes << none << QStringList{"Esc"} << "" << 2;
    QTest::newRow("cancel only: close")
        << std_ << cancelOnly << Button::Yes << none << QStringList{"Close"} << "" << 2;
    QTest::newRow("ok/cancel: Enter") << std_ << ButtonSet{Button::OK, Button::Cancel}
                                      << Button::Yes << none << QStringList{"Enter"} << "OK" << 1;
    QTest::newRow("ok/cancel: Esc") << std_ << ButtonSet{Button::OK, Button::Cancel} << Button::Yes
                                    << none << QStringList{"Esc"} << "OK" << 2;
    QTest::newRow("yes/no/cancel: Esc is cancel")
        << std_ << yesNoCancel << Button::Yes << none << QStringList{"Esc"} << "Yes" << 2;
    QTest::newRow("abort/retry/ignore: Enter is retry")
        << std_ << abortRetryIgnore << Button::Yes << none << QStringList{"Enter"} << "Retry" << 4;
    // Without a Cancel button Esc leaves the box open. The queued Close then ends it with 2, which
    // is why two actions are needed here.
    QTest::newRow("abort/retry/ignore: no cancel, Esc does nothing")
        << std_ << abortRetryIgnore << Button::Yes << none << QStringList{"Esc", "Close"} << "Retry"
        << 2;
    // Clicking Help must not dismiss the box, so the following Close is what returns 2.
    QTest::newRow("help does not end the box")
        << std_ << ButtonSet{Button::Help} << Button::Yes << none
        << QStringList{"click:Help", "Close"} << "" << 2;
    QTest::newRow("captioned ok: Enter")
        << cap << okOnly << Button::OK << QStringList{"Ok"} << QStringList{"Enter"} << "OK" << 1;
    // A captioned box with only OK maps Esc to OK (result 1), unlike the standard ok/cancel row,
    // where Esc gives 2.
    QTest::newRow("captioned ok: Esc falls back to ok")
        << cap << okOnly << Button::OK << QStringList{"Ok"} << QStringList{"Esc"} << "OK" << 1;
    QTest::newRow("captioned ok: close")
        << cap << okOnly << Button::OK << QStringList{"Ok"} << QStringList{"Close"} << "OK" << 2;
    QTest::newRow("captioned gost/pki: Enter on default no")
        << cap << yesNoCancel << Button::No << gost << QStringList{"Enter"} << "No" << 7;
    QTest::newRow("captioned gost/pki: click first")
        << cap << yesNoCancel << Button::No << gost << QStringList{"click:Yes"} << "No" << 6;
    QTest::newRow("captioned gost/pki: Esc")
        << cap << yesNoCancel << Button::No << gost << QStringList{"Esc"} << "No" << 2;
    // A default outside the set means no button is default (""), and Esc returns No's code 7
    // because there is no Cancel.
    QTest::newRow("captioned default not in set: none, Esc is no")
        << cap << yesNo << Button::Cancel << QStringList{"Да", "Нет"} << QStringList{"Esc"} << ""
        << 7;
}

void MessageBoxTest::boxDefaultAndCancel() {
    QFETCH(int, op);
    QFETCH(ButtonSet, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, actions);
    QFETCH(QString, expectedDefault);
    QFETCH(int, expected);

    QtDialogs dialogs;
    QStringList shown;
    // The callback reads each member's caption by its object name, in Members() order. The list is
    // compared with captions only for Captioned rows, since the other ops show stock captions.
    const auto seen = Drive(actions, [&](QWidget* d) {
        for (Button b : buttons.Members())
            shown << d->findChild<QPushButton*>(ButtonName(b))->text();
    });
    const std::string text = A("Продолжить?");
    // Sentinel that no valid code equals, so a case that skipped the call would fail the result
    // comparison.
    int result = -100;
    switch (Op(op)) {
        case Op::Standard:
            result = dialogs.ShowMessageBox(text, MessageKind::Warning, buttons);
            break;
        case Op::WithDefault:
            result = dialogs.ShowMessageBoxDef(text, MessageKind::Warning, buttons, defaultButton);
            break;
        case Op::Captioned: {
            // Captions reach ShowCaptionedBox as std::string values converted by AnsiFromQString.
            // The empty third argument leaves the title to the message kind.
            std::vector<std::string> ansi;
            for (const QString& c : captions)
                ansi.push_back(AnsiFromQString(c));
            result = dialogs.ShowCaptionedBox(text, MessageKind::Warning, "", buttons,
                                              defaultButton, ansi);
            break;
        }
    }
    // The dialog must have appeared and been closed by the queued actions; otherwise the call
    // would not have returned through them.
    QVERIFY(seen->appeared);
    QVERIFY(!seen->openAfterActions);
    QCOMPARE(seen->defaultButton, expectedDefault);
    QCOMPARE(result, expected);
    if (Op(op) == Op::Captioned)
        QCOMPARE(shown, captions);
}

void MessageBoxTest::boxTitles_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("icon");
    // An empty title selects the stock title for the kind. Custom falls back to the application
    // display name and is the only kind without an icon.
    QTest::newRow("warning") << MessageKind::Warning << ""
                             << "Предупреждение" << true;
    QTest::newRow("error") << MessageKind::Error << ""
                           << "Ошибка" << true;
    QTest::newRow("information") << MessageKind::Information << ""
                                 << "Информация" << true;
    QTest::newRow("confirmation") << MessageKind::Confirmation << ""
                                  << "Подтверждение" << true;
    QTest::newRow("custom: the program's title") << MessageKind::Custom << ""
                                                 << "CertDesk" << false;
    QTest::newRow("own title wins") << MessageKind::Error << "Выбор раздела"
                                    << "Выбор раздела" << true;
}

void MessageBoxTest::boxTitles() {
    QFETCH(MessageKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QFETCH(bool, icon);
    // Set before the dialog is built, so the Custom row can read it as the window title.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("CertDesk"));
    QtDialogs dialogs;

    bool hasIcon = false;
    // The icon is located by the object name "Image"; its presence is all that is checked.
    auto inspect = [&](QWidget* d) { hasIcon = d->findChild<QLabel*>("Image") != nullptr; };
    auto seen = Drive({"Enter"}, inspect);
    QCOMPARE(dialogs.ShowCaptionedBox(A("Текст"), kind, AnsiFromQString(title),
                                      ButtonSet{Button::OK}, Button::OK, {"Ok"}),
             1);
    QCOMPARE(seen->title, expected);
    QCOMPARE(hasIcon, icon);

    // ShowMessageBox has no title parameter, so only the rows without their own title are repeated
    // through it to confirm the same stock titles.
    if (title.isEmpty()) {
        seen = Drive({"Enter"});
        dialogs.ShowMessageBox(A("Текст"), kind, ButtonSet{Button::OK});
        QCOMPARE(seen->title, expected);
    }
}

void MessageBoxTest::standardCaptionsInBitOrder() {
    QtDialogs dialogs;
    // The set is listed Help-first, but the expected captions start with Yes. Members() order
    // therefore decides both the caption order and the layout, whatever the initializer order.
    const ButtonSet all{Button::Help,   Button::YesToAll, Button::NoToAll, Button::All,
                        Button::Ignore, Button::Retry,    Button::Abort,   Button::Cancel,
                        Button::OK,     Button::No,       Button::Yes};
    const QStringList expected{"&Да",           "&Нет",         "OK",          "Отмена",
                               "П&рервать",     "&Повторить",   "Про&должить", "&Все",
                               "Н&ет для всех", "Д&а для всех", "&Справка"};
    QStringList captions;
    QList<int> lefts;
    // Close is used because this set holds Cancel, so the call returns 2. Each button's x is
    // collected to check the left-to-right order.
    auto seen = Drive({"Close"}, [&](QWidget* d) {
        for (Button b : all.Members()) {
            auto* button = d->findChild<QPushButton*>(ButtonName(b));
            captions << button->text();
            lefts << button->x();
        }
    });
    QCOMPARE(dialogs.ShowMessageBox(A("Все кнопки"), MessageKind::Information, all), 2);
    QCOMPARE(captions, expected);
    // Strictly increasing left edges mean the buttons sit in one row, laid out in Members() order
    // without overlap.
    for (qsizetype i = 1; i < lefts.size(); ++i)
        QVERIFY(lefts[i - 1] < lefts[i]);
}

void MessageBoxTest::standardBoxLayout() {
    QtDialogs dialogs;
    // Expected metrics use the QMessageBox font, the same one the box measures with, so the
    // dialog-unit conversions match.
    const QFont font = QApplication::font("QMessageBox");
    const QFontMetrics fm(font);
    const DialogUnits du = DialogUnits::Of(font);
    // The sentence is repeated twelve times so the message has to wrap: wider than three quarters
    // of half the screen, capped at half, and taller than two lines.
    const QString longText = QString("Сертификат уже установлен на устройство. ").repeated(12);

    QRect icon, message, yes, no, client;
    auto seen = Drive({"Enter"}, [&](QWidget* d) {
        icon = d->findChild<QLabel*>("Image")->geometry();
        message = d->findChild<QLabel*>("Message")->geometry();
        yes = d->findChild<QPushButton*>("Yes")->geometry();
        no = d->findChild<QPushButton*>("No")->geometry();
        client = d->geometry();
        // Equal minimum and maximum sizes mean the box cannot be resized.
        QCOMPARE(d->minimumSize(), d->maximumSize());
    });
    QCOMPARE(dialogs.ShowMessageBox(AnsiFromQString(longText), MessageKind::Error,
                                    ButtonSet{Button::Yes, Button::No}),
             6);

    // Margins of 8 and spacing of 10 dialog units. Buttons are at least 50 units wide and 14 tall,
    // with 4 units between them.
    const int hm = du.Horizontal(8), vm = du.Vertical(8), hs = du.Horizontal(10);
    const int vs = du.Vertical(10);
    const int minWidth = du.Horizontal(50), height = du.Vertical(14), gap = du.Horizontal(4);
    // The icon is fixed at 32 by 32 pixels in the top-left margin, and the message starts one
    // spacing to its right.
    QCOMPARE(icon, QRect(hm, vm, 32, 32));
    QCOMPARE(message.topLeft(), QPoint(hm + 32 + hs, vm));
    const int half = Screen()->geometry().width() / 2;
    QVERIFY(message.width() <= half);
    QVERIFY(message.width() > half * 3 / 4);
    QVERIFY(message.height() > 2 * fm.height());
    // A button is as wide as the larger of the dialog-unit minimum and the widest stock caption
    // plus 8 pixels. "Нет" stands for the wider of the two captions here.
    const int width = std::max(minWidth, fm.horizontalAdvance("Нет") + 8);
    QCOMPARE(yes.size(), QSize(width, height));
    QCOMPARE(no.size(), QSize(width, height));
    QCOMPARE(no.x() - yes.right() - 1, gap);
    // The button row starts below the message, one margin plus one spacing down, and the client
    // height ends one margin below the buttons.
    QCOMPARE(yes.y(), message.height() + vm + vs);
    QCOMPARE(client.width(), message.right() + 1 + hm);
    QCOMPARE(client.height(), yes.bottom() + 1 + vm);
    // The row is centred. For example, a client 600 wide with buttons 75 wide and a 6 pixel gap
    // gives a row of 156, so Yes starts at (600 - 156) / 2 = 222.
    const int row = 2 * width + gap;
    QCOMPARE(yes.x(), (client.width() - row) / 2);
    const QRect screen = Screen()->geometry();
    // The box itself is centred on the screen in both directions.
    QCOMPARE(client.x(), (screen.width() - client.width()) / 2);
    QCOMPARE(client.y(), (screen.height() - client.height()) / 2);
}

void MessageBoxTest::longCaptionWidensEveryButton() {
    QtDialogs dialogs;
    const QString longCaption = "Установить сертификат в раздел PKI";
    const QFontMetrics fm(QApplication::font("QMessageBox"));
    QList<int> widths;
    // Esc ends the box with 2 because Cancel is present. The widths are captured while the dialog
    // is still open.
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        for (const char* name : {"Yes", "No", "Cancel"})
            widths << d->findChild<QPushButton*>(name)->width();
    });
    const int result =
        dialogs.ShowCaptionedBox(A("Куда?"), MessageKind::Confirmation, "",
                                 ButtonSet{Button::Yes, Button::No, Button::Cancel}, Button::Yes,
                                 {A("ГОСТ"), AnsiFromQString(longCaption), A("Отмена")});
    QCOMPARE(result, 2);
    // One long caption sets the width of every button to the widest caption's advance plus 16. For
    // example, an advance of 240 gives 256 for all three buttons.
    const int expected = fm.horizontalAdvance(longCaption) + 16;
    QCOMPARE(widths, (QList<int>{expected, expected, expected}));
}

void MessageBoxTest::askText_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("value");
    const QString pin = "5829301746";
    // The rows show that typed text replaces the initial value instead of being appended to it.
    // Esc, Close and Cancel leave the caller's string untouched and return false.
    QTest::newRow("Enter keeps the value") << pin << QStringList{"Enter"} << true << pin;
    QTest::newRow("typed over, Enter")
        << pin << QStringList{"type:1234", "Enter"} << true << "1234";
    QTest::newRow("typed, OK clicked") << pin << QStringList{"type:77", "click:OK"} << true << "77";
    QTest::newRow("typed, Esc") << pin << QStringList{"type:1234", "Esc"} << false << pin;
    QTest::newRow("typed, closed") << pin << QStringList{"type:1234", "Close"} << false << pin;
    QTest::newRow("cancel clicked") << pin << QStringList{"click:Cancel"} << false << pin;
    // A single backspace empties the field, and confirming then stores an empty string.
    QTest::newRow("emptied and confirmed") << pin << QStringList{"type:\b", "Enter"} << true << "";
    QTest::newRow("cyrillic survives") << "Пароль" << QStringList{"Enter"} << true << "Пароль";
    // Typing is capped at 255 characters. An initial value longer than that is still returned
    // whole when confirmed unchanged.
    QTest::newRow("typing stops at 255")
        << "" << QStringList{"type:" + QString(300, u'7'), "Enter"} << true << QString(255, u'7');
    QTest::newRow("a longer value is kept whole")
        << QString(300, u'x') << QStringList{"Enter"} << true << QString(300, u'x');
}

void MessageBoxTest::askText() {
    QFETCH(QString, initial);
    QFETCH(QStringList, actions);
    QFETCH(bool, confirmed);
    QFETCH(QString, value);
    QtDialogs dialogs;
    // The prompt edits this string in place and reads its starting value from it; it is converted
    // back with QStringFromAnsi for comparison.
    std::string text = AnsiFromQString(initial);
    auto seen = Drive(actions);
    QCOMPARE(dialogs.AskText(A("Укажите пин-код"), A("Ввод пин-кода"), text), confirmed);
    QVERIFY(!seen->openAfterActions);
    // The first AskText argument becomes the window title; the second is the field's label, as
    // askTextLayout checks.
    QCOMPARE(seen->title, QString("Укажите пин-код"));
    QCOMPARE(QStringFromAnsi(text), value);
}

void MessageBoxTest::askTextLayout() {
    QtDialogs dialogs;
    std::string value = A("5829301746");
    QSize size;
    QString labelText, accessible, shownText;
    bool buddy = false, clear = false;
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        size = d->size();
        // The prompt is expected to hold one line edit and one label, so the unnamed findChild
        // calls are unambiguous.
        auto* edit = d->findChild<QLineEdit*>();
        auto* label = d->findChild<QLabel*>();
        labelText = label->text();
        buddy = label->buddy() == edit;
        accessible = edit->accessibleName();
        // Normal echo mode shows the entered value in clear text; displayText confirms the initial
        // value is visible.
        clear = edit->echoMode() == QLineEdit::Normal;
        shownText = edit->displayText();
    });
    QVERIFY(!dialogs.AskText(A("Укажите пин-код"), A("Ввод пин-кода"), value));
    // Unlike the message box, the prompt is sized from the application's default font. It is a
    // fixed 180 by 63 dialog units.
    const DialogUnits du = DialogUnits::Of(QApplication::font());
    QCOMPARE(size, QSize(du.Horizontal(180), du.Vertical(63)));
    QCOMPARE(labelText, QString("Ввод пин-кода"));
    QVERIFY(buddy);
    QCOMPARE(accessible, QString("Ввод пин-кода"));
    QVERIFY(clear);
    QCOMPARE(shownText, QString("5829301746"));
    const QRect screen = Screen()->geometry();
    // Only horizontal centring is checked, using the geometry Drive recorded.
    QCOMPARE(seen->geometry.center().x(), screen.center().x());
}

QTEST_MAIN(MessageBoxTest)
#include "tst_message_boxes.moc"
