/*
 * Table-driven tests for the subject checks: the digit validators, the email check, three text
 * normalisers, InnValue, DrawsRequiredState and CheckSubject. Inputs are written in UTF-8,
 * converted with Ansi before each call, and converted back with Utf8FromAnsi for comparison. Each
 * CheckSubject step case starts from ValidLegalEntity or ValidEntrepreneur and breaks one field.
 * It then expects the exact message and focus of the error thrown. Further tests show that
 * CheckSubject rewrites fields of the form in place and keeps those rewrites when a later step
 * throws.
 */
#include "certdesk/subject_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "certdesk/codec.h"
#include "certdesk/test_support.h"
#include "subject_forms.h"

namespace certdesk {
namespace {

// One validator input and the result expected for it.
struct ValidityCase {
    const char* text;  // UTF-8
    bool valid;
};

// Quoting the text makes leading and trailing blanks visible in failure output.
std::string Show(const ValidityCase& c) {
    return std::string("\"") + c.text + "\"";
}
// gtest uses this to print the parameter of a failing case.
void PrintTo(const ValidityCase& c, std::ostream* os) {
    *os << Show(c);
}

class InnTest : public ::testing::TestWithParam<ValidityCase> {};
TEST_P(InnTest, ChecksDigits) {
    // Ansi converts the UTF-8 text first, so inputs such as the Cyrillic letter in "5001007322А9"
    // reach the validator in that form.
    EXPECT_EQ(IsValidINN(Ansi(GetParam().text)), GetParam().valid) << Show(GetParam());
}
// Seven valid values: six of ten digits and one of twelve. Changing any single checked digit must
// fail. So must any other length, any non-digit, and a valid ten-digit value zero-padded to twelve
// ("007707083893").
INSTANTIATE_TEST_SUITE_P(
    Published, InnTest,
    ::testing::Values(
        // Sberbank, Gazprom, Yandex, Rosneft, Lukoil, Aeroflot
        ValidityCase{"7707083893", true}, ValidityCase{"7736050003", true},
        ValidityCase{"7736207543", true}, ValidityCase{"7706107510", true},
        ValidityCase{"7708004767", true}, ValidityCase{"7712040126", true},
        ValidityCase{"500100732259", true},
        // one digit off: the check digit, a weighted digit, each of the two person's checks
        ValidityCase{"7707083894", false}, ValidityCase{"7707093893", false},
        ValidityCase{"500100732258", false}, ValidityCase{"500100732269", false},
        ValidityCase{"500100742259", false},
        // other lengths, padding and non-digits
        ValidityCase{"", false}, ValidityCase{"770708389", false},
        ValidityCase{"77070838930", false}, ValidityCase{"0077070838930", false},
        ValidityCase{"007707083893", false}, ValidityCase{" 7707083893", false},
        ValidityCase{"77070838 3", false}, ValidityCase{"77070.3893", false},
        ValidityCase{"5001007322А9", false}));

// Only thirteen digits are accepted here. The valid fifteen-digit value from OgrnipTest is
// rejected.
class OgrnTest : public ::testing::TestWithParam<ValidityCase> {};
TEST_P(OgrnTest, ChecksRemainderOfEleven) {
    EXPECT_EQ(IsValidOGRN(Ansi(GetParam().text)), GetParam().valid) << Show(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Published, OgrnTest,
    ::testing::Values(
        // Sberbank, Gazprom, Yandex, Rosneft, Lukoil, Aeroflot
        ValidityCase{"1027700132195", true}, ValidityCase{"1027700070518", true},
        ValidityCase{"1027700229193", true}, ValidityCase{"1027700043502", true},
        ValidityCase{"1027700035769", true}, ValidityCase{"1027700092661", true},
        // remainder 10 counts as 0: 100000000000 mod 11 = 10
        ValidityCase{"1000000000000", true}, ValidityCase{"1000000000001", false},
        ValidityCase{"1027700132196", false}, ValidityCase{"1027700133195", false},
        ValidityCase{"102770013219", false}, ValidityCase{"10277001321950", false},
        ValidityCase{"102770013219A", false}, ValidityCase{"", false},
        ValidityCase{"304500116000157", false}));

// Only fifteen digits are accepted. A changed last or middle digit fails, and so does a valid
// thirteen-digit value from OgrnTest.
class OgrnipTest : public ::testing::TestWithParam<ValidityCase> {};
TEST_P(OgrnipTest, ChecksRemainderOfThirteen) {
    EXPECT_EQ(IsValidOGRNIP(Ansi(GetParam().text)), GetParam().valid) << Show(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Published, OgrnipTest,
    ::testing::Values(ValidityCase{"304500116000157", true}, ValidityCase{"316861700133226", true},
                      ValidityCase{"304500116000158", false},
                      ValidityCase{"304500117000157", false}, ValidityCase{"30450011600015", false},
                      ValidityCase{"3045001160001570", false},
                      ValidityCase{"30450011600015X", false}, ValidityCase{"", false},
                      ValidityCase{"1027700132195", false}));

// The check number is matched against the first nine digits weighted 9 down to 1. For 112233445
// that gives 9+8+14+12+15+12+12+8+5 = 95. In the written form, the characters between the groups
// of 3, 3, 3 and 2 digits are not checked.
class SnilsTest : public ::testing::TestWithParam<ValidityCase> {};
TEST_P(SnilsTest, ChecksWeightedSum) {
    EXPECT_EQ(IsValidSNILS(Ansi(GetParam().text)), GetParam().valid) << Show(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    SumsAndForms, SnilsTest,
    ::testing::Values(
        // sum 95: the check number is the sum itself
        ValidityCase{"11223344595", true}, ValidityCase{"11223344594", false},
        ValidityCase{"11223345595", false},
        // sums of 100 and 101 need 00
        ValidityCase{"40210248800", true}, ValidityCase{"40210248801", false},
        ValidityCase{"40210248899", false}, ValidityCase{"14114170200", true},
        ValidityCase{"14114170201", false},
        // sum 165 gives 64
        ValidityCase{"12345678964", true}, ValidityCase{"12345678965", false},
        // the written form with any separators
        ValidityCase{"112-233-445 95", true}, ValidityCase{"112.233.445.95", true},
        ValidityCase{"112x233Я445+95", true}, ValidityCase{"112-233-445 96", false},
        ValidityCase{"402-102-488 00", true},
        // other lengths
        ValidityCase{"", false}, ValidityCase{"1122334459", false},
        ValidityCase{"112233445950", false}, ValidityCase{"112-233-445 9", false},
        // no digit test: a character is worth its distance from "0" modulo 256
        ValidityCase{"00000000:10", true},    // ":" is worth 10
        ValidityCase{"00000000/53", true},    // "/" is worth 255; 255 mod 101 = 53
        ValidityCase{"000000004J0", true}));  // "J" is worth 26; 260 mod 256 = 4

// The expected results: at least one character on each side of "@", and a second "@" still passes.
// Space, CR, LF and BEL are rejected while a tab is accepted. Cyrillic local parts and domains
// fail, except for the "ё@Ё" case.
class EmailTest : public ::testing::TestWithParam<ValidityCase> {};
TEST_P(EmailTest, ChecksForm) {
    EXPECT_EQ(IsValidEmail(Ansi(GetParam().text)), GetParam().valid) << Show(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Forms, EmailTest,
    ::testing::Values(ValidityCase{"a@b", true}, ValidityCase{"ivanov@mail.ru", true},
                      ValidityCase{"a@b@c", true}, ValidityCase{"ёлка@почта", false},
                      ValidityCase{"ё@Ё", true}, ValidityCase{"@mail.ru", false},
                      ValidityCase{"ivanov@", false}, ValidityCase{"@", false},
                      ValidityCase{"", false}, ValidityCase{"ivanov.mail.ru", false},
                      ValidityCase{"iva nov@mail.ru", false}, ValidityCase{"a@b ", false},
                      ValidityCase{"a@b\n", false}, ValidityCase{"a@b\r", false},
                      ValidityCase{"a\a@b", false}, ValidityCase{"a\t@b", true},
                      ValidityCase{"иванов@mail.ru", false}, ValidityCase{"a@яндекс", false},
                      ValidityCase{"a@\xD0\x90", false}));

// A UTF-8 input and the UTF-8 text expected after the transform.
struct TransformCase {
    const char* input;  // UTF-8
    const char* expected;
};

// The input goes through Ansi, the transform and Utf8FromAnsi in that order. Expected texts are
// therefore written as the round trip yields them.
void ExpectTransform(std::string (*transform)(std::string_view), const TransformCase& c) {
    EXPECT_EQ(Utf8FromAnsi(transform(Ansi(c.input))), c.expected) << "\"" << c.input << "\"";
}

// The expected results: quotes and guillemets vanish. Commas, "/", "+", "&" and "'" turn into
// separators, and whitespace runs collapse to one space and are trimmed. "Ё" becomes "Е" while "ё"
// stays. Letters outside Latin and Russian become spaces ("Київ" → "Ки в"), and ( ) - . : ; @ _
// are kept.
class NormalizeSubjectTextTest : public ::testing::TestWithParam<TransformCase> {};
TEST_P(NormalizeSubjectTextTest, KeepsOnlyAcceptedCharacters) {
    ExpectTransform(NormalizeSubjectText, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeSubjectTextTest,
                         ::testing::Values(TransformCase{"", ""}, TransformCase{"   ", ""},
                                           TransformCase{"ООО \"Ромашка\"", "ООО Ромашка"},
                                           TransformCase{"«Ромашка»", "Ромашка"},
                                           TransformCase{"Ёлкин ёжик", "Елкин ёжик"},
                                           TransformCase{"a,b , c", "a b c"},
                                           TransformCase{"  a \t\r\n b  ", "a b"},
                                           TransformCase{"№5/6+7&8'9", "5 6 7 8 9"},
                                           TransformCase{"(a)-b.c:d;e@f_g", "(a)-b.c:d;e@f_g"},
                                           TransformCase{"Київ", "Ки в"},
                                           TransformCase{"Straße", "Stra e"},
                                           TransformCase{"AZaz09АЯая", "AZaz09АЯая"}));

// Each "+" becomes the separate word "плюс", even when it sits against a closing quote. The
// remaining text gets the same treatment as in NormalizeSubjectText ("Ёж" → "Еж").
class NormalizeOrgNameTest : public ::testing::TestWithParam<TransformCase> {};
TEST_P(NormalizeOrgNameTest, SpellsOutPlus) {
    ExpectTransform(NormalizeOrgName, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeOrgNameTest,
                         ::testing::Values(TransformCase{"ООО \"Ромашка\" +", "ООО Ромашка плюс"},
                                           TransformCase{"ООО \"Ромашка+\"", "ООО Ромашка плюс"},
                                           TransformCase{"A+B", "A плюс B"},
                                           TransformCase{"++", "плюс плюс"},
                                           TransformCase{"АО \"Ёж\"", "АО Еж"}));

// Each comma becomes a full stop, and the first letter after it is capitalised, even after spaces
// ("директор,  бухгалтер"). A tab stops the capitalisation ("a,\tb" stays lowercase), digits are
// left alone, and spaces are kept rather than collapsed.
class NormalizePositionTest : public ::testing::TestWithParam<TransformCase> {};
TEST_P(NormalizePositionTest, TurnsCommasIntoFullStops) {
    ExpectTransform(NormalizePosition, GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePositionTest,
    ::testing::Values(TransformCase{"директор,бухгалтер", "директор.Бухгалтер"},
                      TransformCase{"директор,  бухгалтер", "директор.  Бухгалтер"},
                      TransformCase{"chief, accountant", "chief. Accountant"},
                      TransformCase{"a,ёж", "a.Ёж"}, TransformCase{"a,їжак", "a.Їжак"},
                      TransformCase{",,a", "..A"}, TransformCase{"a,", "a."},
                      TransformCase{"a,   ", "a.   "}, TransformCase{"a,1", "a.1"},
                      TransformCase{"a,\tb", "a.\tb"},
                      TransformCase{"без запятой", "без запятой"}));

// For a legal entity, a twelve-character value starting with "00" loses the padding after
// trimming. " 007707083893 " becomes "7707083893", while "107707083893" and the eleven-character
// "00770708389" stay as given. Entrepreneur values are returned untouched.
TEST(InnValueTest, UndoesThePaddingOfALegalEntityOnly) {
    EXPECT_EQ(InnValue(" 007707083893 ", OwnerType::LegalEntity), "7707083893");
    EXPECT_EQ(InnValue("007707083893", OwnerType::Entrepreneur), "007707083893");
    EXPECT_EQ(InnValue("107707083893", OwnerType::LegalEntity), "107707083893");
    EXPECT_EQ(InnValue("00770708389", OwnerType::LegalEntity), "00770708389");
}

// The rule, the field text, whether the field is marked, the owner type, and whether the
// required-state underline is expected.
struct UnderlineCase {
    UnderlineRule rule;
    const char* text;
    bool marked;
    OwnerType owner;
    bool drawn;
};

class UnderlineTest : public ::testing::TestWithParam<UnderlineCase> {};
TEST_P(UnderlineTest, DecidesRequiredState) {
    const UnderlineCase& c = GetParam();
    EXPECT_EQ(DrawsRequiredState(c.rule, Ansi(c.text), c.marked, c.owner), c.drawn)
        << static_cast<int>(c.rule) << " \"" << c.text << "\"";
}
using R = UnderlineRule;
using O = OwnerType;
// The expected results: Blank draws for whitespace-only text. MarkedBlank draws only for marked
// blank text. Snils draws unless the trimmed text is a valid SNILS. Email draws for marked invalid
// text. Ogrn and Inn draw when a marked value does not fit the owner: a padded twelve-digit INN
// fits a legal entity but not an entrepreneur. Unmarked Ogrn and Inn fields, an Ogrn field with
// owner None, and the Never and None rules do not draw in these cases.
INSTANTIATE_TEST_SUITE_P(
    Rules, UnderlineTest,
    ::testing::Values(UnderlineCase{R::Blank, " \t", false, O::LegalEntity, true},
                      UnderlineCase{R::Blank, "Иванов", true, O::LegalEntity, false},
                      UnderlineCase{R::MarkedBlank, "", false, O::LegalEntity, false},
                      UnderlineCase{R::MarkedBlank, " ", true, O::LegalEntity, true},
                      UnderlineCase{R::MarkedBlank, "x", true, O::LegalEntity, false},
                      UnderlineCase{R::Snils, "", false, O::None, true},
                      UnderlineCase{R::Snils, " 11223344595 ", false, O::None, false},
                      UnderlineCase{R::Email, "", false, O::LegalEntity, false},
                      UnderlineCase{R::Email, "", true, O::LegalEntity, true},
                      UnderlineCase{R::Email, " a@b ", true, O::LegalEntity, false},
                      UnderlineCase{R::Ogrn, "", true, O::None, false},
                      UnderlineCase{R::Ogrn, "", false, O::LegalEntity, false},
                      UnderlineCase{R::Ogrn, "1027700132195", true, O::LegalEntity, false},
                      UnderlineCase{R::Ogrn, "1027700132195", true, O::Entrepreneur, true},
                      UnderlineCase{R::Ogrn, "304500116000157", true, O::Entrepreneur, false},
                      UnderlineCase{R::Ogrn, "304500116000157", true, O::LegalEntity, true},
                      UnderlineCase{R::Inn, "", true, O::LegalEntity, true},
                      UnderlineCase{R::Inn, "007707083893", true, O::LegalEntity, false},
                      UnderlineCase{R::Inn, "007707083893", true, O::Entrepreneur, true},
                      UnderlineCase{R::Inn, "500100732259", true, O::Entrepreneur, false},
                      UnderlineCase{R::Inn, "", false, O::LegalEntity, false},
                      UnderlineCase{R::Never, "", true, O::LegalEntity, false},
                      UnderlineCase{R::None, "", true, O::LegalEntity, false}));

// The shared prefix of the messages for required fields. StepCases appends the field caption to
// it.
const char* const kQ = "Для выпуска КВАЛИФИЦИРОВАННОГО сертификата для ЮР лиц требуется указывать ";

// The expected text for a field longer than 64 characters, where over is the excess: 65 → 1, 70 →
// 6, 100 → 36. The double space before 64 must match exactly.
std::string LengthMessage(const char* caption, int over) {
    return std::string("Длина поля ") + caption + " превосходит ограничение в  64 Пожалуйста " +
           "сократите на " + std::to_string(over) + " символов!";
}

// Where a failed step puts the focus.
struct Focus {
    SubjectCheckError::Focus kind;
    // Defaults to Surname, so foci other than Field compare equal whatever the field. The test
    // body fills in Surname the same way.
    SubjectField field = SubjectField::Surname;
    bool operator==(const Focus&) const = default;
};

// Builders for the three kinds of focus that the step table expects.
Focus OnOwner() {
    return {SubjectCheckError::Focus::OwnerType};
}
Focus On(SubjectField field) {
    return {SubjectCheckError::Focus::Field, field};
}
Focus Nowhere() {
    return {SubjectCheckError::Focus::Nothing};
}

// Prints kind and field as numbers for failure output.
void PrintTo(const Focus& focus, std::ostream* os) {
    *os << static_cast<int>(focus.kind) << "/" << static_cast<int>(focus.field);
}

// subject is a factory rather than a form, so each run builds a fresh form; CheckSubject edits the
// form it is given.
struct StepCase {
    const char* name;
    std::function<SubjectForm()> subject;
    std::string message;  // UTF-8
    Focus focus;
};

// Lets gtest show a step case by its name.
std::ostream& operator<<(std::ostream& os, const StepCase& c) {
    return os << c.name;
}

// Starts from a valid legal entity and applies one change, so any error comes from that change.
SubjectForm LegalWith(const std::function<void(SubjectForm&)>& change) {
    SubjectForm t = ValidLegalEntity();
    change(t);
    return t;
}

// The same as LegalWith, starting from a valid entrepreneur.
SubjectForm EntrepreneurWith(const std::function<void(SubjectForm&)>& change) {
    SubjectForm t = ValidEntrepreneur();
    change(t);
    return t;
}

using F = SubjectField;

// Each case breaks one field and gives the expected message and focus. Blank INN and
// INN-versus-owner mismatches put the focus on the owner type, and a blank OGRN puts it nowhere. A
// Position made only of characters the normalisation drops ("\"/+\"") is reported as blank.
std::vector<StepCase> StepCases() {
    const std::string q = kQ;
    return {
        {"NoOwnerType", [] { return LegalWith([](SubjectForm& t) { t.owner = O::None; }); },
         "Не указан тип владельца сертификата!", OnOwner()},
        {"InnMissing",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Inn] = "  "; }); },
         "Укажите ИНН!", OnOwner()},
        {"InnOfPersonForLegalEntity",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Inn] = "500100732259"; }); },
         "Тип владельца сертификата не соответствует ИНН!", OnOwner()},
        {"InnOfZero", [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Inn] = "0"; }); },
         "Тип владельца сертификата не соответствует ИНН!", OnOwner()},
        {"InnOfLegalEntityForEntrepreneur",
         [] {
             // A valid ten-digit INN does not match an entrepreneur.
             return EntrepreneurWith([](SubjectForm& t) { t[SubjectField::Inn] = "7707083893"; });
         },
         "Тип владельца сертификата не соответствует ИНН!", OnOwner()},
        {"SurnameBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Surname] = " "; }); },
         q + "Фамилия", On(F::Surname)},
        {"GivenNameBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::GivenName] = ""; }); },
         q + "Имя", On(F::GivenName)},
        {"SnilsBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Snils] = "\t"; }); },
         q + "СНИЛС", On(F::Snils)},
        {"SnilsWrong",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Snils] = "11223344596"; }); },
         "Укажите правильное значение СНИЛС!", On(F::Snils)},
        {"EmailEmpty",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Email] = " "; }); },
         "Необходимо указать правильный e-mail", On(F::Email)},
        {"EmailZero",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Email] = " 0 "; }); },
         "Необходимо указать правильный e-mail", On(F::Email)},
        {"EmailWithTrailingSpace",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Email] = "a@b "; }); },
         "Необходимо указать правильный e-mail", On(F::Email)},
        {"PositionOf65",
         [] {
             // 65 characters is one over the limit of 64.
             return LegalWith(
                 [](SubjectForm& t) { t[SubjectField::Position] = std::string(65, 'x'); });
         },
         LengthMessage("Должность", 1), On(F::Position)},
        {"RegionBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Region] = ""; }); },
         "Заполните Область", On(F::Region)},
        {"RegionOf70",
         [] {
             // 70 characters is six over.
             return LegalWith(
                 [](SubjectForm& t) { t[SubjectField::Region] = std::string(70, 'x'); });
         },
         LengthMessage("Область", 6), On(F::Region)},
        {"TownBlank", [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Town] = " "; }); },
         "Заполните Город", On(F::Town)},
        {"TownOf65",
         [] {
             // Length is counted before trimming: 65 spaces plus "x" is 66 characters, two over,
             // although only one character remains after trimming.
             return LegalWith(
                 [](SubjectForm& t) { t[SubjectField::Town] = std::string(65, ' ') + "x"; });
         },
         LengthMessage("Город", 2), On(F::Town)},
        {"StreetBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Street] = ""; }); },
         q + "Улица, дом", On(F::Street)},
        {"OrgNameBlank",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::OrgName] = " "; }); },
         "Заполните Наименование", On(F::OrgName)},
        {"OrgNameOf100",
         [] {
             // 100 characters is 36 over.
             return LegalWith(
                 [](SubjectForm& t) { t[SubjectField::OrgName] = std::string(100, 'x'); });
         },
         LengthMessage("Наименование", 36), On(F::OrgName)},
        {"DepartmentOf65",
         [] {
             // 65 characters is one over. The caption in the message is the field's long label.
             return LegalWith(
                 [](SubjectForm& t) { t[SubjectField::Department] = std::string(65, 'x'); });
         },
         LengthMessage("Отдел / Обособленное подразделение", 1), On(F::Department)},
        {"PositionNormalisedAway",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Position] = "\"/+\""; }); },
         q + "Должность", On(F::Position)},
        {"OgrnBlank", [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Ogrn] = " "; }); },
         q + "ОГРН (ИП)", Nowhere()},
        {"OgrnWrong",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Ogrn] = "1027700132196"; }); },
         "Укажите правильный ОГРН(ИП)!", On(F::Ogrn)},
        {"OgrnipForLegalEntity",
         [] {
             // A valid fifteen-digit OGRNIP is rejected for a legal entity.
             return LegalWith([](SubjectForm& t) { t[SubjectField::Ogrn] = "304500116000157"; });
         },
         "Укажите правильный ОГРН(ИП)!", On(F::Ogrn)},
        {"OgrnForEntrepreneur",
         [] {
             // A valid thirteen-digit OGRN is rejected for an entrepreneur.
             return EntrepreneurWith(
                 [](SubjectForm& t) { t[SubjectField::Ogrn] = "1027700132195"; });
         },
         "Укажите правильный ОГРН(ИП)!", On(F::Ogrn)},
        {"InnWrong",
         [] { return LegalWith([](SubjectForm& t) { t[SubjectField::Inn] = "7707083894"; }); },
         "Укажите правильное значение ИНН!", On(F::Inn)},
        {"PaddedInnForEntrepreneur",
         [] {
             // The padded value passes for a legal entity, but InnValue keeps the padding for an
             // entrepreneur. The twelve digits "007707083893" then fail the digit check.
             return EntrepreneurWith([](SubjectForm& t) { t[SubjectField::Inn] = "007707083893"; });
         },
         "Укажите правильное значение ИНН!", On(F::Inn)},
    };
}

