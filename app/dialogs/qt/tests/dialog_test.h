// What the dialog suites share: the next modal dialog driven as a person would (keys, clicks
// and typing, after which it must have closed), the Russian Qt texts, and a check that no
// dialog outlives its call.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "certdesk/codec.h"
#include "certdesk/dialogs.h"
#include "certdesk/message_form.h"
#include "certdesk/qt_russian.h"
#include "certdesk/tsradiogroup.h"

Q_DECLARE_METATYPE(certdesk::ButtonSet)
Q_DECLARE_METATYPE(certdesk::Button)
Q_DECLARE_METATYPE(certdesk::MessageKind)

namespace certdesk::dialog_test {

inline std::string A(const char* utf8) {
    return Ansi(utf8);
}

inline QScreen* Screen() {
    return QGuiApplication::primaryScreen();
}

// The base of a dialog suite: Qt's own texts (the file dialogs' buttons, say) in Russian, the
// mouse out of the way of each dialog, and no dialog left over from a call.
class DialogSuite : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(InstallRussianQtTranslation(*qApp), "Qt's Russian translation is not installed");
    }
    void init() { QCursor::setPos(Screen()->geometry().bottomRight()); }
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QDialog*>(w), qPrintable(w->objectName()));
    }
};

// What the test saw of the modal dialog before and after acting on it.
struct Seen {
    bool appeared = false;
    QString title;
    QString defaultButton;  // objectName of a message box's default button, empty when none
    QRect geometry;
    bool openAfterActions = false;
    bool otherModalAfterClick = false;  // a click opened another modal dialog over it
};

inline QWidget* KeyTarget(QWidget* dialog) {
    QWidget* focus = dialog->focusWidget();
    return focus ? focus : dialog;
}

// Item n of the dialog's list (its radio group, or its tree) clicked once, or twice.
inline void ClickItem(QWidget* dialog, int n, bool twice) {
    if (auto* group = dialog->findChild<TSRadioGroup*>()) {
        if (twice)
            QTest::mouseDClick(group->ButtonAt(n), Qt::LeftButton, {}, QPoint(8, 8));
        else
            group->ButtonAt(n)->click();
        return;
    }
    auto* tree = dialog->findChild<QTreeWidget*>();
    const QPoint at = tree->visualItemRect(tree->topLevelItem(n)).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    if (twice)
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// Runs the actions on the next modal dialog once it is open: "Enter", "Esc", "Close",
// "click:<button name>", "type:<text>", "select:<item>", "dclick:<item>" (items 0-based).
// inspect sees the dialog first. A dialog the actions leave open is closed, so that no test
// hangs in it.
inline std::shared_ptr<Seen> Drive(QStringList actions,
                                   std::function<void(QWidget*)> inspect = {}) {
    auto seen = std::make_shared<Seen>();
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            if (++*tries > 400) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->appeared = true;
        seen->title = dialog->windowTitle();
        seen->geometry = dialog->geometry();
        if (auto* form = qobject_cast<TMessageForm*>(dialog)) {
            if (const auto b = form->DefaultButton())
                seen->defaultButton = ButtonName(*b);
        }
        if (inspect)
            inspect(dialog);
        QPointer<QWidget> guard(dialog);
        for (const QString& action : actions) {
            if (!guard || !guard->isVisible())
                break;
            const QString arg = action.section(u':', 1);
            if (action == u"Enter") {
                QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
            } else if (action == u"Esc") {
                QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
            } else if (action == u"Close") {
                dialog->close();
            } else if (action.startsWith(u"click:")) {
                QTest::mouseClick(dialog->findChild<QAbstractButton*>(arg), Qt::LeftButton);
                if (guard && guard->isVisible() && QApplication::activeModalWidget() != dialog)
                    seen->otherModalAfterClick = true;
            } else if (action.startsWith(u"type:")) {
                QTest::keyClicks(KeyTarget(dialog), arg);
            } else if (action.startsWith(u"select:") || action.startsWith(u"dclick:")) {
                ClickItem(dialog, arg.toInt(), action.startsWith(u"dclick:"));
            }
            QCoreApplication::processEvents();
        }
        seen->openAfterActions = guard && guard->isVisible();
        if (seen->openAfterActions)
            qobject_cast<QDialog*>(guard.data())->done(-1);
    });
    timer->start(5);
    return seen;
}

}  // namespace certdesk::dialog_test
