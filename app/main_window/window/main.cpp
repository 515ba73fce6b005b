#include <QApplication>

#include "cert_request_window.h"
#include "certdesk/qt_dialogs.h"
#include "certdesk/qt_russian.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    certdesk::InstallRussianQtTranslation(app);
    certdesk::QtDialogs dialogs;
    certdesk::TfCertRequestAlt window(dialogs);
    // The window owns its dialogs: they open over it, modal to it, and go with it.
    dialogs.SetOwner(&window);
    window.show();
    return QApplication::exec();
}
