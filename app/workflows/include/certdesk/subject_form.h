// The subject form, described once: the owner type and the text fields in the window's order,
// with the control and the label caption of each. All text is Windows-1251.
#pragma once

#include <array>
#include <cstddef>
#include <string>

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

// A field's control in the window definition and the caption of its label (UTF-8 literals).
struct SubjectFieldName {
    SubjectField field;
    const char* control;
    const char* caption;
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

}  // namespace certdesk
