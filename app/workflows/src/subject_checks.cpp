/*
 * Checks and normalises the subject form before a certificate request is made. CheckSubject walks
 * the fields in a fixed order, throwing SubjectCheckError at the first failure, and rewrites
 * position, region, town, organisation name and department in place with normalised text, clearing
 * the last two for non-legal owners. It ends with CheckRequestSubject, so the request's encoding
 * rules see the normalised values. The INN, OGRN, OGRNIP, SNILS and e-mail tests also serve
 * DrawsRequiredState, which decides which fields are drawn as needing input. Text is handled as
 * Windows-1251 bytes.
 */
#include "certdesk/subject_checks.h"

#include <array>
#include <cstdint>
#include <utility>

#include "certdesk/codec.h"
#include "certdesk/request_subject.h"
#include "certdesk/trim.h"

namespace certdesk {
namespace {

// Limit for position, department, organisation name, region and town, tested on the text as typed.
constexpr std::size_t kMaxSubjectLength = 64;

unsigned char Code(char c) {
    return static_cast<unsigned char>(c);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

int DigitValue(char c) {
    return c - '0';
}

// Digits accumulate in 64 bits; fourteen digits, the most any caller here passes, stay far inside
// that range.
std::uint64_t NumberOf(std::string_view digits) {
    std::uint64_t n = 0;
    for (char c : digits)
        n = n * 10 + static_cast<std::uint64_t>(DigitValue(c));
    return n;
}

// Sums the first N digits times their weights; later digits are not read, so the check digits can
// follow.
template <std::size_t N>
int WeightedSum(std::string_view digits, const std::array<int, N>& weights) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += weights[i] * DigitValue(digits[i]);
    return sum;
}

// Remainder mod 11, then mod 10, so a remainder of 10 becomes 0; a sum of 120 gives 120 % 11 = 10,
// then 0.
int CheckDigit(int sum) {
    return sum % 11 % 10;
}

// Characters a subject text may keep; everything else becomes a space.
bool IsSubjectChar(unsigned char c) {
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    if (c >= 0xC0)  // "А".."я"
        return true;
    switch (c) {
        case ' ':
        case '(':
        case ')':
        case ',':
        case '-':
        case '.':
        case ':':
        case ';':
        case '@':
        case '_':
        case 0xB8:  // "ё"
            return true;
        default:
            return false;
    }
}

// Upper case in the Windows-1251 code page, the Cyrillic letters of its upper half included.
char UpperCase(char ch) {
    const unsigned char c = Code(ch);
    // Latin a-z and the block from 0xE0 sit 0x20 above their capitals; other lower-case letters of
    // the upper half are looked up in the pair table, and anything not listed comes back
    // unchanged.
    if ((c >= 'a' && c <= 'z') || c >= 0xE0)
        return static_cast<char>(c - 0x20);
    static constexpr std::array<std::pair<unsigned char, unsigned char>, 15> kPairs{{
        {0x90, 0x80},
        {0x83, 0x81},
        {0x9A, 0x8A},
        {0x9C, 0x8C},
        {0x9D, 0x8D},
        {0x9E, 0x8E},
        {0x9F, 0x8F},
        {0xA2, 0xA1},
        {0xBC, 0xA3},
        {0xB4, 0xA5},
        {0xB8, 0xA8},
        {0xBA, 0xAA},
        {0xBF, 0xAF},
        {0xB3, 0xB2},
        {0xBE, 0xBD},
    }};
    for (auto [lower, upper] : kPairs)
        if (c == lower)
            return static_cast<char>(upper);
    return ch;
}

[[noreturn]] void Fail(const std::string& message, SubjectField focus) {
    throw SubjectCheckError::OnField(message, focus);
}

// Message that the field is required, ending with the field's caption.
std::string Required(SubjectField field) {
    return Ansi("Для выпуска КВАЛИФИЦИРОВАННОГО сертификата для ЮР лиц требуется указывать ") +
           FieldCaption(field);
}

[[noreturn]] void FailRequired(SubjectField field) {
    Fail(Required(field), field);
}

[[noreturn]] void FailLength(SubjectField field, std::size_t length) {
    Fail(Ansi("Длина поля ") + FieldCaption(field) + Ansi(" превосходит ограничение в  ") +
             std::to_string(kMaxSubjectLength) + Ansi(" Пожалуйста сократите на ") +
             std::to_string(length - kMaxSubjectLength) + Ansi(" символов!"),
         field);
}

// Область and Город: required, limited and normalised alike.
void CheckPlace(SubjectForm& form, SubjectField field) {
    // Blank or over-long text fails before normalisation; the normalised text then replaces the
    // field.
    std::string& text = form[field];
    if (IsBlank(text))
        Fail(Ansi("Заполните ") + FieldCaption(field), field);
    if (text.size() > kMaxSubjectLength)
        FailLength(field, text.size());
    text = NormalizeSubjectText(text);
}

}  // namespace

bool IsValidINN(std::string_view s) {
    if (!AllDigits(s))
        return false;
    // Ten digits carry one check digit over the first nine; twelve digits carry two, the eleventh
    // over the first ten and the twelfth over the first eleven, and both must match. Any other
    // length, empty included, fails.
    if (s.size() == 10) {
        static constexpr std::array<int, 9> kWeights{2, 4, 10, 3, 5, 9, 4, 6, 8};
        return CheckDigit(WeightedSum(s, kWeights)) == DigitValue(s[9]);
    }
    if (s.size() == 12) {
        static constexpr std::array<int, 10> kWeights11{7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
        static constexpr std::array<int, 11> kWeights12{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
        return CheckDigit(WeightedSum(s, kWeights11)) == DigitValue(s[10]) &&
               CheckDigit(WeightedSum(s, kWeights12)) == DigitValue(s[11]);
    }
    return false;
}

bool IsValidOGRN(std::string_view s) {
    if (s.size() != 13 || !AllDigits(s))
        return false;
    // The first twelve digits as a number, mod 11 with 10 counted as 0, must equal the thirteenth;
    // a remainder of 7 needs a last digit of 7.
    std::uint64_t r = NumberOf(s.substr(0, 12)) % 11;
    if (r == 10)
        r = 0;
    return r == static_cast<std::uint64_t>(DigitValue(s[12]));
}

bool IsValidOGRNIP(std::string_view s) {
    if (s.size() != 15 || !AllDigits(s))
        return false;
    // The first fourteen digits as a number, mod 13 then mod 10, must equal the fifteenth; a
    // remainder of 11 needs a last digit of 1.
    return NumberOf(s.substr(0, 14)) % 13 % 10 == static_cast<std::uint64_t>(DigitValue(s[14]));
}

bool IsValidSNILS(std::string_view s) {
    // Positions (from 0) of the nine number digits and the two check digits.
    static constexpr std::array<std::size_t, 11> kWritten{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13};
    static constexpr std::array<std::size_t, 11> kPlain{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::array<std::size_t, 11>* positions = nullptr;
    if (s.size() == 14)
        positions = &kWritten;
    else if (s.size() == 11)
        positions = &kPlain;
    else
        return false;
    // No digit test: a character's value is its distance from "0", modulo 256.
    auto value = [&](std::size_t i) {
        return static_cast<int>(static_cast<unsigned char>(Code(s[(*positions)[i]]) - '0'));
    };
    // Weights run from 9 down to 1 over the number digits: digits 123456789 sum to 165, 165 % 101
    // = 64, so the check digits must read 64; a sum of 100 or 101 needs 00.
    int sum = 0;
    for (std::size_t i = 0; i < 9; ++i)
        sum += static_cast<int>(9 - i) * value(i);
    const int check = (10 * value(9) + value(10)) % 256;
    return sum % 101 % 100 == check;
}

bool IsValidEmail(std::string_view s) {
    const std::size_t at = s.find('@');
    // Needs an "@" at neither end; only the first "@" is located.
    if (at == std::string_view::npos || at == 0 || at == s.size() - 1)
        return false;
    for (char ch : s) {
        const unsigned char c = Code(ch);
        // BEL, LF, CR, space and bytes from 0xC0 up make the address invalid; every other byte
        // passes.
        if (c == 7 || c == 10 || c == 13 || c == 32 || c >= 0xC0)
            return false;
    }
    return true;
}

std::string NormalizeSubjectText(std::string_view s) {
    std::string kept(s);
    for (char& ch : kept) {
        if (Code(ch) == 0xA8)  // "Ё" -> "Е"
            ch = static_cast<char>(0xC5);
        // Commas and every byte IsSubjectChar rejects become spaces; trimming and the collapse
        // below leave single spaces, so "a,,b!c " becomes "a b c".
        if (!IsSubjectChar(Code(ch)) || ch == ',')
            ch = ' ';
    }
    const std::string trimmed = TrimBlanks(kept);
    std::string out;
    out.reserve(trimmed.size());
    // A space is kept only when the last kept character is not one; leading and trailing blanks
    // are already gone.
    for (char ch : trimmed)
        if (ch != ' ' || out.empty() || out.back() != ' ')
            out.push_back(ch);
    return out;
}

std::string NormalizeOrgName(std::string_view s) {
    // Each "+" becomes a spaced word, which the normalisation then joins with single spaces, so
    // "A+B" and "A + B" give the same text.
    const std::string plus = Ansi(" плюс ");
    std::string expanded;
    for (char ch : s) {
        if (ch == '+')
            expanded += plus;
        else
            expanded.push_back(ch);
    }
    return NormalizeSubjectText(expanded);
}

std::string NormalizePosition(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each comma becomes a full stop and the next non-space character is upper-cased, so
        // "head, sales" becomes "head. Sales"; the spaces between are kept.
        if (out[i] != ',')
            continue;
        out[i] = '.';
        std::size_t next = i + 1;
        while (next < out.size() && out[next] == ' ')
            ++next;
        if (next < out.size())
            out[next] = UpperCase(out[next]);
    }
    return out;
}

std::string InnValue(std::string_view innText, OwnerType owner) {
    std::string t = TrimBlanks(innText);
    // A legal entity's INN padded to twelve with two leading zeros is cut back to ten, so
    // "007701234567" becomes "7701234567"; other values are only trimmed.
    if (owner == OwnerType::LegalEntity && t.size() == 12 && t[0] == '0' && t[1] == '0')
        t.erase(0, 2);
    return t;
}

// True when a field should be drawn as needing input; marked gates every rule except Blank and
// Snils.
bool DrawsRequiredState(UnderlineRule rule, std::string_view text, bool marked, OwnerType owner) {
    switch (rule) {
        case UnderlineRule::Blank:
            return IsBlank(text);
        case UnderlineRule::MarkedBlank:
            return marked && IsBlank(text);
        case UnderlineRule::Snils:
            return !IsValidSNILS(TrimBlanks(text));
        case UnderlineRule::Email:
            return marked && !IsValidEmail(TrimBlanks(text));
        case UnderlineRule::Ogrn:
            if (!marked)
                return false;
            if (owner == OwnerType::LegalEntity)
                return !IsValidOGRN(TrimBlanks(text));
            if (owner == OwnerType::Entrepreneur)
                return !IsValidOGRNIP(TrimBlanks(text));
            // Owners other than a legal entity or an entrepreneur have no OGRN rule.
            return false;
        case UnderlineRule::Inn:
            return marked && !IsValidINN(InnValue(text, owner));
        case UnderlineRule::None:
        case UnderlineRule::Never:
            return false;
    }
    return false;
}

void CheckSubject(SubjectForm& form) {
    using F = SubjectField;
    // Owner type comes first, since the INN length and several rules below depend on it.
    if (form.owner == OwnerType::None)
        throw SubjectCheckError::OnOwnerType(Ansi("Не указан тип владельца сертификата!"));
    const bool legal = form.owner == OwnerType::LegalEntity;

    const std::string inn = InnValue(form[F::Inn], form.owner);
    // A legal entity needs ten digits, others twelve; a mismatch is reported on the owner type
    // selector, as either the type or the INN may be wrong.
    if (inn.size() != (legal ? 10u : 12u)) {
        throw SubjectCheckError::OnOwnerType(
            inn.empty() ? Ansi("Укажите ИНН!")
                        : Ansi("Тип владельца сертификата не соответствует ИНН!"));
    }

    for (const F required : {F::Surname, F::GivenName, F::Snils})
        if (IsBlank(form[required]))
            FailRequired(required);
    if (!IsValidSNILS(TrimBlanks(form[F::Snils])))
        Fail(Ansi("Укажите правильное значение СНИЛС!"), F::Snils);

    const std::string email = TrimBlanks(form[F::Email]);
    // An empty address or "0" fails before the syntax test.
    if (email.empty() || email == "0" || !IsValidEmail(form[F::Email]))
        Fail(Ansi("Необходимо указать правильный e-mail"), F::Email);

    std::string& position = form[F::Position];
    // Tested on the text as typed; the normalisation below never lengthens it.
    if (position.size() > kMaxSubjectLength)
        FailLength(F::Position, position.size());
    position = NormalizeSubjectText(NormalizePosition(position));

    CheckPlace(form, F::Region);
    CheckPlace(form, F::Town);

    if (IsBlank(form[F::Street]))
        FailRequired(F::Street);

    std::string& orgName = form[F::OrgName];
    if (legal) {
        if (IsBlank(orgName))
            Fail(Ansi("Заполните ") + FieldCaption(F::OrgName), F::OrgName);
        if (orgName.size() > kMaxSubjectLength)
            FailLength(F::OrgName, orgName.size());
        orgName = NormalizeOrgName(orgName);
    } else if (!IsBlank(orgName)) {
        // Organisation name and department are cleared for non-legal owners, so neither reaches
        // the request.
        orgName.clear();
    }

    std::string& department = form[F::Department];
    if (!legal && !IsBlank(department))
        department.clear();
    if (department.size() > kMaxSubjectLength)
        FailLength(F::Department, department.size());
    department = NormalizeSubjectText(department);

    // Tested after normalisation, so a position made only of rejected characters counts as blank.
    if (legal && IsBlank(position))
        FailRequired(F::Position);

    // A blank OGRN is reported without focusing a field.
    if (IsBlank(form[F::Ogrn]))
        throw SubjectCheckError::Unfocused(Required(F::Ogrn));
    const std::string ogrn = TrimBlanks(form[F::Ogrn]);
    if (!(legal ? IsValidOGRN(ogrn) : IsValidOGRNIP(ogrn)))
        Fail(Ansi("Укажите правильный ОГРН(ИП)!"), F::Ogrn);

    if (!IsValidINN(inn))
        Fail(Ansi("Укажите правильное значение ИНН!"), F::Inn);

    // Last, the normalised form is held to the request's own per-attribute encoding rules.
    CheckRequestSubject(form);
}

}  // namespace certdesk
