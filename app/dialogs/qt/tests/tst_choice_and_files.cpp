// The choice list, the folder browser and the open and save dialogs, driven as a person would.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include "certdesk/make_choice.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_text.h"
#include "dialog_test.h"

using namespace certdesk;
using namespace certdesk::dialog_test;

// Runs on DialogSuite, which installs Qt's Russian texts, parks the pointer before each test and
// fails any test that leaves a dialog behind.
class ChoiceAndFilesTest : public DialogSuite {
    Q_OBJECT
  private slots:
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

// The rows expect 1.2 × items × line height, rounded to nearest, plus 26, plus the label height
// and 2 when a label shows, never under the designed 105. Seven items of 13: 109.2 rounds to 109;
// nine of 11: 118.8 rounds to 119; four of 15 with a 20-pixel label: 72 + 26 + 22 = 120; three of
// 15 reach only 80 without a label and 102 with one, so both stay at 105.
void ChoiceAndFilesTest::choiceNeededHeight_data() {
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

// Exercises the static sizing function alone, with no dialog on screen.
void ChoiceAndFilesTest::choiceNeededHeight() {
    QFETCH(int, items);
    QFETCH(int, lineHeight);
    QFETCH(int, labelHeight);
    QFETCH(int, expected);
    QCOMPARE(TfmMakeChoice::NeededHeight(items, lineHeight, labelHeight), expected);
}

// defaultIndex and the result are both 1-based with 0 for none, while select: and dclick: name
// 0-based items, so select:2 returns 3. A default past the end preselects the last item, and every
// exit other than OK, Enter or a double click returns 0.
void ChoiceAndFilesTest::makeChoiceResult_data() {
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

void ChoiceAndFilesTest::makeChoiceResult() {
    QFETCH(int, defaultIndex);
    QFETCH(QStringList, actions);
    QFETCH(int, expected);
    QtDialogs dialogs;
    // Armed before the blocking call, because its timer fires inside the dialog's own event loop.
    auto seen = Drive(actions);
    const int result = dialogs.MakeChoice(std::nullopt, {A("Первый"), A("Второй"), A("Третий")}, "",
                                          defaultIndex, "");
    QVERIFY(seen->appeared);
    QVERIFY(!seen->openAfterActions);
    QCOMPARE(result, expected);
    // An empty caption leaves the form's own title in place.
    QCOMPARE(seen->title, QString("Ваш выбор:"));
}

// place picks the expected geometry: designed is top-left 302, 222 at the computed height; top
// moves a list too tall for the screen to y 0 with the screen height minus 30; anchored sits one
// pixel under the anchor; right keeps that vertical offset but ends the dialog at the screen's
// right edge.
void ChoiceAndFilesTest::makeChoicePlacement_data() {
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

void ChoiceAndFilesTest::makeChoicePlacement() {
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
    // The label is read while the dialog is open, since it is destroyed with the form before the
    // call returns; Esc then ends each run.
    auto seen = Drive({"Esc"}, [&](QWidget* d) {
        auto* label = d->findChild<QLabel*>("lAddText");
        labelVisible = label->isVisible();
        labelHeight = label->height();
        shownText = label->text();
    });
    std::optional<ScreenPoint> at;
    if (anchored)
        at = ScreenPoint{anchor.x(), anchor.y()};
    // Esc means no choice, so every row returns 0.
    QCOMPARE(dialogs.MakeChoice(at, entries, A("Укажите сертификат"), 1, AnsiFromQString(addText)),
             0);
    QCOMPARE(seen->title, QString("Укажите сертификат"));
    QCOMPARE(labelVisible, !addText.isEmpty());
    if (!addText.isEmpty())
        QCOMPARE(shownText, addText);

    const QRect screen = Screen()->geometry();
    const int lineHeight = QFontMetrics(QGuiApplication::font()).height();
    // Recomputes the expected height from the application font's line height and, when the label
    // shows, its real height.
    const int needed =
        TfmMakeChoice::NeededHeight(items, lineHeight, labelVisible ? labelHeight : 0);
    const QRect g = seen->geometry;
    QCOMPARE(g.width(), TfmMakeChoice::kDesignedWidth);
    if (place == u"designed") {
        QCOMPARE(g.topLeft(), QPoint(302, 222));
        QCOMPARE(g.height(), needed);
        if (!addText.isEmpty())
            QVERIFY(needed > TfmMakeChoice::kDesignedHeight);
    } else if (place == u"top") {
        // Fails rather than passes if the screen is tall enough for the list to fit where it was
        // designed to open.
        QVERIFY2(222 + needed > screen.height(), "the screen is not small enough for this test");
        QCOMPARE(g.topLeft(), QPoint(302, 0));
        QCOMPARE(g.height(), screen.height() - 30);
    } else if (place == u"anchored") {
        QCOMPARE(g.topLeft(), anchor + QPoint(0, 1));
        QCOMPARE(g.height(), needed);
    } else {
        // Anchored at x 700, the dialog is expected to end at the screen's right edge, still one
        // pixel below the anchor.
        QCOMPARE(g.topLeft(), QPoint(screen.width() - g.width(), anchor.y() + 1));
    }
}

// Checks that the unreleased second press of a double click that closed the list leaves no release
// on the window beneath, and that the user's following click still gets through.
void ChoiceAndFilesTest::makeChoiceDoubleClickDoesNotReachWindowBeneath() {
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
    // Two seconds outlasts the half second QTest adds after the first release, so the second press
    // still makes a double click; the guard restores the old interval.
    hints->setMouseDoubleClickInterval(2000);
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });

    QtDialogs dialogs;
    // The list is parented to beneath, as the inspect callback asserts.
    dialogs.SetOwner(&beneath);
    QPoint pressedAt;
    auto seen = Drive({}, [&](QWidget* d) {
        QCOMPARE(d->parentWidget(), &beneath);
        QWidget* item = d->findChild<TSRadioGroup*>()->ButtonAt(1);
        QWindow* window = d->windowHandle();
        // Inside the second item, in the dialog's coordinates, because the events go to the
        // dialog's window.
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
    // beneath covers the screen, so the dialog's screen position plus the in-dialog point is the
    // same spot in beneath.
    const QPoint at = seen->geometry.topLeft() + pressedAt;
    // Sent while the swallower is still installed, so it is eaten.
    QTest::mouseRelease(&beneath, Qt::LeftButton, {}, at);
    QCOMPARE(beneath.releases, 0);
    // The next click is the user's own again.
    QTest::mouseClick(&beneath, Qt::LeftButton, {}, at);
    // The press ended the swallowing and was let through, so this release is the first one
    // counted.
    QCOMPARE(beneath.releases, 1);
}

// A missing folder is cleared before the dialog opens, so cancelling returns an empty path, while
// cancelling from an existing folder keeps it; accepting returns the folder selected in the
// dialog.
void ChoiceAndFilesTest::selectFolder_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("expected");
    QTest::newRow("existing, chosen") << true << true << true;
    QTest::newRow("existing, cancelled keeps it") << true << false << false;
    QTest::newRow("missing, cancelled is emptied") << false << false << false;
    QTest::newRow("missing, chosen") << false << true << true;
}

void ChoiceAndFilesTest::selectFolder() {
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
        // For a missing folder the dialog is turned to the existing one, so accepting returns
        // that.
        if (!exists)
            fd->setDirectory(existing);
        if (accept)
            static_cast<QDialog*>(fd)->accept();
        else
            fd->reject();
    });
    // directory is both the starting folder and the result.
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

// Opens through a pipe filter and a file name the ANSI conversion cannot carry, cancels once, then
// saves under a default name that does not exist yet.
void ChoiceAndFilesTest::openAndSaveFile() {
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
    // The pipe-form filter must reach the dialog in Qt's form.
    auto opened = dialogs.OpenFile({A("Укажите файл с сертификатом"), A("Сертификаты|*.cer"), ""});
    QCOMPARE(seen->title, QString("Укажите файл с сертификатом"));
    QCOMPARE(filters, QStringList{"Сертификаты (*.cer)"});
    QVERIFY(opened);
    QCOMPARE(QStringFromPath(*opened), cert);

    seen = Drive({}, [](QWidget* d) { qobject_cast<QFileDialog*>(d)->reject(); });
    // A rejected open dialog gives no path at all.
    QVERIFY(!dialogs.OpenFile({A("Укажите файл"), "", ""}));

    QString offeredName, acceptLabel;
    seen = Drive({}, [&](QWidget* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        acceptLabel = fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text();
        fd->setDirectory(temp.path());
        // Read after setDirectory, so it shows that changing folder keeps the default name in the
        // file name field.
        offeredName = fd->findChild<QLineEdit*>("fileNameEdit")->text();
        static_cast<QDialog*>(fd)->accept();
    });
    auto saved = dialogs.SaveFile(
        {A("Укажите имя файла для сохранения запроса"), "", "7701234567_20261210_103000.req"});
    QCOMPARE(offeredName, QString("7701234567_20261210_103000.req"));
    // The Russian label comes from the translation DialogSuite installs.
    QCOMPARE(acceptLabel, QString("&Сохранить"));
    QVERIFY(saved);
    // The result joins the folder set above with the default name.
    QCOMPARE(QStringFromPath(*saved), temp.filePath("7701234567_20261210_103000.req"));
}

QTEST_MAIN(ChoiceAndFilesTest)
#include "tst_choice_and_files.moc"
