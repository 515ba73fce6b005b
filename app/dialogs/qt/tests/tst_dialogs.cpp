/*
 * Drives every QtDialogs call through its real Qt dialog, acting as a user would with keys, clicks
 * and typing, and checks the returned values, texts and geometry. Drive arms a 5 ms timer before a
 * blocking call; the timer fires inside the dialog's own event loop, finds the active modal
 * widget, records what it shows, runs an optional inspect callback and then the scripted actions,
 * and ends any dialog still open. initTestCase installs Qt's Russian translation, init parks the
 * pointer in the screen's bottom-right corner before each test, and cleanup fails when any dialog
 * outlives its call.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "certdesk/codec.h"
#include "certdesk/dialog_units.h"
#include "certdesk/make_choice.h"
#include "certdesk/message_form.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_russian.h"
#include "certdesk/qt_text.h"

using namespace certdesk;

// Lets these types serve as QTest data columns and QFETCH values.
Q_DECLARE_METATYPE(certdesk::ButtonSet)
Q_DECLARE_METATYPE(certdesk::Button)
Q_DECLARE_METATYPE(certdesk::MessageKind)

namespace {

// What the test saw of the modal dialog before acting on it.
struct Seen {
    // Set once the timer finds a modal dialog; false means none opened while the timer was
    // polling.
    bool appeared = false;
    QString title;
    QString defaultButton;  // objectName of the default push button, empty when none
    // The dialog's geometry when first found, without its window frame.
    QRect geometry;
    // True when the scripted actions left the dialog visible and Drive had to end it.
    bool openAfterActions = false;
    // Kept in Seen so the callback lives as long as the timer's lambda, which holds its own copy
    // of seen.
    std::function<void(QWidget*)> inspect;
};

// Keys go to the focused child so its own handling applies, as with a real keyboard; a dialog with
// no focus widget gets them directly.
QWidget* KeyTarget(QWidget* dialog) {
    QWidget* focus = dialog->focusWidget();
    return focus ? focus : dialog;
}

// Runs the actions on the next modal dialog once it is open:
// "Enter", "Esc", "Close", "click:<name>", "type:<text>", "dclick:<item>", "select:<item>".
std::shared_ptr<Seen> Drive(QStringList actions, std::function<void(QWidget*)> inspect = {}) {
    // Shared with the caller, which reads it after the blocking call returns.
    auto seen = std::make_shared<Seen>();
    seen->inspect = std::move(inspect);
    // Parented to qApp, not to any dialog, since it must exist before the dialog appears.
    auto* timer = new QTimer(qApp);
    // Counts empty ticks: at 5 ms each, 400 give the dialog about two seconds to appear before the
    // timer gives up.
    auto tries = std::make_shared<int>(0);
    // Captures by value, so seen, tries, actions and timer stay valid however long the polling
    // lasts.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            // Gives up so that a call showing no dialog does not leave a timer running into later
            // tests.
            if (++*tries > 400) {
                timer->deleteLater();
                timer->stop();
            }
            return;
        }
        // Stops before acting: the actions spin the event loop, and another tick must not start a
        // second run on the same dialog.
        timer->stop();
        timer->deleteLater();
        seen->appeared = true;
        seen->title = dialog->windowTitle();
        seen->geometry = dialog->geometry();
        // Only message forms report a default button; other dialogs leave the field empty.
        if (auto* form = qobject_cast<TMessageForm*>(dialog)) {
            if (const auto b = form->DefaultButton())
                seen->defaultButton = ButtonName(*b);
        }
        // inspect runs before any action, so it sees the dialog as first shown and may act on it
        // itself.
        if (seen->inspect)
            seen->inspect(dialog);
        // An action can end the dialog; the guard notices its deletion as well as its hiding.
        QPointer<QWidget> guard(dialog);
        for (const QString& action : actions) {
            // Once the dialog is gone the remaining actions are skipped, so a script can follow an
            // action that may not end the box with Close as a fallback.
            if (!guard || !guard->isVisible())
                break;
            // The text after the first colon, empty for actions that have none.
            const QString arg = action.section(u':', 1);
            if (action == u"Enter")
                QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
            else if (action == u"Esc")
                QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
            else if (action == u"Close")
                dialog->close();
            else if (action.startsWith(u"click:"))
                QTest::mouseClick(dialog->findChild<QAbstractButton*>(arg), Qt::LeftButton);
            else if (action.startsWith(u"type:"))
                QTest::keyClicks(KeyTarget(dialog), arg);
            else if (action.startsWith(u"dclick:"))
                QTest::mouseDClick(dialog->findChild<TSRadioGroup*>()->ButtonAt(arg.toInt()),
                                   Qt::LeftButton, {}, QPoint(8, 8));
            else if (action.startsWith(u"select:"))
                dialog->findChild<TSRadioGroup*>()->ButtonAt(arg.toInt())->click();
            // Lets the key or click take effect before the next action or the check below.
            QCoreApplication::processEvents();
        }
        seen->openAfterActions = guard && guard->isVisible();
        // Never leave a test hanging in a dialog that the actions did not end.
        if (guard && guard->isVisible())
            qobject_cast<QDialog*>(guard.data())->done(-1);
    });
    // Starts before the caller enters the dialog's exec; the first tick runs inside that loop.
    timer->start(5);
    return seen;
}

// Test literals are UTF-8, while the dialogs take ANSI strings.
std::string A(const char* utf8) {
    return Ansi(utf8);
}

QScreen* Screen() {
    return QGuiApplication::primaryScreen();
}

}  // namespace

// Covers the message boxes, the text prompt, the choice list and the folder, open and save
// dialogs; each slot makes its own QtDialogs.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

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

    void choiceNeededHeight_data();
    void choiceNeededHeight();
    void makeChoiceResult_data();
    void makeChoiceResult();
    void makeChoicePlacement_data();
    void makeChoicePlacement();
    void makeChoiceDoubleClickDoesNotReachWindowBeneath();

    void selectFolder_data();
    void selectFolder();
    void openAndSaveFile();
};

void DialogsTest::initTestCase() {
    // The Save label check in openAndSaveFile depends on this translation.
    QVERIFY2(InstallRussianQtTranslation(*qApp), "Qt's Russian translation is not installed");
}

void DialogsTest::init() {
    // Parks the pointer in the bottom-right corner before each test, away from where the dialogs
    // open.
    QCursor::setPos(Screen()->geometry().bottomRight());
}

void DialogsTest::cleanup() {
    // Each call destroys its dialog before it returns.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QDialog*>(w), qPrintable(w->objectName()));
}

// Which QtDialogs entry point a row of boxDefaultAndCancel calls.
enum class Op { Standard, WithDefault, Captioned };

// Expected codes in these rows: 1 for OK, 2 for Cancel and for closing the window, 4 for Retry, 6
// for Yes, 7 for No. Esc answers Cancel when the set has it, No in a yes/no box and OK for a lone
// captioned OK, and does nothing with abort/retry/ignore. A default outside the set is ignored: a
// standard box keeps its own default, a captioned box then has none.
void DialogsTest::boxDefaultAndCancel_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<ButtonSet>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("expectedDefault");
    QTest::addColumn<int>("expected");

    // Stored as int because the op column is int; the test turns them back into Op.
    const int std_ = int(Op::Standard), def = int(Op::WithDefault), cap = int(Op::Captioned);
    const ButtonSet yesNo{Button::Yes, Button::No};
    const ButtonSet cancelOnly{Button::Cancel};
    const ButtonSet okOnly{Button::OK};
    const ButtonSet yesNoCancel{Button::Yes, Button::No, Button::Cancel};
    const ButtonSet abortRetryIgnore{Button::Abort, Button::Retry, Button::Ignore};
    const QStringList none;
    // Captions for Yes, No and Cancel, in that order.
    const QStringList gost{"ГОСТ", "PKI", "Отмена"};

    QTest::newRow("yes/no default no: Enter")
        << def << yesNo << Button::No << none << QStringList{"Enter"} << "No" << 7;
    QTest::newRow("yes/no default no: close")
        << def << yesNo << Button::No << none << QStringList{"Close"} << "No" << 2;
    QTest::newRow("yes/no default no: Esc")
        << def << yesNo << Button::No << none << QStringList{"Esc"} << "No" << 7;
    QTest::newRow("yes/no default not shown keeps yes")
        << def << yesNo << Button::OK << none << QStringList{"Enter"} << "Yes" << 6;
    QTest::newRow("yes/no standard: Enter")
        << std_ << yesNo << Button::Yes << none << QStringList{"Enter"} << "Yes" << 6;
    QTest::newRow("yes/no standard: click no")
        << std_ << yesNo << Button::Yes << none << QStringList{"click:No"} << "Yes" << 7;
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
    QTest::newRow("abort/retry/ignore: no cancel, Esc does nothing")
        << std_ << abortRetryIgnore << Button::Yes << none << QStringList{"Esc", "Close"} << "Retry"
        << 2;
    // Help is not a result: the click leaves the box open, and Close then ends it with 2.
    QTest::newRow("help does not end the box")
        << std_ << ButtonSet{Button::Help} << Button::Yes << none
        << QStringList{"click:Help", "Close"} << "" << 2;
    QTest::newRow("captioned ok: Enter")
        << cap << okOnly << Button::OK << QStringList{"Ok"} << QStringList{"Enter"} << "OK" << 1;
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
    QTest::newRow("captioned default not in set: none, Esc is no")
        << cap << yesNo << Button::Cancel << QStringList{"Да", "Нет"} << QStringList{"Esc"} << ""
        << 7;
}

void DialogsTest::boxDefaultAndCancel() {
    QFETCH(int, op);
    QFETCH(ButtonSet, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, actions);
    QFETCH(QString, expectedDefault);
    QFETCH(int, expected);

    QtDialogs dialogs;
    QStringList shown;
    // Collects each shown button's caption in Members order, found by the button's object name.
    const auto seen = Drive(actions, [&](QWidget* d) {
        for (Button b : buttons.Members())
            shown << d->findChild<QPushButton*>(ButtonName(b))->text();
    });
    const std::string text = A("Продолжить?");
    // A value no entry point returns, so a missed case cannot pass.
    int result = -100;
    switch (Op(op)) {
        case Op::Standard:
            result = dialogs.ShowMessageBox(text, MessageKind::Warning, buttons);
            break;
        case Op::WithDefault:
            result = dialogs.ShowMessageBoxDef(text, MessageKind::Warning, buttons, defaultButton);
            break;
        case Op::Captioned: {
            std::vector<std::string> ansi;
            for (const QString& c : captions)
                ansi.push_back(AnsiFromQString(c));
            result = dialogs.ShowCaptionedBox(text, MessageKind::Warning, "", buttons,
                                              defaultButton, ansi);
            break;
        }
    }
    QVERIFY(seen->appeared);
    QVERIFY(!seen->openAfterActions);
    QCOMPARE(seen->defaultButton, expectedDefault);
    QCOMPARE(result, expected);
    // Captions are given in set order and must appear unchanged on the matching buttons.
    if (Op(op) == Op::Captioned)
        QCOMPARE(shown, captions);
}

// An empty title means the kind's own title; Custom takes the application display name and shows
// no icon.
void DialogsTest::boxTitles_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("icon");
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

void DialogsTest::boxTitles() {
    QFETCH(MessageKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QFETCH(bool, icon);
    // Gives the Custom row a known title to compare.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("CertDesk"));
    QtDialogs dialogs;

    bool hasIcon = false;
    // The icon is the child label named Image.
    auto inspect = [&](QWidget* d) { hasIcon = d->findChild<QLabel*>("Image") != nullptr; };
    auto seen = Drive({"Enter"}, inspect);
    QCOMPARE(dialogs.ShowCaptionedBox(A("Текст"), kind, AnsiFromQString(title),
                                      ButtonSet{Button::OK}, Button::OK, {"Ok"}),
             1);
    QCOMPARE(seen->title, expected);
    QCOMPARE(hasIcon, icon);

    // The standard box takes no title argument, so it is checked only in rows that rely on the
    // kind's title.
    if (title.isEmpty()) {
        seen = Drive({"Enter"});
        dialogs.ShowMessageBox(A("Текст"), kind, ButtonSet{Button::OK});
        QCOMPARE(seen->title, expected);
    }
}

// The set is written in reverse to show that order comes from the set itself: Members yields Yes
// first and Help last, and the buttons stand left to right in that same order.
void DialogsTest::standardCaptionsInBitOrder() {
    QtDialogs dialogs;
    const ButtonSet all{Button::Help,   Button::YesToAll, Button::NoToAll, Button::All,
                        Button::Ignore, Button::Retry,    Button::Abort,   Button::Cancel,
                        Button::OK,     Button::No,       Button::Yes};
    const QStringList expected{"&Да",           "&Нет",         "OK",          "Отмена",
                               "П&рервать",     "&Повторить",   "Про&должить", "&Все",
                               "Н&ет для всех", "Д&а для всех", "&Справка"};
    QStringList captions;
    QList<int> lefts;
    // Closing the window returns 2 even with every button present.
    auto seen = Drive({"Close"}, [&](QWidget* d) {
        for (Button b : all.Members()) {
            auto* button = d->findChild<QPushButton*>(ButtonName(b));
            captions << button->text();
            lefts << button->x();
        }
    });
    QCOMPARE(dialogs.ShowMessageBox(A("Все кнопки"), MessageKind::Information, all), 2);
    QCOMPARE(captions, expected);
    // Each button starts to the right of the one before it.
    for (qsizetype i = 1; i < lefts.size(); ++i)
        QVERIFY(lefts[i - 1] < lefts[i]);
}

// Checks the message box geometry against the font's measures: icon, wrapped text, equal buttons,
// a centred button row and a fixed, screen-centred window.
void DialogsTest::standardBoxLayout() {
    QtDialogs dialogs;
    const QFont font = QApplication::font("QMessageBox");
    const QFontMetrics fm(font);
    const DialogUnits du = DialogUnits::Of(font);
    // Twelve repeats force the text to wrap over several lines.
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

    const int hm = du.Horizontal(8), vm = du.Vertical(8), hs = du.Horizontal(10);
    const int vs = du.Vertical(10);
    const int minWidth = du.Horizontal(50), height = du.Vertical(14), gap = du.Horizontal(4);
    // A 32 by 32 icon at the top-left margin.
    QCOMPARE(icon, QRect(hm, vm, 32, 32));
    // The text starts at the top margin, right of the icon by the horizontal spacing.
    QCOMPARE(message.topLeft(), QPoint(hm + 32 + hs, vm));
    const int half = Screen()->geometry().width() / 2;
    // The text wraps at half the screen width but uses most of it: more than three quarters of
    // that half.
    QVERIFY(message.width() <= half);
    QVERIFY(message.width() > half * 3 / 4);
    QVERIFY(message.height() > 2 * fm.height());
    // The rows expect both buttons to take the larger of the minimum width and the width of "Нет"
    // plus 8.
    const int width = std::max(minWidth, fm.horizontalAdvance("Нет") + 8);
    QCOMPARE(yes.size(), QSize(width, height));
    QCOMPARE(no.size(), QSize(width, height));
    // Buttons are exactly the gap apart; right() is inclusive, hence the minus one.
    QCOMPARE(no.x() - yes.right() - 1, gap);
    // The button row starts one spacing below the text, which itself starts one margin down.
    QCOMPARE(yes.y(), message.height() + vm + vs);
    // The window ends one margin right of the text and one margin below the buttons.
    QCOMPARE(client.width(), message.right() + 1 + hm);
    QCOMPARE(client.height(), yes.bottom() + 1 + vm);
    const int row = 2 * width + gap;
    // The row of two buttons and the gap between them is centred, rounding down.
    QCOMPARE(yes.x(), (client.width() - row) / 2);
    const QRect screen = Screen()->geometry();
    // The box is centred on the screen in both directions.
    QCOMPARE(client.x(), (screen.width() - client.width()) / 2);
    QCOMPARE(client.y(), (screen.height() - client.height()) / 2);
}

// A caption too long for the usual width widens all three buttons alike, to that caption's width
// plus 16.
void DialogsTest::longCaptionWidensEveryButton() {
    QtDialogs dialogs;
    const QString longCaption = "Установить сертификат в раздел PKI";
    const QFontMetrics fm(QApplication::font("QMessageBox"));
    QList<int> widths;
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        for (const char* name : {"Yes", "No", "Cancel"})
            widths << d->findChild<QPushButton*>(name)->width();
    });
    const int result =
        dialogs.ShowCaptionedBox(A("Куда?"), MessageKind::Confirmation, "",
                                 ButtonSet{Button::Yes, Button::No, Button::Cancel}, Button::Yes,
                                 {A("ГОСТ"), AnsiFromQString(longCaption), A("Отмена")});
    // Esc with Cancel in the set gives 2.
    QCOMPARE(result, 2);
    const int expected = fm.horizontalAdvance(longCaption) + 16;
    QCOMPARE(widths, (QList<int>{expected, expected, expected}));
}

// The rows expect typing to replace the initial value rather than add to it; type:\b sends a
// Backspace that empties the field. Typing stops at 255 characters, yet a longer initial value
// confirmed untouched comes back whole. Every cancel path leaves the caller's string as given.
void DialogsTest::askText_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("value");
    const QString pin = "5829301746";
    QTest::newRow("Enter keeps the value") << pin << QStringList{"Enter"} << true << pin;
    QTest::newRow("typed over, Enter")
        << pin << QStringList{"type:1234", "Enter"} << true << "1234";
    QTest::newRow("typed, OK clicked") << pin << QStringList{"type:77", "click:OK"} << true << "77";
    QTest::newRow("typed, Esc") << pin << QStringList{"type:1234", "Esc"} << false << pin;
    QTest::newRow("typed, closed") << pin << QStringList{"type:1234", "Close"} << false << pin;
    QTest::newRow("cancel clicked") << pin << QStringList{"click:Cancel"} << false << pin;
    QTest::newRow("emptied and confirmed") << pin << QStringList{"type:\b", "Enter"} << true << "";
    QTest::newRow("cyrillic survives") << "Пароль" << QStringList{"Enter"} << true << "Пароль";
    QTest::newRow("typing stops at 255")
        << "" << QStringList{"type:" + QString(300, u'7'), "Enter"} << true << QString(255, u'7');
    QTest::newRow("a longer value is kept whole")
        << QString(300, u'x') << QStringList{"Enter"} << true << QString(300, u'x');
}

void DialogsTest::askText() {
    QFETCH(QString, initial);
    QFETCH(QStringList, actions);
    QFETCH(bool, confirmed);
    QFETCH(QString, value);
    QtDialogs dialogs;
    // AskText both reads and writes this string.
    std::string text = AnsiFromQString(initial);
    auto seen = Drive(actions);
    QCOMPARE(dialogs.AskText(A("Укажите пин-код"), A("Ввод пин-кода"), text), confirmed);
    QVERIFY(!seen->openAfterActions);
    QCOMPARE(seen->title, QString("Укажите пин-код"));
    QCOMPARE(QStringFromAnsi(text), value);
}

// Checks the prompt's fixed size, its label tied to the edit, the edit's accessible name,
// clear-text echo of the initial value and horizontal centring; Esc ends it, so AskText returns
// false.
void DialogsTest::askTextLayout() {
    QtDialogs dialogs;
    std::string value = A("5829301746");
    QSize size;
    QString labelText, accessible, shownText;
    bool buddy = false, clear = false;
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        size = d->size();
        auto* edit = d->findChild<QLineEdit*>();
        auto* label = d->findChild<QLabel*>();
        labelText = label->text();
        buddy = label->buddy() == edit;
        accessible = edit->accessibleName();
        clear = edit->echoMode() == QLineEdit::Normal;
        shownText = edit->displayText();
    });
    QVERIFY(!dialogs.AskText(A("Укажите пин-код"), A("Ввод пин-кода"), value));
    const DialogUnits du = DialogUnits::Of(QApplication::font());
    QCOMPARE(size, QSize(du.Horizontal(180), du.Vertical(63)));
    QCOMPARE(labelText, QString("Ввод пин-кода"));
    QVERIFY(buddy);
    QCOMPARE(accessible, QString("Ввод пин-кода"));
    QVERIFY(clear);
    QCOMPARE(shownText, QString("5829301746"));
    const QRect screen = Screen()->geometry();
    // Only the horizontal centre is checked.
    QCOMPARE(seen->geometry.center().x(), screen.center().x());
}

// Expected heights follow the rule these rows encode: items × line height × 1.2, rounded to
// nearest, plus 26, plus label height + 2 with a label, with 105 as the floor. Ten items of 16
// give 160 × 1.2 = 192; 7 × 13 × 1.2 = 109.2 rounds down, 9 × 11 × 1.2 = 118.8 rounds up; 4 × 15 ×
// 1.2 = 72, and a 20-pixel label adds 22.
void DialogsTest::choiceNeededHeight_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("lineHeight");
    QTest::addColumn<int>("labelHeight");
    QTest::addColumn<int>("expected");
    QTest::newRow("no items: designed") << 0 << 16 << 0 << 105;
    QTest::newRow("few items: designed") << 3 << 15 << 0 << 105;
    QTest::newRow("exact") << 10 << 16 << 0 << 192 + 26;
    QTest::newRow("rounds down .2") << 7 << 13 << 0 << 109 + 26;
    QTest::newRow("rounds up .8") << 9 << 11 << 0 << 119 + 26;
    QTest::newRow("label adds its height + 2") << 4 << 15 << 20 << 72 + 26 + 22;
    QTest::newRow("label, still designed") << 3 << 15 << 20 << 105;
}

// Calls the static sizing function with no dialog on screen.
void DialogsTest::choiceNeededHeight() {
    QFETCH(int, items);
    QFETCH(int, lineHeight);
    QFETCH(int, labelHeight);
    QFETCH(int, expected);
    QCOMPARE(TfmMakeChoice::NeededHeight(items, lineHeight, labelHeight), expected);
}

// Default and result are 1-based with 0 meaning none, but select: and dclick: count items from 0,
// so select:2 returns 3. A default of 9 with three items preselects the last, and Esc, Отмена or
// closing always return 0.
void DialogsTest::makeChoiceResult_data() {
    QTest::addColumn<int>("defaultIndex");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("expected");
    QTest::newRow("default 0, Enter: nothing chosen") << 0 << QStringList{"Enter"} << 0;
    QTest::newRow("default 0, Ok: nothing chosen") << 0 << QStringList{"click:btnOK"} << 0;
    QTest::newRow("default 1, Enter") << 1 << QStringList{"Enter"} << 1;
    QTest::newRow("default 2, Ok") << 2 << QStringList{"click:btnOK"} << 2;
    QTest::newRow("picked 3, Enter") << 1 << QStringList{"select:2", "Enter"} << 3;
    QTest::newRow("double click on 3") << 1 << QStringList{"dclick:2"} << 3;
    QTest::newRow("default 2, Esc") << 2 << QStringList{"Esc"} << 0;
    QTest::newRow("default 2, Отмена") << 2 << QStringList{"click:btnCancel"} << 0;
    QTest::newRow("default 2, closed") << 2 << QStringList{"Close"} << 0;
    QTest::newRow("default past the end selects the last") << 9 << QStringList{"Enter"} << 3;
}

void DialogsTest::makeChoiceResult() {
    QFETCH(int, defaultIndex);
    QFETCH(QStringList, actions);
    QFETCH(int, expected);
    QtDialogs dialogs;
    // Armed first, because MakeChoice blocks until the dialog ends.
    auto seen = Drive(actions);
    const int result = dialogs.MakeChoice(std::nullopt, {A("Первый"), A("Второй"), A("Третий")}, "",
                                          defaultIndex, "");
    QVERIFY(seen->appeared);
    QVERIFY(!seen->openAfterActions);
    QCOMPARE(result, expected);
    // With an empty caption the form keeps its own title.
    QCOMPARE(seen->title, QString("Ваш выбор:"));
}

// place selects the expected geometry: designed opens at 302, 222 with the computed height; top
// starts at y 0 with the screen height minus 30 once the list would run off the bottom; anchored
// opens one pixel under the anchor; right shifts left to end at the screen's right edge.
void DialogsTest::makeChoicePlacement_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("anchored");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<QString>("addText");
    QTest::addColumn<QString>("place");  // designed, anchored, top, right
    QTest::newRow("three items: designed place and size") << 3 << false << QPoint() << ""
                                                          << "designed";
    QTest::newRow("twenty items: to the top, screen height - 30") << 20 << false << QPoint() << ""
                                                                  << "top";
    QTest::newRow("anchored under the control") << 3 << true << QPoint(50, 60) << ""
                                                << "anchored";
    QTest::newRow("anchored too far right") << 3 << true << QPoint(700, 60) << ""
                                            << "right";
    QTest::newRow("additional text makes room")
        << 6 << false << QPoint() << "Сертификаты на устройстве"
        << "designed";
}

void DialogsTest::makeChoicePlacement() {
    QFETCH(int, items);
    QFETCH(bool, anchored);
    QFETCH(QPoint, anchor);
    QFETCH(QString, addText);
    QFETCH(QString, place);
    QtDialogs dialogs;
    std::vector<std::string> entries;
    for (int i = 0; i < items; ++i)
        entries.push_back(A("Сертификат ") + std::to_string(i + 1));
    int labelHeight = 0;
    QString shownText;
    bool labelVisible = false;
    // The label is read before Esc ends the dialog, as the form is gone once the call returns.
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        auto* label = d->findChild<QLabel*>("lAddText");
        labelVisible = label->isVisible();
        labelHeight = label->height();
        shownText = label->text();
    });
    std::optional<ScreenPoint> at;
    if (anchored)
        at = ScreenPoint{anchor.x(), anchor.y()};
    // Esc ends every row without a choice, hence 0.
    QCOMPARE(dialogs.MakeChoice(at, entries, A("Укажите сертификат"), 1, AnsiFromQString(addText)),
             0);
    QCOMPARE(seen->title, QString("Укажите сертификат"));
    QCOMPARE(labelVisible, !addText.isEmpty());
    if (!addText.isEmpty())
        QCOMPARE(shownText, addText);

    const QRect screen = Screen()->geometry();
    const int lineHeight = QFontMetrics(QGuiApplication::font()).height();
    // The expected height uses the application font's line height and the label's measured height
    // when it shows.
    const int needed =
        TfmMakeChoice::NeededHeight(items, lineHeight, labelVisible ? labelHeight : 0);
    const QRect g = seen->geometry;
    QCOMPARE(g.width(), TfmMakeChoice::kDesignedWidth);
    if (place == u"designed") {
        QCOMPARE(g.topLeft(), QPoint(302, 222));
        QCOMPARE(g.height(), needed);
        // The extra text row must take the dialog past its designed height.
        if (!addText.isEmpty())
            QVERIFY(needed > TfmMakeChoice::kDesignedHeight);
    } else if (place == u"top") {
        // Refuses to pass on a screen tall enough for twenty items to fit at the designed place.
        QVERIFY2(222 + needed > screen.height(), "the screen is not small enough for this test");
        QCOMPARE(g.topLeft(), QPoint(302, 0));
        QCOMPARE(g.height(), screen.height() - 30);
    } else if (place == u"anchored") {
        QCOMPARE(g.topLeft(), anchor + QPoint(0, 1));
        QCOMPARE(g.height(), needed);
    } else {
        // Anchored at x 700 the dialog is expected to end at the screen's right edge, one pixel
        // below the anchor.
        QCOMPARE(g.topLeft(), QPoint(screen.width() - g.width(), anchor.y() + 1));
    }
}

// The second press of a double click closes the list; its later release must not reach the window
// beneath, while the next full click must.
void DialogsTest::makeChoiceDoubleClickDoesNotReachWindowBeneath() {
    // A window under the list that counts the mouse releases it is given.
    class Beneath : public QWidget {
      public:
        int releases = 0;

      protected:
        void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    } beneath;
    beneath.setGeometry(Screen()->geometry());
    beneath.show();
    QVERIFY(QTest::qWaitForWindowExposed(&beneath));

    // QTest moves its clock by half a second after every release.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    // Two seconds covers the half second QTest adds after the first release, so the second press
    // counts as a double click; the scope guard restores the old interval.
    hints->setMouseDoubleClickInterval(2000);
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });

    QtDialogs dialogs;
    // The list is expected to open as a child of beneath.
    dialogs.SetOwner(&beneath);
    QPoint pressedAt;
    auto seen = Drive({}, [&](QWidget* d) {
        QCOMPARE(d->parentWidget(), &beneath);
        QWidget* item = d->findChild<TSRadioGroup*>()->ButtonAt(1);
        QWindow* window = d->windowHandle();
        // A point inside the second item, mapped into the dialog, whose window receives the
        // events.
        pressedAt = item->mapTo(d, QPoint(8, item->height() / 2));
        // The first click, then the press of the second: the double click.
        QTest::mousePress(window, Qt::LeftButton, {}, pressedAt);
        QTest::mouseRelease(window, Qt::LeftButton, {}, pressedAt);
        QTest::mousePress(window, Qt::LeftButton, {}, pressedAt);
        QCoreApplication::processEvents();
    });
    // The double click accepts the second item, returned as 2.
    QCOMPARE(dialogs.MakeChoice(std::nullopt, {A("Первый"), A("Второй")}, "", 0, ""), 2);
    QVERIFY(!seen->openAfterActions);

    // The release of the double click arrives after the list has gone.
    QVERIFY(QGuiApplication::mouseButtons() & Qt::LeftButton);
    // beneath spans the screen, so the dialog's position plus the in-dialog point gives the same
    // spot in beneath.
    const QPoint at = seen->geometry.topLeft() + pressedAt;
    // Arrives while the swallower is installed and is dropped.
    QTest::mouseRelease(&beneath, Qt::LeftButton, {}, at);
    QCOMPARE(beneath.releases, 0);
    // The next click is the user's own again.
    QTest::mouseClick(&beneath, Qt::LeftButton, {}, at);
    // The press ended the swallowing and passed through, so only this release is counted.
    QCOMPARE(beneath.releases, 1);
}

// An existing folder kept on cancel, a missing one emptied on cancel, and in both cases the folder
// selected in the dialog returned on acceptance.
void DialogsTest::selectFolder_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("expected");
    QTest::newRow("existing, chosen") << true << true << true;
    QTest::newRow("existing, cancelled keeps it") << true << false << false;
    QTest::newRow("missing, cancelled is emptied") << false << false << false;
    QTest::newRow("missing, chosen") << false << true << true;
}

void DialogsTest::selectFolder() {
    QFETCH(bool, exists);
    QFETCH(bool, accept);
    QFETCH(bool, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString existing = temp.filePath("Выпущенные");
    QVERIFY(QDir().mkpath(existing));
    const QString given = exists ? existing : temp.filePath("нет такого");

    QtDialogs dialogs;
    QString openedIn;
    bool directoriesOnly = false;
    auto seen = Drive({}, [&](QWidget* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        openedIn = fd->directory().absolutePath();
        directoriesOnly = fd->fileMode() == QFileDialog::Directory;
        // A missing start folder is replaced in the dialog by the existing one, so acceptance
        // returns it.
        if (!exists)
            fd->setDirectory(existing);
        // QFileDialog keeps accept protected, so it is reached through QDialog; the virtual call
        // still runs the file dialog's accept, which takes the selection.
        if (accept)
            static_cast<QDialog*>(fd)->accept();
        else
            fd->reject();
    });
    // Passed in as the start folder and overwritten with the result.
    std::filesystem::path directory = PathFromQString(given);
    QCOMPARE(dialogs.SelectFolder(A("Укажите каталог с выпущенными сертификатами"), {}, directory),
             expected);
    QCOMPARE(seen->title, QString("Укажите каталог с выпущенными сертификатами"));
    QVERIFY(directoriesOnly);
    if (exists)
        QCOMPARE(openedIn, existing);
    if (accept)
        QCOMPARE(QStringFromPath(directory), existing);
    else
        QCOMPARE(QStringFromPath(directory), exists ? existing : QString());
}

// Opens through a pipe filter and a name outside ANSI, cancels an open dialog, then saves under a
// default name.
void DialogsTest::openAndSaveFile() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // A letter Windows-1251 lacks: the chosen path comes back exactly.
    const QString cert = temp.filePath("ә-user.cer");
    QFile file(cert);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QtDialogs dialogs;

    QStringList filters;
    auto seen = Drive({}, [&](QWidget* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        filters = fd->nameFilters();
        QVERIFY(fd->testOption(QFileDialog::DontUseNativeDialog));
        fd->setDirectory(temp.path());
        fd->selectFile("ә-user.cer");
        static_cast<QDialog*>(fd)->accept();
    });
    // Title, pipe-form filter and an empty default name.
    auto opened = dialogs.OpenFile({A("Укажите файл с сертификатом"), A("Сертификаты|*.cer"), ""});
    QCOMPARE(seen->title, QString("Укажите файл с сертификатом"));
    QCOMPARE(filters, QStringList{"Сертификаты (*.cer)"});
    QVERIFY(opened);
    QCOMPARE(QStringFromPath(*opened), cert);

    // A cancelled open dialog returns no path.
    seen = Drive({}, [](QWidget* d) { qobject_cast<QFileDialog*>(d)->reject(); });
    QVERIFY(!dialogs.OpenFile({A("Укажите файл"), "", ""}));

    QString offeredName, acceptLabel;
    seen = Drive({}, [&](QWidget* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        acceptLabel = fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text();
        fd->setDirectory(temp.path());
        // The default name stays in the name field after the folder changes.
        offeredName = fd->findChild<QLineEdit*>("fileNameEdit")->text();
        static_cast<QDialog*>(fd)->accept();
    });
    auto saved = dialogs.SaveFile(
        {A("Укажите имя файла для сохранения запроса"), "", "7701234567_20261210_103000.req"});
    QCOMPARE(offeredName, QString("7701234567_20261210_103000.req"));
    // The label comes from the Russian translation installed in initTestCase.
    QCOMPARE(acceptLabel, QString("&Сохранить"));
    QVERIFY(saved);
    // The saved path joins the folder set in the dialog with the default name, though no such file
    // exists yet.
    QCOMPARE(QStringFromPath(*saved), temp.filePath("7701234567_20261210_103000.req"));
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
