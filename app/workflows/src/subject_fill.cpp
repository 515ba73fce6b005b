/*
 * Turns a DN subject string, taken from a certificate or from an XML template, into a SubjectFill:
 * an owner type plus an ordered list of field assignments, which ApplyFill then writes into a
 * SubjectForm. Both fills put ИНН first and then run FillCommonFields, which differs between them
 * only in the attribute names for e-mail and position and in where КПП starts. Only the
 * certificate fill sets clearsForm. The template fill may append a second Position assignment, and
 * because ApplyFill applies assignments in list order, the later one wins.
 */
#include "certdesk/subject_fill.h"

#include <algorithm>

#include "certdesk/codec.h"
#include "certdesk/subject_string.h"
#include "certdesk/trim.h"

namespace certdesk {
namespace {

// Chooses between the attribute names "E"/"T" and "Email"/"title", and sets the КПП offset.
enum class Source { Certificate, Template };

// The fields after ИНН, in the order both fills set them.
void FillCommonFields(const std::string& subject, Source source,
                      std::vector<FieldAssignment>& out) {
    const auto value = [&](const char* name) { return GetDNValue(subject, name); };
    out.push_back({SubjectField::Surname, value("SN")});
    const std::string givenNames = value("GN");
    // GN is split at its first space, so "Иван Иванович" gives the given name "Иван" and the
    // patronymic "Иванович". A GN with no space assigns neither field, and both keep what the form
    // held.
    if (const std::size_t space = givenNames.find(' '); space != std::string::npos) {
        out.push_back({SubjectField::GivenName, givenNames.substr(0, space)});
        out.push_back({SubjectField::Patronymic, givenNames.substr(space + 1)});
    }
    out.push_back({SubjectField::Snils, value("SNILS")});
    // Both OGRN and OGRNIP land in the single Ogrn field, and OGRNIP is read only when OGRN is
    // empty.
    std::string ogrn = value("OGRN");
    if (ogrn.empty())
        ogrn = value("OGRNIP");
    out.push_back({SubjectField::Ogrn, ogrn});
    out.push_back({SubjectField::Email, value(source == Source::Certificate ? "E" : "Email")});
    out.push_back({SubjectField::OrgName, value("O")});
    out.push_back({SubjectField::Town, value("L")});
    out.push_back({SubjectField::Region, value("ST")});
    out.push_back({SubjectField::Department, value("OU")});
    out.push_back({SubjectField::Position, value(source == Source::Certificate ? "T" : "title")});
    out.push_back({SubjectField::Street, value("streetAddress")});
    const std::string unstructured = value("unstructuredName");
    // The marker goes through Ansi so that it is searched in the same encoding as the subject
    // text. With no marker, no Kpp assignment is made at all.
    const std::string marker = Ansi("КПП=");
    if (const std::size_t at = unstructured.find(marker); at != std::string::npos) {
        // A template's КПП starts one character further on than a certificate's.
        const std::size_t start = at + marker.size() + (source == Source::Template ? 1 : 0);
        // If the marker ends the string, start reaches the size and КПП is set to empty instead of
        // calling substr out of range.
        out.push_back(
            {SubjectField::Kpp, start < unstructured.size() ? unstructured.substr(start) : ""});
    }
}

}  // namespace

// A 10-character ИНН, or one starting with "00", marks a legal entity, and a 12-character one
// marks an entrepreneur. Any other length leaves ownerType as SubjectFill initialises it.
SubjectFill FillFromCertificateSubject(const std::string& subject) {
    SubjectFill fill;
    fill.clearsForm = true;
    const std::string inn = GetDNValue(subject, "INN");
    if (inn.size() == 10 || inn.starts_with("00"))
        fill.ownerType = OwnerType::LegalEntity;
    else if (inn.size() == 12)
        fill.ownerType = OwnerType::Entrepreneur;
    // The ИНН is stored padded to 12 with '0', so "7707083893" becomes "007707083893".
    fill.assignments.push_back({SubjectField::Inn, PadLeft(inn, 12, '0')});
    FillCommonFields(subject, Source::Certificate, fill.assignments);
    return fill;
}

SubjectFill FillFromTemplateSubject(const std::string& subject,
                                    const std::optional<std::string>& altNameBusinessCategory) {
    SubjectFill fill;
    const std::string inn = GetDNValue(subject, "INN");
    // The template decides the owner type by the "00" prefix alone, and every other ИНН counts as
    // an entrepreneur. The ИНН is kept unpadded.
    fill.ownerType = inn.starts_with("00") ? OwnerType::LegalEntity : OwnerType::Entrepreneur;
    fill.assignments.push_back({SubjectField::Inn, inn});
    FillCommonFields(subject, Source::Template, fill.assignments);
    // FillCommonFields always pushes a Position assignment, so this search always finds one.
    const auto category =
        std::find_if(fill.assignments.begin(), fill.assignments.end(),
                     [](const FieldAssignment& a) { return a.field == SubjectField::Position; });
    // The business category from subjectAltName is used only when the template's own title is
    // blank.
    if (altNameBusinessCategory && IsBlank(category->value))
        fill.assignments.push_back({SubjectField::Position, *altNameBusinessCategory});
    return fill;
}

SubjectFill FillFromTemplate(const TquorXMLNode2& document) {
    std::optional<std::string> businessCategory;
    if (const TquorXMLNode2* altName = FindChild(document, "subjectAltName", false))
        businessCategory = ChildText(*altName, "businessCategory");
    return FillFromTemplateSubject(ChildText(document, "subject"), businessCategory);
}

// SetOwner runs before the assignments, so OrgName, Department and КПП values from the subject
// still land even when SetOwner has just cleared them for a non-legal owner.
void ApplyFill(SubjectForm& form, const SubjectFill& fill) {
    if (fill.clearsForm)
        form.texts = {};
    SetOwner(form, fill.ownerType);
    for (const FieldAssignment& assignment : fill.assignments)
        form[assignment.field] = assignment.value;
}

}  // namespace certdesk