class CheckSubjectStepTest : public ::testing::TestWithParam<StepCase> {};

// A form that passes fails the case outright. Otherwise the message and focus of the thrown error
// are compared.
TEST_P(CheckSubjectStepTest, FailsWithMessageAndFocus) {
    SubjectForm t = GetParam().subject();
    try {
        CheckSubject(t);
        FAIL() << "no error";
    } catch (const SubjectCheckError& e) {
        EXPECT_EQ(Utf8FromAnsi(e.Message()), GetParam().message);
        // Field() is read only when the focus kind is Field. Other kinds get Surname to match the
        // Focus default.
        const Focus seen{e.Focuses(), e.Focuses() == SubjectCheckError::Focus::Field
                                          ? e.Field()
                                          : SubjectField::Surname};
        EXPECT_EQ(seen, GetParam().focus);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CheckSubjectStepTest, ::testing::ValuesIn(StepCases()),
                         test::CaseName());

// Both valid forms pass unchanged. Then OrgName, Position, Region and Department are normalised in
// place by their transforms, while Street is kept exactly as typed.
TEST(CheckSubjectTest, PassesValidSubjectsAndNormalises) {
    // Each form is a copy because CheckSubject takes the form by non-const reference.
    for (SubjectForm t : {ValidLegalEntity(), ValidEntrepreneur()})
        EXPECT_NO_THROW(CheckSubject(t));

    SubjectForm t = ValidLegalEntity();
    t[SubjectField::OrgName] = Ansi("ООО \"Ромашка\" +");
    t[SubjectField::Position] = Ansi("директор,бухгалтер");
    t[SubjectField::Region] = Ansi(" 66  Свердловская, область ");
    t[SubjectField::Department] = Ansi("Отдел №1");
    t[SubjectField::Street] = Ansi("ул. \"Ленина\", 1");
    CheckSubject(t);
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::OrgName]), "ООО Ромашка плюс");
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::Position]), "директор.Бухгалтер");
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::Region]), "66 Свердловская область");
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::Department]), "Отдел 1");
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::Street]),
              "ул. \"Ленина\", 1");  // neither limited nor normalised
}

