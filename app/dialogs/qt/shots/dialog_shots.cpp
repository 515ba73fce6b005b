// Renders every kind of dialog to PNG files in the folder given, for the README and for a look
// at the layout: certdesk-dialog-shots OUTDIR
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "certdesk/codec.h"
#include "certdesk/dialog_units.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_russian.h"
#include "certdesk/qt_text.h"
#include "certdesk/tsbutton.h"
#include "certdesk/tsradiogroup.h"

using namespace certdesk;

namespace {

// Set once in main from the command line before any shot; Save writes every PNG into it.
QDir outDir;
// Each file that could not be written adds one; main's exit code is 1 when this is not zero.
int failures = 0;

// Renders the widget into a pixmap and saves it as name.png. Success prints the path on stdout;
// failure reports on stderr and counts toward the exit code.
bool Save(QWidget* w, const QString& name) {
    const QString path = outDir.filePath(name + ".png");
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Photographs the next modal dialog once it has settled, then closes it.
void ShootNextDialog(const QString& name) {
    // The timer is armed before the dialog is shown because a modal dialog blocks until it ends.
    // It keeps firing every 20 ms inside the dialog's own event loop until a modal widget appears.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        // File dialogs fill their lists in the background.
        QTimer::singleShot(400, dialog, [dialog, name] {
            // With the dialog as the timer's context, the shot is dropped if the dialog is gone
            // before 400 ms; closing it ends the blocking call made in Shoot.
            Save(dialog, name);
            dialog->close();
        });
    });
    poll->start(20);
}

// Arms the watcher first, then runs show, which returns only after the watcher has saved and
// closed the dialog.
void Shoot(const QString& name, const std::function<void()>& show) {
    ShootNextDialog(name);
    show();
}

// These widgets are not modal, so they are shot directly: three buttons (idle, hovered and
// checked) beside a two-column radio group with its first entry chosen.
void ShootButtons() {
    // The panel lives on the stack and owns every child, so all of them go when the function
    // returns.
    QWidget panel;
    auto* row = new QHBoxLayout(&panel);
    auto* idle = new TSButton(QStringLiteral("Проверить"), &panel);
    auto* hovered = new TSButton(QStringLiteral("Установить"), &panel);
    auto* down = new TSButton(QStringLiteral("Раздел ГОСТ"), &panel);
    down->setCheckable(true);
    down->setChecked(true);
    for (TSButton* b : {idle, hovered, down}) {
        b->setFixedSize(120, 26);
        row->addWidget(b);
    }
    auto* group = new TSRadioGroup(&panel);
    group->setTitle(QStringLiteral("Владелец"));
    group->SetItems({QStringLiteral("Юридическое лицо"), QStringLiteral("ИП")});
    group->SetColumns(2);
    group->SetItemIndex(0);
    group->setFixedSize(340, 50);
    row->addWidget(group);
    panel.show();
    // A synthetic enter event puts the middle button in its hover look without a real pointer;
    // processEvents lets it repaint before the grab.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hovered, &enter);
    QApplication::processEvents();
    Save(&panel, QStringLiteral("widgets"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("CertDesk"));
    InstallRussianQtTranslation(app);
    // QApplication takes argc by reference and removes Qt's own options, so the count is checked
    // after it is built.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    outDir = QDir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(outDir.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    QtDialogs dialogs;
    // The dialogs take the program's own text, so each UTF-8 literal passes through Ansi first.
    const auto A = [](const char* utf8) { return Ansi(utf8); };

    Shoot("warning-yes-no", [&] {
        dialogs.ShowMessageBoxDef(
            A("На устройстве jaCarta уже есть ключи. Продолжить генерацию нового ключа?"),
            MessageKind::Warning, ButtonSet{Button::Yes, Button::No}, Button::No);
    });
    Shoot("error-captioned", [&] {
        dialogs.ShowCaptionedBox(A("Не найдена точка входа: GenCertRequests"), MessageKind::Error,
                                 A("Ошибка"), ButtonSet{Button::OK}, Button::OK, {A("Закрыть")});
    });
    Shoot("information", [&] {
        dialogs.ShowMessageBox(A("Сертификат успешно установлен на устройство."),
                               MessageKind::Information, ButtonSet{Button::OK});
    });
    Shoot("confirmation-partition", [&] {
        dialogs.ShowCaptionedBox(A("Сертификаты какого раздела показать?"),
                                 MessageKind::Confirmation, "",
                                 ButtonSet{Button::Yes, Button::No, Button::Cancel}, Button::Yes,
                                 {A("ГОСТ"), A("PKI"), A("Отмена")});
    });
    // Shows the widest button row and exercises the tab expansion and the half-screen wrap of the
    // message text flags.
    Shoot("custom-all-buttons", [&] {
        dialogs.ShowMessageBox(
            A("Все кнопки в их порядке.\tТабуляция раскрывается, а длинный текст переносится "
              "по словам в половину ширины экрана, чтобы окно не было шире нужного."),
            MessageKind::Custom,
            ButtonSet{Button::Yes, Button::No, Button::OK, Button::Cancel, Button::Abort,
                      Button::Retry, Button::Ignore, Button::All, Button::NoToAll, Button::YesToAll,
                      Button::Help});
    });
    Shoot("ask-text", [&] {
        std::string pin = A("5829301746");
        dialogs.AskText(A("Укажите пин-код"), A("Ввод пин-кода"), pin);
    });
    Shoot("make-choice", [&] {
        dialogs.MakeChoice(
            std::nullopt,
            {A("Иванов Иван Иванович, до 10.12.2027"), A("ООО \"Ромашка\", до 01.03.2027"),
             A("ИП Петров П. П., до 15.06.2026")},
            A("Укажите сертификат"), 1, A("Сертификаты на устройстве jaCarta"));
    });
    // Twenty entries grow the choice form past its designed height: with a 15-pixel line, round(20
    // * 15 * 1.2) + 26 = 386.
    Shoot("make-choice-twenty", [&] {
        std::vector<std::string> items;
        for (int i = 1; i <= 20; ++i)
            items.push_back(A("Сертификат ") + std::to_string(i));
        // defaultIndex counts from one, so 1 preselects the first entry; an empty string leaves
        // the bold label hidden.
        dialogs.MakeChoice(std::nullopt, items, A("Укажите сертификат для тестирования"), 1, "");
    });
    Shoot("select-folder", [&] {
        std::filesystem::path dir = PathFromQString(QDir::currentPath());
        dialogs.SelectFolder(A("Укажите каталог с выпущенными сертификатами"), {}, dir);
    });
    Shoot("open-file", [&] {
        dialogs.OpenFile({A("Укажите файл с сертификатом"), A("Сертификаты|*.cer"), ""});
    });
    Shoot("save-file", [&] {
        dialogs.SaveFile({A("Укажите имя файла для сохранения запроса"), "",
                          A("7701234567-770101001_20261210_104500.req")});
    });
    Shoot("select-certificate", [&] {
        dialogs.SelectCertificate(
            {{A("Иванов Иван Иванович"), A("Тестовый УЦ"), "10.12.2027", A("Рабочий ключ")},
             {A("ООО \"Ромашка\""), A("Тестовый УЦ"), "01.03.2027", ""},
             {A("Петров Пётр Петрович"), A("УЦ ФНС России"), "15.06.2026", A("ИП Петров")}});
    });
    // Runs last, after every modal shot has closed its dialog.
    ShootButtons();
    return failures == 0 ? 0 : 1;
}
