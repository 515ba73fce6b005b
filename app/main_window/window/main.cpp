#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "cert_request_window.h"
#include "certdesk/paths.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_russian.h"
#include "certdesk/software_token.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The desktop entry and the icon of the installed program, so that the desktop shows the
    // window under its own name and picture.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.certdesk.CertDesk"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ru.certdesk.CertDesk")));
    certdesk::InstallRussianQtTranslation(app);
    certdesk::QtDialogs dialogs;
    certdesk::TfCertRequestAlt window(dialogs);
    // The window owns its dialogs: they open over it, modal to it, and go with it.
    dialogs.SetOwner(&window);
    window.show();
    // Once the window is up, so that what the person is told about the software token stands
    // over it.
    QTimer::singleShot(0, &window, [&dialogs] {
        certdesk::TellSoftwareTokenSetup(dialogs,
                                         certdesk::PrepareSoftwareToken(certdesk::ProgramFolder()));
    });
    return QApplication::exec();
}
