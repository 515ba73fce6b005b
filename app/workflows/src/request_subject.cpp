/*
 * Turns the subject form into the ordered list of attribute type and value pairs that a
 * certificate request sends, and checks each value against a per-type table of ASN.1 string type
 * and length bounds. RequestSubject builds the list. SubjectArray flattens it into alternating
 * UTF-8 type and value strings. CheckRequestSubject builds the same list and throws a
 * SubjectCheckError for the first value its table entry rejects, focused on the form field the
 * value came from. Values are Windows-1251 text, one byte per character.
 */
#include "certdesk/request_subject.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "certdesk/codec.h"
#include "certdesk/trim.h"
#include "certdesk/utf8.h"

namespace certdesk {
namespace {

// Length limit used for the surname and given name entries.
constexpr std::size_t kUbName = 32768;

// Every attribute the request sends. The upper bounds are RFC 5280's (ub-common-name,
// ub-organization-name, ub-state-name, ...; ub-emailaddress-length 255), the street's X.520's and
// the unstructured name's PKCS #9's.
constexpr std::array<AttributeEncoding, 16> kEncodings{{
    {"CN", Asn1String::Utf8, 1, 64},
    {"C", Asn1String::Printable, 2, 2},
    {"O", Asn1String::Utf8, 1, 64},
    {"ST", Asn1String::Utf8, 1, 128},
    {"L", Asn1String::Utf8, 1, 128},
    {"OU", Asn1String::Utf8, 1, 64},
    {"2.5.4.12", Asn1String::Utf8, 1, 64},               // title
    {"1.2.840.113549.1.9.1", Asn1String::Ia5, 1, 255},   // e-mail address
    {"1.2.643.3.131.1.1", Asn1String::Numeric, 12, 12},  // INN
    {"1.2.643.100.1", Asn1String::Numeric, 13, 13},      // OGRN
    {"1.2.643.100.5", Asn1String::Numeric, 15, 15},      // OGRNIP
    {"1.2.643.100.3", Asn1String::Numeric, 11, 11},      // SNILS
    {"2.5.4.9", Asn1String::Utf8, 1, 128},               // street address
    {"2.5.4.4", Asn1String::Utf8, 1, kUbName},           // surname
    {"2.5.4.42", Asn1String::Utf8, 1, kUbName},          // given name
    {"1.2.840.113549.1.9.2", Asn1String::Utf8, 1, 255},  // unstructured name
}};

// The PrintableString set: Latin letters, digits and the listed punctuation; "@" and "_" fail, for
// example.
bool IsPrintableStringChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return std::u16string_view(u" '()+,-./:=?").find(c) != std::u16string_view::npos;
}

// What each string type holds. The NUL character cannot cross to the token at all, whose strings
// end at it. The qualified attributes are digits only, without NumericString's space.
bool Carries(Asn1String string, char16_t c) {
    if (c == 0)
        return false;
    switch (string) {
        case Asn1String::Utf8:
            return true;
        case Asn1String::Printable:
            return IsPrintableStringChar(c);
        case Asn1String::Ia5:
            return c < 0x80;
        case Asn1String::Numeric:
            return c >= u'0' && c <= u'9';
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// The SNILS as the request carries it: its written form's three separators dropped.
std::string SnilsDigits(const std::string& snils) {
    // Only the 14-character written form is reshaped, by taking the digit groups at 0-2, 4-6, 8-10
    // and 12-13; e.g. "123-456-789 64" becomes "12345678964". Any other length passes through
    // unchanged and is then held to the Numeric entry's exact length of 11.
    if (snils.size() != 14)
        return snils;
    return snils.substr(0, 3) + snils.substr(4, 3) + snils.substr(8, 3) + snils.substr(12, 2);
}

std::string CharacterShown(unsigned char c) {
    // Control codes and DEL would not print, so they are shown by number; a tab reads as code 9, a
    // letter as the letter in quotes.
    if (c < 32 || c == 127)
        return Ansi("с кодом ") + std::to_string(c);
    return std::string("\"") + static_cast<char>(c) + "\"";
}

std::string ProblemMessage(const EncodingProblem& problem, const std::string& caption,
                           std::size_t length) {
    switch (problem.kind) {
        // The excess is length minus bound: 70 characters against 64 asks to shorten by 6. Length
        // is never below bound here, since EncodingProblemOf reports TooLong only above it.
        case EncodingProblem::Kind::TooLong:
            return Ansi("Длина поля ") + caption + Ansi(" превосходит ограничение в  ") +
                   std::to_string(problem.bound) + Ansi(" Пожалуйста сократите на ") +
                   std::to_string(length - problem.bound) + Ansi(" символов!");
        case EncodingProblem::Kind::TooShort:
            // An empty value gets a plain fill-in request instead of the required length.
            if (length == 0)
                return Ansi("Заполните ") + caption;
            return Ansi("Поле ") + caption + Ansi(" должно содержать ") +
                   std::to_string(problem.bound) + Ansi(" символов!");
        case EncodingProblem::Kind::Character:
            return Ansi("Поле ") + caption + Ansi(" содержит символ ") +
                   CharacterShown(problem.character) +
                   Ansi(", недопустимый в запросе на сертификат!");
    }
    return {};
}

}  // namespace

// Linear search of the table by exact type string; the result points into the static table, or is
// nullptr for a type the table lacks.
const AttributeEncoding* EncodingOf(std::string_view type) {
    const auto found = std::find_if(kEncodings.begin(), kEncodings.end(),
                                    [&](const AttributeEncoding& e) { return e.type == type; });
    return found == kEncodings.end() ? nullptr : &*found;
}

std::optional<EncodingProblem> EncodingProblemOf(const AttributeEncoding& encoding,
                                                 std::string_view value) {
    // One Windows-1251 byte is one character of the request.
    for (const char byte : value) {
        // Each byte is converted alone, so a byte that does not map to exactly one UTF-16 unit
        // counts as a bad character too.
        const std::u16string wide = Utf16FromAnsi(std::string_view(&byte, 1));
        if (wide.size() != 1 || !Carries(encoding.string, wide[0]))
            return EncodingProblem{EncodingProblem::Kind::Character, 0,
                                   static_cast<unsigned char>(byte)};
    }
    // Length is tested only after every character passed, so a value that is both too long and
    // holds a bad character reports the character.
    if (value.size() > encoding.maxLength)
        return EncodingProblem{EncodingProblem::Kind::TooLong, encoding.maxLength, 0};
    if (value.size() < encoding.minLength)
        return EncodingProblem{EncodingProblem::Kind::TooShort, encoding.minLength, 0};
    return std::nullopt;
}

std::vector<RequestAttribute> RequestSubject(const SubjectForm& form) {
    using F = SubjectField;
    // Owner type decides which name goes into CN and whether O, OGRN and the KPP are sent.
    const bool legal = form.owner == OwnerType::LegalEntity;
    std::vector<RequestAttribute> pairs;
    const auto add = [&](const char* type, std::string value, F field, std::string caption = {}) {
        pairs.push_back({type, std::move(value), field,
                         caption.empty() ? FieldCaption(field) : std::move(caption)});
    };
    // The untrimmed texts joined by spaces, then trimmed as a whole.
    const std::string givenNames = TrimBlanks(form[F::GivenName] + " " + form[F::Patronymic]);
    // A legal entity is named by its organisation; anyone else by surname, given name and
    // patronymic joined, the caption then naming all three so that a too-long CN is explained.
    if (legal)
        add("CN", TrimBlanks(form[F::OrgName]), F::OrgName);
    else
        add("CN",
            TrimBlanks(form[F::Surname] + " " + form[F::GivenName] + " " + form[F::Patronymic]),
            F::Surname, Ansi("Фамилия, Имя и Отчество вместе"));
    // The country is fixed and belongs to no field, so a problem with it is reported unfocused.
    pairs.push_back({"C", "RU", std::nullopt, "C"});
    if (legal)
        add("O", TrimBlanks(form[F::OrgName]), F::OrgName);
    add("ST", TrimBlanks(form[F::Region]), F::Region);
    add("L", TrimBlanks(form[F::Town]), F::Town);
    if (!IsBlank(form[F::Department]))
        add("OU", TrimBlanks(form[F::Department]), F::Department);
    if (!IsBlank(form[F::Position]))
        add("2.5.4.12", TrimBlanks(form[F::Position]), F::Position);
    if (!IsBlank(form[F::Email]))
        add("1.2.840.113549.1.9.1", TrimBlanks(form[F::Email]), F::Email);
    // INN is always sent left-padded with zeros to twelve digits, so a legal entity's ten-digit
    // INN goes out as "00" plus the ten; InnValue strips that prefix again when checking.
    add("1.2.643.3.131.1.1", PadLeft(form[F::Inn], 12, '0'), F::Inn);
    // Legal entities send the OGRN attribute; others send the OGRNIP attribute only when the field
    // holds text.
    if (legal)
        add("1.2.643.100.1", TrimBlanks(form[F::Ogrn]), F::Ogrn);
    else if (!form[F::Ogrn].empty())
        add("1.2.643.100.5", TrimBlanks(form[F::Ogrn]), F::Ogrn);
    if (!IsBlank(form[F::Snils]))
        add("1.2.643.100.3", SnilsDigits(TrimBlanks(form[F::Snils])), F::Snils);
    if (!IsBlank(form[F::Street]))
        add("2.5.4.9", form[F::Street], F::Street);
    add("2.5.4.4", TrimBlanks(form[F::Surname]), F::Surname);
    add("2.5.4.42", givenNames, F::GivenName, Ansi("Имя и Отчество вместе"));
    if (legal && !IsBlank(form[F::Kpp]))
        add("1.2.840.113549.1.9.2", Ansi("КПП=") + TrimBlanks(form[F::Kpp]), F::Kpp);
    return pairs;
}

// Label for the key and the request file: the trimmed INN, plus "-" and the KPP for a legal entity
// that has one; INN 7701234567 and KPP 770101001 give "7701234567-770101001".
std::string SubscriberTag(const SubjectForm& form) {
    using F = SubjectField;
    std::string tag = TrimBlanks(form[F::Inn]);
    if (form.owner == OwnerType::LegalEntity && !IsBlank(form[F::Kpp]))
        tag += "-" + TrimBlanks(form[F::Kpp]);
    return tag;
}

std::vector<std::string> SubjectArray(const std::vector<RequestAttribute>& subject) {
    std::vector<std::string> strings;
    // Two strings per attribute, type then value, in list order; both are converted from
    // Windows-1251 to UTF-8.
    strings.reserve(2 * subject.size());
    for (const RequestAttribute& pair : subject) {
        strings.push_back(EncodeUtf8(Utf16FromAnsi(pair.type)));
        strings.push_back(EncodeUtf8(Utf16FromAnsi(pair.value)));
    }
    return strings;
}

// A comma-separated OID list whose last entry carries the validity in months as its final arc; 12
// makes it end in "1.2.643.3.6.0.12".
std::string ExtendedKeyUsage(int months) {
    return "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.5.1.28.2,"
           "1.2.643.5.1.28.3,1.2.643.5.1.28.4,1.2.643.3.6.78.4.5,1.2.643.3.6.0." +
           std::to_string(months);
}

void CheckRequestSubject(const SubjectForm& form) {
    // The list is the one the request will carry, so the checks see padding, joined names and
    // prefixes as sent; the first failing attribute ends the check.
    for (const RequestAttribute& pair : RequestSubject(form)) {
        const AttributeEncoding* encoding = EncodingOf(pair.type);
        if (encoding == nullptr)
            throw std::logic_error("the request sends " + pair.type + " without its rules");
        if (const std::optional<EncodingProblem> problem =
                EncodingProblemOf(*encoding, pair.value)) {
            const std::string message = ProblemMessage(*problem, pair.caption, pair.value.size());
            // The error focuses the attribute's source field when it has one; the country has
            // none.
            throw pair.field ? SubjectCheckError::OnField(message, *pair.field)
                             : SubjectCheckError::Unfocused(message);
        }
    }
}

}  // namespace certdesk
