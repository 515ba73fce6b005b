// What a fill from a certificate or an XML template puts into the subject form: the owner type
// and the (field, value) assignments in the order the fill applies them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "certdesk/subject_form.h"
#include "certdesk/xml_parser.h"

namespace certdesk {

struct FieldAssignment {
    SubjectField field;
    std::string value;
    bool operator==(const FieldAssignment&) const = default;
};

struct SubjectFill {
    // A certificate's fill starts from an empty form; a template's fills over what is there.
    bool clearsForm = false;
    // Set before any field; None leaves no owner type chosen.
    OwnerType ownerType = OwnerType::None;
    std::vector<FieldAssignment> assignments;
};

// From a certificate's subject string (keys E and T). The form is cleared before this applies.
SubjectFill FillFromCertificateSubject(const std::string& subject);

// From a template's "subject" text (keys Email and title). altNameBusinessCategory is present
// when the template has "subjectAltName", holding the text of its "businessCategory" ("" when
// that is absent); it fills Должность when the subject left it blank.
SubjectFill FillFromTemplateSubject(const std::string& subject,
                                    const std::optional<std::string>& altNameBusinessCategory);

// From a whole template: its "subject", and the "businessCategory" of its "subjectAltName".
SubjectFill FillFromTemplate(const TquorXMLNode2& document);

// The form after the fill: emptied first when the fill says so, the owner type set (with what
// that empties), then each assignment in order.
void ApplyFill(SubjectForm& form, const SubjectFill& fill);

}  // namespace certdesk