// Position and OrgName are rewritten before the step that rejects the OGRN "1" throws.
TEST(CheckSubjectTest, KeepsNormalisedTextsWhenALaterStepFails) {
    SubjectForm t = ValidLegalEntity();
    t[SubjectField::Position] = Ansi("a,b");
    t[SubjectField::OrgName] = Ansi("«Ёж»+");
    t[SubjectField::Ogrn] = "1";
    EXPECT_THROW(CheckSubject(t), SubjectCheckError);
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::Position]), "a.B");
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::OrgName]), "Еж плюс");
    // The same check again finds the normalised texts and fails at the same step.
    EXPECT_THROW(CheckSubject(t), SubjectCheckError);
    EXPECT_EQ(Utf8FromAnsi(t[SubjectField::OrgName]), "Еж плюс");
}

// Each limited field at exactly 64 characters passes. Position is 60 letters plus 4 spaces, so it
// is counted untrimmed at 64 and then stored trimmed to 60.
TEST(CheckSubjectTest, LimitsCountUntrimmedCharactersUpTo64) {
    SubjectForm t = ValidLegalEntity();
    t[SubjectField::Position] = std::string(60, 'x') + "    ";
    t[SubjectField::Region] = std::string(64, 'y');
    t[SubjectField::Town] = std::string(64, 'z');
    t[SubjectField::OrgName] = std::string(64, 'o');
    t[SubjectField::Department] = std::string(64, 'd');
    EXPECT_NO_THROW(CheckSubject(t));
    EXPECT_EQ(t[SubjectField::Position], std::string(60, 'x'));
}

