#include "certdesk/subject_form.h"

#include "certdesk/codec.h"
#include "certdesk/trim.h"

namespace certdesk {

const std::array<SubjectFieldName, kSubjectFieldCount>& SubjectFieldNames() {
    using F = SubjectField;
    static constexpr std::array<SubjectFieldName, kSubjectFieldCount> kNames{{
        {F::Surname, "edtSN", "Фамилия"},
        {F::GivenName, "edtGN1", "Имя"},
        {F::Patronymic, "edtGN2", "Отчество"},
        {F::Snils, "edtSNILS", "СНИЛС"},
        {F::Email, "edtEMAIL", "E-mail"},
        {F::Position, "dbeCategory", "Должность"},
        {F::Region, "edtST", "Область"},
        {F::Town, "edtL", "Город"},
        {F::Street, "edtStreet", "Улица, дом"},
        {F::OrgName, "edtO", "Наименование"},
        {F::Department, "edtOU", "Отдел / Обособленное подразделение"},
        {F::Ogrn, "edtOGRN", "ОГРН (ИП)"},
        {F::Inn, "edtINN", "ИНН"},
        {F::Kpp, "edtKPP", "КПП"},
    }};
    return kNames;
}

std::string FieldCaption(SubjectField field) {
    return Ansi(SubjectFieldNames()[static_cast<std::size_t>(field)].caption);
}

void SetOwner(SubjectForm& form, OwnerType owner) {
    form.owner = owner;
    if (owner != OwnerType::LegalEntity) {
        for (SubjectField field :
             {SubjectField::OrgName, SubjectField::Department, SubjectField::Kpp})
            form[field].clear();
    }
}

std::string LeftFieldText(SubjectField field, std::string_view text) {
    std::string left = TrimBlanks(text);
    if (field == SubjectField::Inn && left.size() == 10)
        left = PadLeft(left, 12, '0');
    return left;
}

}  // namespace certdesk
