// The window's side of the workflows: each handler reads the form, runs the core's workflow
// and writes back what it gives.
#include <QStatusBar>

#include "cert_request_window.h"
#include "certdesk/qt_text.h"
#include "certdesk/tsradiogroup.h"
#include "subject_widgets.h"

namespace certdesk {

// Each text is converted to Windows-1251, so a letter the code page lacks reads as "?".
SubjectForm TfCertRequestAlt::ReadSubject() const {
    SubjectForm form;
    form.owner = Owner();
    for (std::size_t i = 0; i < kSubjectFieldCount; ++i)
        form.texts[i] = AnsiFromQString(subjectFields_[i]->Text());
    return form;
}

// The comparison is made on the converted text. A field whose letters the code page lacks
// therefore keeps its own text unless the check changed it.
void TfCertRequestAlt::WriteSubject(const SubjectForm& form) {
    // A field is set only when the check changed its text.
    for (std::size_t i = 0; i < kSubjectFieldCount; ++i)
        if (AnsiFromQString(subjectFields_[i]->Text()) != form.texts[i])
            subjectFields_[i]->SetText(QStringFromAnsi(form.texts[i]));
}

void TfCertRequestAlt::FocusCheckedField(const SubjectCheckError& failure) {
    if (failure.Focuses() == SubjectCheckError::Focus::Nothing)
        return;
    // The main page is shown first, so the widget that gets focus is visible.
    PageControl->setCurrentWidget(tsMain);
    if (failure.Focuses() == SubjectCheckError::Focus::Field) {
        Field(failure.Field()).Widget()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // An owner type with no selection (index -1) is clamped to 0, so the first button gets the
    // focus.
    const int index = std::max(rgCertOwnerType->ItemIndex(), 0);
    if (index < rgCertOwnerType->ButtonCount())
        rgCertOwnerType->ButtonAt(index)->setFocus(Qt::OtherFocusReason);
}

// CheckSubject may rewrite the texts in form; they are written back whether it passes or fails.
void TfCertRequestAlt::CheckSubjectFields() {
    SubjectForm form = ReadSubject();
    try {
        CheckSubject(form);
    } catch (const SubjectCheckError& failure) {
        WriteSubject(form);
        FocusCheckedField(failure);
        // Rethrowing stops btnOKClick before the key and request are made.
        throw;
    }
    WriteSubject(form);
}

// The list runs from longest to shortest. With 3 items, index 0 gives 3 months and index 2 gives
// 1.
std::optional<int> TfCertRequestAlt::ValidityMonths() const {
    if (!cbValidForMonths->isEnabled())
        return std::nullopt;
    return cbValidForMonths->count() - cbValidForMonths->currentIndex();
}

void TfCertRequestAlt::btnOKClick() {
    CheckSubjectFields();
    // The subject is read again, so it carries the texts the check wrote back.
    GenerateKeyAndRequest(*this, ReadSubject(), ValidityMonths());
}

void TfCertRequestAlt::ApplySubjectFill(const std::optional<SubjectFill>& chosen) {
    // With no fill chosen, the form is left untouched.
    if (!chosen)
        return;
    const SubjectFill& fill = *chosen;
    if (fill.clearsForm)
        btnClearAllClick();
    // The owner type first: emptying and disabling for its type happen before the fill.
    rgCertOwnerType->SetItemIndex(static_cast<int>(fill.ownerType));
    // Read after the owner type is set, so the fill lands on the fields that the change emptied or
    // disabled.
    SubjectForm form = ReadSubject();
    ApplyFill(form, fill);
    WriteSubject(form);
    RecomputeOK();
}

// The fill handlers differ only in where the fill comes from; each one goes through
// ApplySubjectFill.
void TfCertRequestAlt::btnLoadFromXMLClick() {
    ApplySubjectFill(FillFromTemplateFile(*this));
}

void TfCertRequestAlt::Windows1Click() {
    ApplySubjectFill(FillFromStoreCertificate(*this));
}

void TfCertRequestAlt::N1Click() {
    ApplySubjectFill(FillFromCertificateFile(*this));
}

void TfCertRequestAlt::jaCarta1Click() {
    ApplySubjectFill(FillFromTokenCertificate(*this));
}

void TfCertRequestAlt::btnInstallClick() {
    InstallCertificate(*this);
}

void TfCertRequestAlt::btnFindInDirClick() {
    FindCertificateInFolder(*this);
}

void TfCertRequestAlt::btnGetCertInfoClick() {
    ShowTokenCertificates(*this);
}

void TfCertRequestAlt::btnTestSignClick() {
    TestCertificate(*this);
}

}  // namespace certdesk