// For an entrepreneur, OrgName and Department are cleared without an error.
TEST(CheckSubjectTest, EmptiesEntrepreneursOrganisationSilently) {
    SubjectForm t = ValidEntrepreneur();
    t[SubjectField::OrgName] = Ansi("ИП Иванов Иван Иванович");
    t[SubjectField::Department] = std::string(80, 'x');  // emptied before its length is looked at
    EXPECT_NO_THROW(CheckSubject(t));
    EXPECT_EQ(t[SubjectField::OrgName], "");
    EXPECT_EQ(t[SubjectField::Department], "");
}

// A blank Position is accepted for an entrepreneur, whereas a legal entity gets the required-field
// message.
TEST(CheckSubjectTest, AcceptsBlankPositionOfEntrepreneur) {
    SubjectForm t = ValidEntrepreneur();
    t[SubjectField::Position] = "";
    EXPECT_NO_THROW(CheckSubject(t));
}

// Both the plain ten-digit INN and the space-wrapped zero-padded one pass for a legal entity.
TEST(CheckSubjectTest, TakesPaddedInnOfLegalEntity) {
    for (const char* inn : {"7707083893", " 007707083893 "}) {
        SubjectForm t = ValidLegalEntity();
        t[SubjectField::Inn] = inn;
        EXPECT_NO_THROW(CheckSubject(t)) << inn;
    }
}

}  // namespace
}  // namespace certdesk
