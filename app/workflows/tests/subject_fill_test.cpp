/*
 * Tests FillFromCertificateSubject and FillFromTemplateSubject, which turn a subject string into
 * an owner type and an ordered list of field assignments. Expected rebuilds the full list in the
 * fixed control order of kFillOrder and maps control names to fields through SubjectFieldNames.
 * Each case therefore lists only the controls it sets. Inputs are written in UTF-8 and passed
 * through Ansi, like the expected values.
 */
#include "certdesk/subject_fill.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "certdesk/codec.h"
#include "certdesk/test_support.h"

namespace certdesk {

// Prints the control name and the UTF-8 value, so a mismatched assignment list is readable.
// SubjectFieldNames is indexed by the field's numeric value.
void PrintTo(const FieldAssignment& a, std::ostream* os) {
    *os << SubjectFieldNames()[static_cast<std::size_t>(a.field)].control << "="
        << Utf8FromAnsi(a.value);
}

namespace {

// Throws for an unknown control name, so a misspelt control in a table fails the test instead of
// mapping to some field.
SubjectField FieldOf(const std::string& control) {
    for (const SubjectFieldName& name : SubjectFieldNames())
        if (control == name.control)
            return name.field;
    throw std::invalid_argument("no field " + control);
}

// The fill

const char* const kFillOrder[] = {"edtINN",  "edtSN",       "edtGN1",    "edtGN2", "edtSNILS",
                                  "edtOGRN", "edtEMAIL",    "edtO",      "edtL",   "edtST",
                                  "edtOU",   "dbeCategory", "edtStreet", "edtKPP"};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The full assignment list in fill order: every field empty unless given; edtGN1, edtGN2 and
// edtKPP appear only when given. extraCategory is the template's businessCategory fallback.
std::vector<FieldAssignment> Expected(const Fields& given,
                                      std::optional<std::string> extraCategory = {}) {
    std::vector<FieldAssignment> out;
    for (const char* control : kFillOrder) {
        const auto it = std::find_if(given.begin(), given.end(),
                                     [&](const auto& f) { return f.first == control; });
        const std::string name = control;
        // edtGN1, edtGN2 and edtKPP are left out unless given. Every other control appears, with
        // an empty value when not given.
        if (it == given.end() && (name == "edtGN1" || name == "edtGN2" || name == "edtKPP"))
            continue;
        out.push_back({FieldOf(control), it == given.end() ? "" : Ansi(it->second)});
    }
    // The businessCategory fallback is appended after all the others as a Position assignment.
    if (extraCategory)
        out.push_back({SubjectField::Position, Ansi(*extraCategory)});
    return out;
}

// A certificate subject, the owner type expected, and the controls it should fill.
struct CertificateFillCase {
    const char* name;
    std::string subject;
    OwnerType owner;
    Fields fields;
};

class CertificateFillTable : public ::testing::TestWithParam<CertificateFillCase> {};

TEST_P(CertificateFillTable, MapsTheSubject) {
    const SubjectFill fill = FillFromCertificateSubject(Ansi(GetParam().subject));
    EXPECT_EQ(fill.ownerType, GetParam().owner);
    EXPECT_EQ(fill.assignments, Expected(GetParam().fields));
}

// A ten-digit INN is padded with "00" to twelve and makes a legal entity. Twelve digits make an
// entrepreneur. A missing or five-digit INN is zero-filled to twelve with owner None. GN splits at
// its first space, and a single word fills neither part. KPP is the text after "КПП=" in
// unstructuredName. OGRN wins over OGRNIP. The Email and title keys are ignored, and the comma
// inside streetAddress stays in the value.
INSTANTIATE_TEST_SUITE_P(
    Certificate, CertificateFillTable,
    ::testing::Values(
        CertificateFillCase{
            "legal_00_inn",
            "CN=ООО Ромашка,O=ООО Ромашка,L=Москва,ST=77 г. Москва,OU=Бухгалтерия,C=RU,"
            "T=Директор,SN=Иванов,GN=Иван Иванович,E=a@b.ru,INN=007701234567,"
            "OGRN=1027700132195,SNILS=12345678901,streetAddress=ул. Ленина, д. 1,"
            "unstructuredName=INN=7701234567/КПП=770101001",
            OwnerType::LegalEntity,
            {{"edtINN", "007701234567"},
             {"edtSN", "Иванов"},
             {"edtGN1", "Иван"},
             {"edtGN2", "Иванович"},
             {"edtSNILS", "12345678901"},
             {"edtOGRN", "1027700132195"},
             {"edtEMAIL", "a@b.ru"},
             {"edtO", "ООО Ромашка"},
             {"edtL", "Москва"},
             {"edtST", "77 г. Москва"},
             {"edtOU", "Бухгалтерия"},
             {"dbeCategory", "Директор"},
             {"edtStreet", "ул. Ленина, д. 1"},
             {"edtKPP", "770101001"}}},
        CertificateFillCase{"legal_ten_digits",
                            "CN=x,INN=7701234567",
                            OwnerType::LegalEntity,
                            {{"edtINN", "007701234567"}}},
        CertificateFillCase{"entrepreneur_twelve",
                            "CN=x,INN=500100732259,OGRNIP=304500116000157",
                            OwnerType::Entrepreneur,
                            {{"edtINN", "500100732259"}, {"edtOGRN", "304500116000157"}}},
        CertificateFillCase{"no_inn",
                            "CN=x,SN=Петров",
                            OwnerType::None,
                            {{"edtINN", "000000000000"}, {"edtSN", "Петров"}}},
        CertificateFillCase{
            "odd_inn_length", "CN=x,INN=12345", OwnerType::None, {{"edtINN", "000000012345"}}},
        CertificateFillCase{"one_word_gn",
                            "CN=x,GN=Иван,INN=7701234567",
                            OwnerType::LegalEntity,
                            {{"edtINN", "007701234567"}}},
        CertificateFillCase{
            "gn_split_at_first_space",
            "CN=x,GN=Анна Мария Петровна",
            OwnerType::None,
            {{"edtINN", "000000000000"}, {"edtGN1", "Анна"}, {"edtGN2", "Мария Петровна"}}},
        CertificateFillCase{"ogrn_before_ogrnip",
                            "CN=x,OGRN=1,OGRNIP=2",
                            OwnerType::None,
                            {{"edtINN", "000000000000"}, {"edtOGRN", "1"}}},
        CertificateFillCase{"kpp_all_nine",
                            "CN=x,unstructuredName=КПП=123456789",
                            OwnerType::None,
                            {{"edtINN", "000000000000"}, {"edtKPP", "123456789"}}},
        CertificateFillCase{"unstructured_without_marker",
                            "CN=x,unstructuredName=KPP 1",
                            OwnerType::None,
                            {{"edtINN", "000000000000"}}},
        CertificateFillCase{"template_keys_ignored",
                            "CN=x,Email=a@b.ru,title=Директор",
                            OwnerType::None,
                            {{"edtINN", "000000000000"}}}),
    test::CaseName());

struct TemplateFillCase {
    const char* name;
    std::string subject;
    // nullopt and an empty string differ: an empty category is still appended as the Position
    // assignment.
    std::optional<std::string> businessCategory;
    OwnerType owner;
    Fields fields;
    std::optional<std::string> extraCategory;
};

class TemplateFillTable : public ::testing::TestWithParam<TemplateFillCase> {};

TEST_P(TemplateFillTable, MapsTheSubject) {
    const TemplateFillCase& c = GetParam();
    std::optional<std::string> category;
    if (c.businessCategory)
        category = Ansi(*c.businessCategory);
    const SubjectFill fill = FillFromTemplateSubject(Ansi(c.subject), category);
    EXPECT_EQ(fill.ownerType, c.owner);
    EXPECT_EQ(fill.assignments, Expected(c.fields, c.extraCategory));
}

// The template owner is a legal entity only for the "00"-prefixed twelve-digit INN; the other
// cases, including an empty subject, give an entrepreneur. INN is not padded, Email and title are
// read while E and T are ignored, and KPP drops the first character after the marker ("770101001"
// → "70101001"). The category fallback is appended when title is missing or blank, and a non-blank
// title suppresses it.
INSTANTIATE_TEST_SUITE_P(
    Template, TemplateFillTable,
    ::testing::Values(
        TemplateFillCase{"no_subject", "", std::nullopt, OwnerType::Entrepreneur, {}, {}},
        TemplateFillCase{"legal",
                         "CN=ООО Ромашка,INN=007701234567,Email=a@b.ru,title=Директор,E=x,T=y,"
                         "GN=Иван Иванович,unstructuredName=INN=7701234567/КПП=770101001",
                         std::nullopt,
                         OwnerType::LegalEntity,
                         {{"edtINN", "007701234567"},
                          {"edtGN1", "Иван"},
                          {"edtGN2", "Иванович"},
                          {"edtEMAIL", "a@b.ru"},
                          {"dbeCategory", "Директор"},
                          {"edtKPP", "70101001"}},
                         {}},
        TemplateFillCase{"ten_digit_inn_unpadded",
                         "INN=7701234567",
                         std::nullopt,
                         OwnerType::Entrepreneur,
                         {{"edtINN", "7701234567"}},
                         {}},
        TemplateFillCase{"kpp_drops_first_character",
                         "unstructuredName=КПП=123456789",
                         std::nullopt,
                         OwnerType::Entrepreneur,
                         {{"edtKPP", "23456789"}},
                         {}},
        TemplateFillCase{"kpp_marker_at_end",
                         "unstructuredName=КПП=",
                         std::nullopt,
                         OwnerType::Entrepreneur,
                         {{"edtKPP", ""}},
                         {}},
        TemplateFillCase{"business_category_fallback",
                         "INN=001234567890",
                         "Бухгалтер",
                         OwnerType::LegalEntity,
                         {{"edtINN", "001234567890"}},
                         "Бухгалтер"},
        TemplateFillCase{"blank_title_takes_fallback",
                         "title= ",
                         "Бухгалтер",
                         OwnerType::Entrepreneur,
                         {{"dbeCategory", " "}},
                         "Бухгалтер"},
        TemplateFillCase{"alt_name_without_category", "", "", OwnerType::Entrepreneur, {}, ""},
        TemplateFillCase{"title_wins_over_category",
                         "title=Директор",
                         "Бухгалтер",
                         OwnerType::Entrepreneur,
                         {{"dbeCategory", "Директор"}},
                         {}}),
    test::CaseName());

}  // namespace
}  // namespace certdesk
