/*
 * Implements the program's dialog calls with Qt widgets: message boxes, a text prompt, a choice
 * list, a certificate picker, and folder, open and save dialogs, each shown modally over the owner
 * given to the constructor. Strings arrive as ANSI and paths as std::filesystem::path, and both
 * are converted through the qt_text helpers in each direction. Every call builds its form on the
 * stack or in a unique_ptr, so the dialog is destroyed before the call returns. A double click can
 * close the choice list or the certificate picker, so after them a short-lived application event
 * filter eats the rest of that mouse gesture.
 */
#include "certdesk/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>

#include "ask_text_form.h"
#include "certdesk/dialog_units.h"
#include "certdesk/make_choice.h"
#include "certdesk/message_form.h"
#include "certdesk/qt_text.h"
#include "certdesk/select_certificate.h"

namespace certdesk {
namespace {

// Eats the rest of the mouse gesture that closed a dialog (moves and the button release), so
// it does not reach the window beneath. Gives up at a new press or after a short while.
class GestureTailSwallower : public QObject {
  public:
    // The timer has this object as its context, so it is dropped if the object goes first; it
    // bounds the swallowing when no release ever arrives.
    explicit GestureTailSwallower(QObject* parent) : QObject(parent) {
        QTimer::singleShot(kLifetimeMs, this, [this] { Finish(); });
    }

  protected:
    // Installed on qApp, it sees events for every object, and returning true drops the event.
    // Moves and the single release are dropped; a fresh press or double click ends the swallowing
    // and still passes through, so the user's next click works.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseMove:
                return true;
            case QEvent::MouseButtonRelease:
                Finish();
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                Finish();
                return false;
            default:
                return false;
        }
    }

  private:
    // Removing the filter stops interception at once; deleteLater waits for the event loop, since
    // this can run from inside eventFilter.
    void Finish() {
        qApp->removeEventFilter(this);
        deleteLater();
    }

    static constexpr int kLifetimeMs = 1000;
};

// With no button held there is no tail to eat, and a filter installed anyway would drop unrelated
// mouse moves for up to a second.
void SwallowGestureTail() {
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        return;
    qApp->installEventFilter(new GestureTailSwallower(qApp));
}

