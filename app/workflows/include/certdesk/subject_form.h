// The subject form, described once: the owner type and the text fields in the window's order,
// with the control and the label caption of each. All text is Windows-1251.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace certdesk {

// Who a certificate is for: the selected index of the window's owner-type radio group.
enum class OwnerType { None = -1, LegalEntity = 0, Entrepreneur = 1 };

// The text fields of the subject, in the window's creation order.
enum class SubjectField {
    Surname,
    GivenName,
    Patronymic,
    Snils,
    Email,
    Position,
    Region,
    Town,
    Street,
    OrgName,
    Department,
    Ogrn,
    Inn,
    Kpp
};
inline constexpr std::size_t kSubjectFieldCount = 14;

// A field's control in the window definition, the caption of its label (UTF-8 literals) and
// its option on the command line.
struct SubjectFieldName {
    SubjectField field;
    const char* control;
    const char* caption;
    const char* option;
};
const std::array<SubjectFieldName, kSubjectFieldCount>& SubjectFieldNames();

// The caption of the field's label, as messages name the field.
std::string FieldCaption(SubjectField field);

struct SubjectForm {
    OwnerType owner = OwnerType::None;
    std::array<std::string, kSubjectFieldCount> texts;

    std::string& operator[](SubjectField field) { return texts[static_cast<std::size_t>(field)]; }
    const std::string& operator[](SubjectField field) const {
        return texts[static_cast<std::size_t>(field)];
    }
};

// The owner type chosen: any type but a legal entity empties the fields only an organisation
// has (Наименование, Отдел, КПП), as the window does when its owner type changes.
void SetOwner(SubjectForm& form, OwnerType owner);

// What leaving a field leaves in it: the text without blanks at its ends, and a 10-digit ИНН
// padded to 12 digits with "00".
std::string LeftFieldText(SubjectField field, std::string_view text);

}  // namespace certdesk
