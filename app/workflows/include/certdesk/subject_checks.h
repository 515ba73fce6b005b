// The subject rules of a qualified certificate request: check digits, the characters the CA
// accepts, and the ordered check that runs before a key pair is generated.
// All text is Windows-1251.
#pragma once

#include <string>
#include <string_view>

#include "certdesk/error.h"
#include "certdesk/subject_form.h"

namespace certdesk {

bool IsValidINN(std::string_view s);
bool IsValidOGRN(std::string_view s);
bool IsValidOGRNIP(std::string_view s);
bool IsValidSNILS(std::string_view s);
bool IsValidEmail(std::string_view s);

std::string NormalizeSubjectText(std::string_view s);
std::string NormalizeOrgName(std::string_view s);
std::string NormalizePosition(std::string_view s);

// The INN as checked: a legal entity's 10 digits padded with "00" on leaving the field come
// back without the padding.
std::string InnValue(std::string_view innText, OwnerType owner);

// Which rule decides that a field is drawn with the required underline.
enum class UnderlineRule { None, Blank, MarkedBlank, Snils, Email, Ogrn, Inn, Never };

bool DrawsRequiredState(UnderlineRule rule, std::string_view text, bool marked, OwnerType owner);

// A failed subject check: the message, and what to focus on the first page: the owner type, a
// field, or nothing (the page and the focus stay as they are).
class SubjectCheckError : public Error {
  public:
    enum class Focus { Nothing, OwnerType, Field };

    static SubjectCheckError OnOwnerType(const std::string& message) {
        return SubjectCheckError(message, Focus::OwnerType, SubjectField::Surname);
    }
    static SubjectCheckError OnField(const std::string& message, SubjectField field) {
        return SubjectCheckError(message, Focus::Field, field);
    }
    static SubjectCheckError Unfocused(const std::string& message) {
        return SubjectCheckError(message, Focus::Nothing, SubjectField::Surname);
    }

    Focus Focuses() const { return focus_; }
    // The field focused, when Focuses() is Focus::Field.
    SubjectField Field() const { return field_; }

  private:
    SubjectCheckError(const std::string& message, Focus focus, SubjectField field)
        : Error(message), focus_(focus), field_(field) {}

    Focus focus_;
    SubjectField field_;
};

// Runs the checks in order and throws SubjectCheckError at the first failure. Normalised texts
// are written into the form as the steps go, and stay there when a later step fails. After the
// ordered steps, a value the request could not carry is refused too (request_subject.h), so that
// no key pair is ever made for a request that must fail.
void CheckSubject(SubjectForm& form);

}  // namespace certdesk
