/*
 * Tests the Qt certificate selection dialog through Drive, which takes a script of actions and an
 * optional callback that gets the dialog widget. Drive is set up before SelectCertificate is
 * called, because that call returns only once the scripted actions have answered the dialog. The
 * tests check the title, columns and cells, and that each action sequence returns the 1-based row
 * or 0 for any way of cancelling. They also check that an empty list leaves OK and View disabled.
 */
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "certdesk/codec.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/select_certificate.h"
#include "dialog_test.h"

using namespace certdesk;
using certdesk::dialog_test::Drive;

namespace {

// Two rows go through Ansi and the third is plain ASCII, so the expected cells check that both
// reach the tree as the same text. The second row has an empty friendly name.
std::vector<CertificateRow> ThreeRows() {
    return {{Ansi("Иванов Иван"), Ansi("Тестовый УЦ"), "01.02.2027", Ansi("Рабочий")},
            {Ansi("Петров Пётр"), Ansi("Тестовый УЦ"), "15.06.2028", ""},
            {"Sidorov", "Other CA", "31.12.2030", "sid"}};
}

}  // namespace

class SelectCertificateTest : public QObject {
    Q_OBJECT
  private slots:
    void showsTheRowsUnderTheirColumns();
    void answers_data();
    void answers();
    void emptyStoreCanOnlyBeCancelled();
};

void SelectCertificateTest::showsTheRowsUnderTheirColumns() {
    QtDialogs dialogs;
    QStringList headers;
    QList<QStringList> cells;
    QString title;
    QString accessibleName;
    // The callback reads everything while the dialog is open; Esc then closes it so
    // SelectCertificate returns.
    const auto driven = Drive({QStringLiteral("Esc")}, [&](QWidget* dialog) {
        title = dialog->windowTitle();
        auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("lvCertificates"));
        accessibleName = tree->accessibleName();
        for (int c = 0; c < tree->columnCount(); ++c)
            headers << tree->headerItem()->text(c);
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            QStringList row;
            for (int c = 0; c < tree->columnCount(); ++c)
                row << tree->topLevelItem(r)->text(c);
            cells << row;
        }
    });
    dialogs.SelectCertificate(ThreeRows());
    QVERIFY(driven->appeared);
    QCOMPARE(title, QStringLiteral("Выбор сертификата"));
    QCOMPARE(accessibleName, QStringLiteral("Сертификаты"));
    QCOMPARE(headers,
             (QStringList{QStringLiteral("Кому выдан"), QStringLiteral("Кем выдан"),
                          QStringLiteral("Действителен по"), QStringLiteral("Понятное имя")}));
    QCOMPARE(cells.size(), 3);
    QCOMPARE(cells[0], (QStringList{QStringLiteral("Иванов Иван"), QStringLiteral("Тестовый УЦ"),
                                    QStringLiteral("01.02.2027"), QStringLiteral("Рабочий")}));
    QCOMPARE(cells[1][0], QStringLiteral("Петров Пётр"));
    // An empty friendly name shows as an empty cell, with no placeholder.
    QCOMPARE(cells[1][3], QString());
    QCOMPARE(cells[2], (QStringList{QStringLiteral("Sidorov"), QStringLiteral("Other CA"),
                                    QStringLiteral("31.12.2030"), QStringLiteral("sid")}));
}

void SelectCertificateTest::answers_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("expected");
    // Enter with no selection answers 1, so the first row must already be current when the dialog
    // opens.
    QTest::newRow("enter takes the first row") << QStringList{"Enter"} << 1;
    QTest::newRow("ok on the second row") << QStringList{"select:1", "click:btnOK"} << 2;
    QTest::newRow("enter on the third row") << QStringList{"select:2", "Enter"} << 3;
    QTest::newRow("double click on the third row") << QStringList{"dclick:2"} << 3;
    QTest::newRow("cancel button") << QStringList{"select:1", "click:btnCancel"} << 0;
    QTest::newRow("escape") << QStringList{"select:2", "Esc"} << 0;
    QTest::newRow("close button") << QStringList{"Close"} << 0;
    // View must leave the dialog open with no other modal window, so the Enter that follows still
    // answers with the selected second row.
    QTest::newRow("view shows nothing, then ok")
        << QStringList{"select:1", "click:btnView", "Enter"} << 2;
}

void SelectCertificateTest::answers() {
    QFETCH(QStringList, actions);
    QFETCH(int, expected);
    QtDialogs dialogs;
    const auto driven = Drive(actions);
    QCOMPARE(dialogs.SelectCertificate(ThreeRows()), expected);
    QVERIFY(driven->appeared);
    // Every scripted sequence ends the dialog, so it must not still be open after the last action.
    QVERIFY(!driven->openAfterActions);
    QVERIFY(!driven->otherModalAfterClick);
}

void SelectCertificateTest::emptyStoreCanOnlyBeCancelled() {
    QtDialogs dialogs;
    // Both start true, so the checks below pass only if the callback ran and found the buttons
    // disabled.
    bool okEnabled = true;
    bool viewEnabled = true;
    // Enter comes first; with OK disabled the dialog still has to answer 0, the cancel result.
    const auto driven = Drive({QStringLiteral("Enter"), QStringLiteral("Esc")}, [&](QWidget* d) {
        okEnabled = d->findChild<QPushButton*>(QStringLiteral("btnOK"))->isEnabled();
        viewEnabled = d->findChild<QPushButton*>(QStringLiteral("btnView"))->isEnabled();
    });
    QCOMPARE(dialogs.SelectCertificate({}), 0);
    QVERIFY(driven->appeared);
    QVERIFY(!driven->openAfterActions);
    QVERIFY(!okEnabled);
    QVERIFY(!viewEnabled);
}

QTEST_MAIN(SelectCertificateTest)
#include "tst_select_certificate.moc"
