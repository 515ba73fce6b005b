// CertDesk's one window: the subject form on the first page, certificate installation on the
// second. The window only reads and writes its widgets; what a button does is a workflow of the
// core, which the window hosts. Every handler runs through one error guard: an error is shown in
// the window-wide error box, a silent abort shows nothing, and no exception reaches Qt's loop.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "certdesk/dialogs.h"
#include "certdesk/subject_checks.h"
#include "certdesk/subject_fill.h"
#include "certdesk/workflows.h"

class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;

namespace certdesk {

class TComboBox;
class TSButton;
class TSRadioGroup;
class TSubjectEdit;
class TSubjectField;

class TfCertRequestAlt : public QWidget, private WorkflowHost {
    Q_OBJECT
  public:
    // The window asks its user through dialogs, which must outlive it.
    explicit TfCertRequestAlt(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TfCertRequestAlt() override;

    // The wait pattern around token work: the status text and the hourglass while work runs;
    // the normal cursor and an empty status bar again afterwards, whatever happens.
    void RunWithWaitText(const std::string& statusText, const std::function<void()>& work) override;

    // The certificate file the file field names: exactly as it was chosen or found, whatever
    // its name's script or bytes, unless the person typed over it.
    std::filesystem::path CertificateFile() override;
    void ShowCertificateFile(const std::filesystem::path& file) override;

    // The window-wide error guard around a piece of work.
    void Guarded(const std::function<void()>& work) noexcept;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // WorkflowHost
    Dialogs& Questions() override { return dialogs_; }
    void ShowStatus(const std::string& text) override;
    void LetPendingMessagesRun() override;

    void BuildFrame();
    void CentreOnScreen();
    void BuildMainPage(QWidget* page);
    void BuildInstallPage(QWidget* page);
    void BuildSubjectFields(QWidget* subject, QWidget* address, QWidget* organisation);
    void BindHandlers();
    // Connects a button's or menu item's signal to a handler run through the guard.
    template <class Sender, class Signal>
    void Bind(Sender* sender, Signal signal, void (TfCertRequestAlt::*handler)());

    TSubjectField& Field(SubjectField field) const;
    OwnerType Owner() const;
    void RecomputeOK();
    void ShowError(const std::string& message) noexcept;
    SubjectForm ReadSubject() const;
    void WriteSubject(const SubjectForm& form);
    void FocusCheckedField(const SubjectCheckError& failure);
    // A fill the person chose; nothing when the choice was cancelled.
    void ApplySubjectFill(const std::optional<SubjectFill>& chosen);
    std::optional<int> ValidityMonths() const;

    // Handlers of the window definition.
    void FormCreate();
    void FormShow();
    bool FormKeyDown(QKeyEvent& event);
    void rgCertOwnerTypeClick();
    void edtSNChange();
    void edtSNExit(TSubjectField& sender);
    void edtINNExit();
    void btnClearAllClick();
    void btnLoadFromCertClick();
    void Button2Click();
    void btnOKClick();
    void edtCertFileNameEditButtons0Click();
    void edtCertFileNameCheckDrawRequiredState(TSubjectField& sender, bool& requiredState);
    void btnLoadFromXMLClick();
    void Windows1Click();
    void N1Click();
    void jaCarta1Click();
    void btnInstallClick();
    void btnFindInDirClick();
    void btnGetCertInfoClick();
    void btnTestSignClick();

    void ApplyOwnerType();
    bool CanGenerate() const;
    void CheckSubjectFields();

    Dialogs& dialogs_;

    QTabWidget* PageControl = nullptr;
    QWidget* tsMain = nullptr;
    QWidget* tsInstallCert = nullptr;
    QPushButton* Button2 = nullptr;
    QStatusBar* StatusBar = nullptr;

    QLabel* Label17 = nullptr;
    TSButton* btnLoadFromCert = nullptr;
    TSButton* btnLoadFromXML = nullptr;
    TSRadioGroup* rgCertOwnerType = nullptr;
    QGroupBox* gbSubject = nullptr;
    QGroupBox* gbAdrdess = nullptr;
    QGroupBox* gbOrgSettings = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label5 = nullptr;
    TComboBox* cbValidForMonths = nullptr;
    QLabel* Label7 = nullptr;
    TSButton* btnOK = nullptr;
    TSButton* btnClearAll = nullptr;

    QLabel* lblCertFileName = nullptr;
    TSubjectEdit* edtCertFileName = nullptr;
    QToolButton* edtCertFileNameEditButtons0 = nullptr;
    TSButton* btnInstall = nullptr;
    TSButton* btnFindInDir = nullptr;
    TSButton* btnGetCertInfo = nullptr;
    TSButton* btnTestSign = nullptr;

    QMenu* PopupMenu1 = nullptr;

    // The subject fields, each at the place of its SubjectField.
    std::array<TSubjectField*, kSubjectFieldCount> subjectFields_{};

    // What the certificate file field was last set to, and the text it showed for it: a name
    // with bytes that are not UTF-8 survives there only as this path.
    std::filesystem::path certFilePath_;
    QString certFileShown_;
};

}  // namespace certdesk
