/*
 * Turns a subject string, taken from a certificate or from a template, into the list of
 * control-value assignments for a form, plus an owner type derived from the INN. Both fills push
 * edtINN first and then the same common fields; they differ only in a few keys, INN handling and
 * the КПП offset.
 */
#include "certdesk/subject_fill.h"

#include <algorithm>

#include "certdesk/codec.h"
#include "certdesk/subject_string.h"
#include "certdesk/text_utils.h"

namespace certdesk {
namespace {

enum class Source { Certificate, Template };

// The fields after ИНН, in the order both fills set them.
void FillCommonFields(const std::string& subject, Source source,
                      std::vector<FieldAssignment>& out) {
    const auto value = [&](const char* name) { return GetDNValue(subject, name); };
    // edtGN1, edtGN2 and edtKPP appear only when their text is found, so the position of an
    // assignment in the list varies.
    out.push_back({"edtSN", value("SN")});
    const std::string givenNames = value("GN");
    // Splits at the first space: "Ivan Petrovich Jr" gives "Ivan" and "Petrovich Jr"; a single
    // given name yields neither field.
    if (const std::size_t space = givenNames.find(' '); space != std::string::npos) {
        out.push_back({"edtGN1", givenNames.substr(0, space)});
        out.push_back({"edtGN2", givenNames.substr(space + 1)});
    }
    out.push_back({"edtSNILS", value("SNILS")});
    std::string ogrn = value("OGRN");
    if (ogrn.empty())
        ogrn = value("OGRNIP");
    out.push_back({"edtOGRN", ogrn});
    out.push_back({"edtEMAIL", value(source == Source::Certificate ? "E" : "Email")});
    out.push_back({"edtO", value("O")});
    out.push_back({"edtL", value("L")});
    out.push_back({"edtST", value("ST")});
    out.push_back({"edtOU", value("OU")});
    out.push_back({"dbeCategory", value(source == Source::Certificate ? "T" : "title")});
    out.push_back({"edtStreet", value("streetAddress")});
    const std::string unstructured = value("unstructuredName");
    const std::string marker = Ansi("КПП=");
    if (const std::size_t at = unstructured.find(marker); at != std::string::npos) {
        // A template's КПП starts one character further on than a certificate's.
        const std::size_t start = at + marker.size() + (source == Source::Template ? 1 : 0);
        // When the marker ends the text, the field is set to empty.
        out.push_back({"edtKPP", start < unstructured.size() ? unstructured.substr(start) : ""});
    }
}

}  // namespace

SubjectFill FillFromCertificateSubject(const std::string& subject) {
    SubjectFill fill;
    const std::string inn = GetDNValue(subject, "INN");
    // A 10-digit INN, or any INN starting with "00", marks a legal entity; "7701234567" is padded
    // below to "007701234567". Other lengths leave ownerType as SubjectFill initialises it.
    if (inn.size() == 10 || inn.starts_with("00"))
        fill.ownerType = OwnerType::LegalEntity;
    else if (inn.size() == 12)
        fill.ownerType = OwnerType::Entrepreneur;
    fill.assignments.push_back({"edtINN", PadLeft(inn, 12, '0')});
    FillCommonFields(subject, Source::Certificate, fill.assignments);
    return fill;
}

SubjectFill FillFromTemplateSubject(const std::string& subject,
                                    const std::optional<std::string>& altNameBusinessCategory) {
    SubjectFill fill;
    const std::string inn = GetDNValue(subject, "INN");
    // For a template only the "00" prefix decides, and the INN is not padded.
    fill.ownerType = inn.starts_with("00") ? OwnerType::LegalEntity : OwnerType::Entrepreneur;
    fill.assignments.push_back({"edtINN", inn});
    FillCommonFields(subject, Source::Template, fill.assignments);
    const auto category =
        std::find_if(fill.assignments.begin(), fill.assignments.end(),
                     [](const FieldAssignment& a) { return a.control == "dbeCategory"; });
    // find_if always succeeds because FillCommonFields pushes dbeCategory unconditionally; the
    // alternative is appended as a second dbeCategory after the blank one instead of replacing it.
    if (altNameBusinessCategory && IsBlank(category->value))
        fill.assignments.push_back({"dbeCategory", *altNameBusinessCategory});
    return fill;
}

}  // namespace certdesk