// "Name|*.ext|Other|*.a;*.b" as Qt's "Name (*.ext);;Other (*.a *.b)".
QString QtFilter(const QString& filter) {
    // Parts are read as name, pattern pairs, and a trailing name without patterns is dropped:
    // "Сертификаты|*.cer" gives "Сертификаты (*.cer)", and "X|*.a;*.b" gives "X (*.a *.b)".
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

std::optional<std::filesystem::path> RunFileDialog(QWidget* owner, const FileDialogRequest& request,
                                                   QFileDialog::AcceptMode mode) {
    QFileDialog dialog(owner, QStringFromAnsi(request.title));
    // The Qt dialog rather than the platform one, so Qt's translations supply its texts and it can
    // be driven as an ordinary widget.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    if (mode == QFileDialog::AcceptOpen) {
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setFileMode(QFileDialog::AnyFile);
        // The program asks before it overwrites a file, with its own words.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!request.filter.empty())
        dialog.setNameFilter(QtFilter(QStringFromAnsi(request.filter)));
    if (!request.defaultName.empty())
        dialog.selectFile(QStringFromPath(request.defaultName));
    // Cancel, closing the window and an empty selection all give nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return PathFromQString(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

}  // namespace

QtDialogs::QtDialogs(QWidget* owner) : owner_(owner) {}

int QtDialogs::ShowMessageBox(const std::string& text, MessageKind kind, ButtonSet buttons) {
    const std::unique_ptr<TMessageForm> form = BuildStandardBox(owner_, text, kind, buttons);
    return form->exec();
}

int QtDialogs::ShowMessageBoxDef(const std::string& text, MessageKind kind, ButtonSet buttons,
                                 Button defaultButton) {
    const std::unique_ptr<TMessageForm> form = BuildStandardBox(owner_, text, kind, buttons);
    // The requested default is applied only when it is one of the shown buttons, matched by result
    // code; otherwise the default BuildStandardBox chose stays.
    for (Button b : buttons.Members()) {
        if (ResultCode(b) == ResultCode(defaultButton)) {
            form->SetDefaultButton(b);
            break;
        }
    }
    return form->exec();
}

int QtDialogs::ShowCaptionedBox(const std::string& text, MessageKind kind, const std::string& title,
                                ButtonSet buttons, Button defaultButton,
                                const std::vector<std::string>& captions) {
    const std::unique_ptr<TMessageForm> form =
        BuildCaptionedBox(owner_, text, kind, buttons, defaultButton, captions);
    form->setWindowTitle(title.empty() ? KindTitle(kind) : QStringFromAnsi(title));
    return form->exec();
}

bool QtDialogs::AskText(const std::string& caption, const std::string& prompt, std::string& value) {
    TAskTextForm form(owner_, QStringFromAnsi(caption), QStringFromAnsi(prompt),
                      QStringFromAnsi(value));
    // value changes only on acceptance, so a cancelled prompt leaves the caller's text as it was.
    if (form.exec() != QDialog::Accepted)
        return false;
    value = AnsiFromQString(form.Value());
    return true;
}

int QtDialogs::MakeChoice(std::optional<ScreenPoint> anchor, const std::vector<std::string>& items,
                          const std::string& caption, int defaultIndex,
                          const std::string& additionalText) {
    int result = 0;
    {
        // The form lives in this block only, so it is destroyed before the gesture filter is
        // installed below.
        TfmMakeChoice form(owner_);
        if (!caption.empty())
            form.setWindowTitle(QStringFromAnsi(caption));
        QStringList entries;
        for (const std::string& item : items)
            entries << QStringFromAnsi(item);
        std::optional<QPoint> topLeft;
        if (anchor)
            topLeft = QPoint(anchor->x, anchor->y + 1);
        form.Prepare(entries, defaultIndex, QStringFromAnsi(additionalText), topLeft);
        // ItemIndex is 0-based, so the third item, index 2, returns 3.
        if (form.exec() != kResultClosed)
            result = form.rgChoiceList->ItemIndex() + 1;
    }
    // A double click that closed the list may still hold the button down; without this its release
    // would reach the window beneath.
    SwallowGestureTail();
    return result;
}

bool QtDialogs::SelectFolder(const std::string& caption, const std::filesystem::path& root,
                             std::filesystem::path& directory) {
    const QString current = QStringFromPath(directory);
    // A directory that is not an existing folder is cleared now, so even a cancelled call hands
    // back an empty path for it.
    if (!QFileInfo(current).isDir())
        directory.clear();
    QFileDialog dialog(owner_, QStringFromAnsi(caption));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!directory.empty())
        dialog.setDirectory(QFileInfo(current).absoluteFilePath());
    else if (!root.empty())
        dialog.setDirectory(QStringFromPath(root));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    directory = PathFromQString(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    return true;
}

std::optional<std::filesystem::path> QtDialogs::OpenFile(const FileDialogRequest& request) {
    return RunFileDialog(owner_, request, QFileDialog::AcceptOpen);
}

std::optional<std::filesystem::path> QtDialogs::SaveFile(const FileDialogRequest& request) {
    return RunFileDialog(owner_, request, QFileDialog::AcceptSave);
}

int QtDialogs::SelectCertificate(const std::vector<CertificateRow>& rows) {
    int result = 0;
    {
        TfmSelectCertificate form(owner_, rows);
        // 0 for cancel or no selection, otherwise the picker's 1-based row.
        if (form.exec() == QDialog::Accepted)
            result = form.ChosenRow();
    }
    SwallowGestureTail();
    return result;
}

}  // namespace certdesk
