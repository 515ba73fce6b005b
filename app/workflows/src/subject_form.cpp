/*
 * Describes each form field by its control name, caption and command-line option. It also switches
 * the form's owner type, which empties the fields only a legal entity uses. A field's text is
 * normalised as it is read.
 */
#include "certdesk/subject_form.h"

#include "certdesk/codec.h"
#include "certdesk/trim.h"

namespace certdesk {

const std::array<SubjectFieldName, kSubjectFieldCount>& SubjectFieldNames() {
    using F = SubjectField;
    // FieldCaption indexes this array by the numeric value of SubjectField, so entry i must be the
    // field whose enum value is i. Reordering either one shifts every caption.
    static constexpr std::array<SubjectFieldName, kSubjectFieldCount> kNames{{
        {F::Surname, "edtSN", "Фамилия", "--surname"},
        {F::GivenName, "edtGN1", "Имя", "--given-name"},
        {F::Patronymic, "edtGN2", "Отчество", "--patronymic"},
        {F::Snils, "edtSNILS", "СНИЛС", "--snils"},
        {F::Email, "edtEMAIL", "E-mail", "--email"},
        {F::Position, "dbeCategory", "Должность", "--position"},
        {F::Region, "edtST", "Область", "--region"},
        {F::Town, "edtL", "Город", "--town"},
        {F::Street, "edtStreet", "Улица, дом", "--street"},
        {F::OrgName, "edtO", "Наименование", "--organisation"},
        {F::Department, "edtOU", "Отдел / Обособленное подразделение", "--department"},
        {F::Ogrn, "edtOGRN", "ОГРН (ИП)", "--ogrn"},
        {F::Inn, "edtINN", "ИНН", "--inn"},
        {F::Kpp, "edtKPP", "КПП", "--kpp"},
    }};
    return kNames;
}

std::string FieldCaption(SubjectField field) {
    return Ansi(SubjectFieldNames()[static_cast<std::size_t>(field)].caption);
}

// Any owner other than a legal entity loses organisation name, department and КПП. Setting
// LegalEntity clears nothing.
void SetOwner(SubjectForm& form, OwnerType owner) {
    form.owner = owner;
    if (owner != OwnerType::LegalEntity) {
        for (SubjectField field :
             {SubjectField::OrgName, SubjectField::Department, SubjectField::Kpp})
            form[field].clear();
    }
}

// Blanks are trimmed, and a 10-character ИНН is padded to 12, so "7707083893" becomes
// "007707083893". Other fields and other lengths are returned trimmed only.
std::string LeftFieldText(SubjectField field, std::string_view text) {
    std::string left = TrimBlanks(text);
    if (field == SubjectField::Inn && left.size() == 10)
        left = PadLeft(left, 12, '0');
    return left;
}

}  // namespace certdesk
