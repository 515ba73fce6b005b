// The request's subject built from the form, and the edge subjects: whatever the checks let
// through, the real token makes a request of, as certtool and openssl read it; whatever they
// refuse, the token refuses too.
#include "certdesk/request_subject.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "subject_forms.h"

namespace certdesk {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // type, UTF-8 value

// The form keeps ANSI text, so values are converted to UTF-8 here so that expectations can be
// written as UTF-8 literals.
Pairs Utf8Pairs(const std::vector<RequestAttribute>& subject) {
    Pairs pairs;
    for (const RequestAttribute& a : subject)
        pairs.emplace_back(a.type, Utf8FromAnsi(a.value));
    return pairs;
}

// The form is taken by value, so the base form a case starts from stays untouched and every case
// gets its own copy.
SubjectForm With(SubjectForm form, const std::function<void(SubjectForm&)>& change) {
    change(form);
    return form;
}

struct SubjectCase {
    const char* name;
    SubjectForm form;
    std::string tag;
    Pairs pairs;
};

// Lets gtest print the case name instead of the whole struct.
std::ostream& operator<<(std::ostream& os, const SubjectCase& c) {
    return os << c.name;
}

class RequestSubjectTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(RequestSubjectTest, PairsAndTag) {
    // The comparison includes the order of the attributes, not just their presence.
    EXPECT_EQ(Utf8Pairs(RequestSubject(GetParam().form)), GetParam().pairs);
    EXPECT_EQ(Utf8FromAnsi(SubscriberTag(GetParam().form)), GetParam().tag);
}

std::vector<SubjectCase> SubjectCases() {
    const SubjectForm legal = With(ValidLegalEntity(), [](SubjectForm& t) {
        t[SubjectField::GivenName] = Ansi("Иван");
        t[SubjectField::Patronymic] = Ansi("Иванович");
        // The leading space survives into the street attribute, while the spaces around КПП do
        // not, as the pairs and tag below show.
        t[SubjectField::Street] = Ansi(" ул. Вавилова, д. 19");
        t[SubjectField::Kpp] = " 773601001 ";
    });
    // For a legal entity, CN repeats the organisation name. ИНН appears padded to 12, and GN joins
    // the given name and patronymic with one space.
    const Pairs legalPairs = {
        {"CN", "ПАО Сбербанк"},
        {"C", "RU"},
        {"O", "ПАО Сбербанк"},
        {"ST", "77 г. Москва"},
        {"L", "Москва"},
        {"OU", "Руководство"},
        {"2.5.4.12", "Генеральный директор"},
        {"1.2.840.113549.1.9.1", "ivanov@example.ru"},
        {"1.2.643.3.131.1.1", "007707083893"},
        {"1.2.643.100.1", "1027700132195"},
        {"1.2.643.100.3", "11223344595"},
        {"2.5.4.9", " ул. Вавилова, д. 19"},
        {"2.5.4.4", "Иванов"},
        {"2.5.4.42", "Иван Иванович"},
    };
    // КПП comes last, as the unstructured name "КПП=773601001", and it also ends the tag after a
    // hyphen.
    Pairs legalWithKpp = legalPairs;
    legalWithKpp.emplace_back("1.2.840.113549.1.9.2", "КПП=773601001");
    // The trailing space after the given name is dropped, and with no patronymic GN is just
    // "Пётр". The request has no O, OU or title, and OGRN goes under the OGRNIP type
    // 1.2.643.100.5.
    const SubjectForm entrepreneur = With(ValidEntrepreneur(), [](SubjectForm& t) {
        t[SubjectField::Surname] = Ansi("Петров");
        t[SubjectField::GivenName] = Ansi("Пётр ");
        t[SubjectField::Snils] = "11223344595";
        t[SubjectField::Position].clear();
        t[SubjectField::Kpp] = "773601001";  // an entrepreneur has none, whatever the field holds
    });
    // A КПП of only blanks drops both the attribute and the tag suffix. A 10-digit ИНН keeps its
    // 10 digits in the tag but is padded in the request.
    return {
        {"LegalEntityWithKpp", legal, "007707083893-773601001", legalWithKpp},
        {"LegalEntityWithoutKpp", With(legal, [](SubjectForm& t) { t[SubjectField::Kpp] = " "; }),
         "007707083893", legalPairs},
        {"TenDigitInnFieldPaddedInTheRequestOnly",
         With(legal, [](SubjectForm& t) { t[SubjectField::Inn] = "7707083893"; }),
         "7707083893-773601001", legalWithKpp},
        {"EntrepreneurWithoutPatronymic",
         entrepreneur,
         "500100732259",
         {{"CN", "Петров Пётр"},
          {"C", "RU"},
          {"ST", "77 г. Москва"},
          {"L", "Москва"},
          {"1.2.840.113549.1.9.1", "ivanov@example.ru"},
          {"1.2.643.3.131.1.1", "500100732259"},
          {"1.2.643.100.5", "304500116000157"},
          {"1.2.643.100.3", "11223344595"},
          {"2.5.4.9", "ул. Вавилова, д. 19"},
          {"2.5.4.4", "Петров"},
          {"2.5.4.42", "Пётр"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Forms, RequestSubjectTest, ::testing::ValuesIn(SubjectCases()));

TEST(RequestSubject, TheTokenTakesUtf8TypesAndValuesAlternating) {
    // Types pass through unchanged and values are converted to UTF-8, flattened as type, value,
    // type, value.
    const std::vector<std::string> strings = SubjectArray(
        {{"CN", Ansi("Ёж"), SubjectField::OrgName, ""}, {"C", "RU", std::nullopt, ""}});
    EXPECT_EQ(strings, (std::vector<std::string>{"CN", "\xD0\x81\xD0\xB6", "C", "RU"}));
}

TEST(RequestSubject, ExtendedKeyUsageEndsWithTheMonths) {
    // The month count ends the last OID, so 6 gives "...0.6".
    EXPECT_EQ(ExtendedKeyUsage(6),
              "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.5.1.28.2,"
              "1.2.643.5.1.28.3,1.2.643.5.1.28.4,1.2.643.3.6.78.4.5,1.2.643.3.6.0.6");
}

// --- The edge subjects through the checks, and the real token behind them. ---

// certtool's names of the attributes in its subject line.
const std::map<std::string, std::string> kCerttoolNames = {
    {"CN", "CN"},
    {"C", "C"},
    {"O", "O"},
    {"ST", "ST"},
    {"L", "L"},
    {"OU", "OU"},
    {"2.5.4.12", "title"},
    {"1.2.840.113549.1.9.1", "EMAIL"},
    {"1.2.643.3.131.1.1", "INN"},
    {"1.2.643.100.1", "OGRN"},
    {"1.2.643.100.5", "OGRNIP"},
    {"1.2.643.100.3", "SNILS"},
    {"2.5.4.9", "street"},
    {"2.5.4.4", "surName"},
    {"2.5.4.42", "givenName"},
    {"1.2.840.113549.1.9.2", "1.2.840.113549.1.9.2"},
};

// The string types openssl asn1parse names.
std::string Asn1parseName(Asn1String type) {
    // Gives asn1parse's spelling for each Asn1String, and an empty string for any value not
    // listed.
    switch (type) {
        case Asn1String::Utf8:
            return "UTF8STRING";
        case Asn1String::Printable:
            return "PRINTABLESTRING";
        case Asn1String::Ia5:
            return "IA5STRING";
        case Asn1String::Numeric:
            return "NUMERICSTRING";
    }
    return {};
}

int HexValue(char c) {
    // Digits map through '0'. Letters are folded to lower case by | 0x20, so 'A' and 'a' both give
    // 10. Nothing is validated here.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The content of a "#hex" value: the DER of one string, whose header is dropped.
std::string FromHexDer(const std::string& hex) {
    // Hex digits are taken in pairs, and a lone final digit is ignored.
    std::string der;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        der += static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
    if (der.size() < 2)
        return {};
    std::size_t header = 2;
    // A set high bit in the length byte means its low 7 bits count further length bytes. So 0x81
    // gives a header of 3, while a short length like 0x05 keeps it at 2.
    if (static_cast<unsigned char>(der[1]) & 0x80)
        header += static_cast<unsigned char>(der[1]) & 0x7F;
    return der.substr(header);
}

// certtool's subject line, RFC 4514 escapes undone: name and value of each attribute, in the
// order certtool prints them (the last one first).
Pairs CerttoolSubject(const std::string& info) {
    const std::string key = "Subject: ";
    const std::size_t at = info.find(key);
    if (at == std::string::npos)
        return {};
    // When no newline follows, find gives npos, the length wraps to a huge value, and substr takes
    // the rest of the text.
    const std::string line = info.substr(at + key.size(), info.find('\n', at) - at - key.size());
    Pairs attributes;
    std::string name;
    std::string value;
    bool inValue = false;
    bool hexForm = false;
    const auto finish = [&] {
        // A hex value still starts with '#', which substr(1) drops before decoding.
        attributes.emplace_back(name, hexForm ? FromHexDer(value.substr(1)) : value);
        name.clear();
        value.clear();
        inValue = hexForm = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!inValue) {
            if (c == '=') {
                inValue = true;
                // Only a '#' right after '=' marks the hex form, and a '#' later in a value is
                // ordinary text.
                hexForm = i + 1 < line.size() && line[i + 1] == '#';
            } else {
                name += c;
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            // A backslash with two hex digits yields one byte, so "\D0" gives 0xD0. Any other
            // escaped character is taken literally, so "\," gives ','.
            if (std::isxdigit(static_cast<unsigned char>(next)) && i + 2 < line.size() &&
                std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                value += static_cast<char>(HexValue(next) * 16 + HexValue(line[i + 2]));
                i += 2;
            } else {
                value += next;
                ++i;
            }
        } else if (c == ',') {
            // Only an unescaped comma ends an attribute, because escaped ones were consumed above.
            finish();
        } else {
            value += c;
        }
    }
    // The last attribute has no comma after it, so it is finished here. An empty name means there
    // was nothing to finish.
    if (!name.empty())
        finish();
    return attributes;
}

// The string type of each attribute, in the order of the request.
std::vector<std::string> Asn1StringTypes(const std::string& asn1parse) {
    // An attribute's value is the string primitive on the line right after its OBJECT line. Any
    // line without "prim: ", such as a constructed SET or SEQUENCE, breaks that link.
    std::vector<std::string> types;
    std::istringstream lines(asn1parse);
    bool afterObject = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t prim = line.find("prim: ");
        if (prim == std::string::npos) {
            afterObject = false;
            continue;
        }
        std::istringstream fields(line.substr(prim + 6));
        std::string type;
        // Only the first word after "prim: " is read as the type.
        fields >> type;
        if (afterObject && type.find("STRING") != std::string::npos && type != "OCTET" &&
            type != "BIT")
            types.push_back(type);
        afterObject = type == "OBJECT";
    }
    return types;
}

struct EdgeCase {
    const char* name;
    SubjectForm form;
    // When tokenSeesValue is false, only the checks are held to the refusal, and the token is not
    // tried.
    std::string refusal;  // UTF-8; empty when the request is made
    // A value the token's C strings cut short cannot reach the token to be refused there.
    bool tokenSeesValue = true;
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) {
    return os << c.name;
}

std::string Times(std::size_t count, const char* utf8) {
    // The text is built in UTF-8 and converted once, so count is in characters: Times(64, "Я") is
    // 64 letters.
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += utf8;
    return Ansi(out);
}

std::string TooLong(const char* caption, int bound, int over) {
    return std::string("Длина поля ") + caption + " превосходит ограничение в  " +
           std::to_string(bound) + " Пожалуйста сократите на " + std::to_string(over) +
           " символов!";
}

std::string BadCharacter(const char* caption, const char* shown) {
    return std::string("Поле ") + caption + " содержит символ " + shown +
           ", недопустимый в запросе на сертификат!";
}

// Most cases sit exactly on a bound and one past it. E-mail: 245 + 10 characters of "@x.example"
// make 255 and pass, while 246 make 256, over by 1. КПП: "КПП=" is 4, plus 251 sevens make 255,
// and 252 make 256.
std::vector<EdgeCase> EdgeCases() {
    const SubjectForm legal = ValidLegalEntity();
    const SubjectForm person = ValidEntrepreneur();
    const auto legalWith = [&](const std::function<void(SubjectForm&)>& change) {
        return With(legal, change);
    };
    const auto personWith = [&](const std::function<void(SubjectForm&)>& change) {
        return With(person, change);
    };
    return {
        {"OrganisationAt64",
         legalWith([](SubjectForm& t) { t[SubjectField::OrgName] = Times(64, "Я"); }), ""},
        {"OrganisationPastItsBoundOnlyAfterPlus",
         legalWith([](SubjectForm& t) { t[SubjectField::OrgName] = Times(60, "Я") + "+"; }),
         TooLong("Наименование", 64, 1)},
        {"OrganisationOfPunctuationOnly",
         legalWith([](SubjectForm& t) { t[SubjectField::OrgName] = Ansi("\"№\""); }),
         "Заполните Наименование"},
        {"RegionAt64", legalWith([](SubjectForm& t) { t[SubjectField::Region] = Times(64, "о"); }),
         ""},
        {"RegionNormalisedAway",
         legalWith([](SubjectForm& t) { t[SubjectField::Region] = Ansi("№"); }),
         "Заполните Область"},
        {"TownNormalisedAway", legalWith([](SubjectForm& t) { t[SubjectField::Town] = "/"; }),
         "Заполните Город"},
        {"PositionAt64",
         legalWith([](SubjectForm& t) { t[SubjectField::Position] = Times(64, "д"); }), ""},
        {"DepartmentAt64",
         legalWith([](SubjectForm& t) { t[SubjectField::Department] = Times(64, "б"); }), ""},
        {"EmailOfAsciiPunctuation",
         legalWith([](SubjectForm& t) { t[SubjectField::Email] = "a.b+c_d-e'f@x-y.example"; }), ""},
        {"EmailWithYo",
         legalWith([](SubjectForm& t) { t[SubjectField::Email] = Ansi("alyona.ё@example.ru"); }),
         BadCharacter("E-mail", "\"ё\"")},
        {"EmailWithNumeroSign",
         legalWith([](SubjectForm& t) { t[SubjectField::Email] = Ansi("№1@example.ru"); }),
         BadCharacter("E-mail", "\"№\"")},
        {"EmailAt255", legalWith([](SubjectForm& t) {
             t[SubjectField::Email] = std::string(245, 'a') + "@x.example";
         }),
         ""},
        {"EmailOf256", legalWith([](SubjectForm& t) {
             t[SubjectField::Email] = std::string(246, 'a') + "@x.example";
         }),
         TooLong("E-mail", 255, 1)},
        {"SnilsInWrittenForm",
         legalWith([](SubjectForm& t) { t[SubjectField::Snils] = "112 233-445.95"; }), ""},
        {"SnilsWithAValidNonDigit",
         legalWith([](SubjectForm& t) { t[SubjectField::Snils] = "1:223344566"; }),
         BadCharacter("СНИЛС", "\":\"")},
        {"StreetAt128",
         legalWith([](SubjectForm& t) { t[SubjectField::Street] = Times(128, "у"); }), ""},
        {"StreetOf129",
         legalWith([](SubjectForm& t) { t[SubjectField::Street] = Times(129, "у"); }),
         TooLong("Улица, дом", 128, 1)},
        {"StreetWithTab",
         legalWith([](SubjectForm& t) { t[SubjectField::Street] = Ansi("ул. Ленина,\tд. 1"); }),
         ""},
        {"KppMakingTheUnstructuredNameAt255",
         legalWith([](SubjectForm& t) { t[SubjectField::Kpp] = std::string(251, '7'); }), ""},
        {"KppMakingTheUnstructuredNameOf256",
         legalWith([](SubjectForm& t) { t[SubjectField::Kpp] = std::string(252, '7'); }),
         TooLong("КПП", 255, 1)},
        {"LongSurnameOfAnOrganisationsHolder",
         legalWith([](SubjectForm& t) { t[SubjectField::Surname] = Times(300, "ф"); }), ""},
        {"SurnameWithNul", legalWith([](SubjectForm& t) {
             t[SubjectField::Surname] = Ansi("Ива") + std::string(1, '\0') + Ansi("нов");
         }),
         BadCharacter("Фамилия", "с кодом 0"), false},
        {"NamesWithYoAndLatin", legalWith([](SubjectForm& t) {
             t[SubjectField::GivenName] = Ansi("Пётр");
             t[SubjectField::Patronymic] = "O'Neil-Smith";
         }),
         ""},
        {"EntrepreneurNamesTogetherAt64", personWith([](SubjectForm& t) {
             // CN joins the three names with spaces, so 20 + 1 + 20 + 1 + 22 = 64 passes, and 23
             // at the end makes 65.
             t[SubjectField::Surname] = Times(20, "ф");
             t[SubjectField::GivenName] = Times(20, "и");
             t[SubjectField::Patronymic] = Times(22, "о");
         }),
         ""},
        {"EntrepreneurNamesTogetherOf65", personWith([](SubjectForm& t) {
             t[SubjectField::Surname] = Times(20, "ф");
             t[SubjectField::GivenName] = Times(20, "и");
             t[SubjectField::Patronymic] = Times(23, "о");
         }),
         TooLong("Фамилия, Имя и Отчество вместе", 64, 1)},
        {"EntrepreneurSnilsInWrittenForm",
         personWith([](SubjectForm& t) { t[SubjectField::Snils] = "112-233-445 95"; }), ""},
    };
}

class EdgeSubjectTest : public ::testing::TestWithParam<EdgeCase> {
  protected:
    // One software token serves the whole suite. It is initialised, and the token library is
    // pointed at libKeyPorter.so, before any case runs.
    static void SetUpTestSuite() {
        store_ = new test::SoftTokenStore;
        store_->initToken();
        SetTokenLibraryName((test::binDir() / "libKeyPorter.so").string());
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }

    static std::string Request(const SubjectForm& form) {
        const std::string tag = SubscriberTag(form);
        return TokenGenCertRequests(test::kDefaultPin, tag, tag,
                                    SubjectArray(RequestSubject(form)));
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static test::SoftTokenStore* store_;
};

test::SoftTokenStore* EdgeSubjectTest::store_ = nullptr;

TEST_P(EdgeSubjectTest, ChecksAndTokenAgree) {
    const EdgeCase& edge = GetParam();
    SubjectForm form = edge.form;
    // A refused case must fail in CheckSubject with exactly the expected message. Unless the value
    // cannot reach the token, the token must refuse it too.
    if (!edge.refusal.empty()) {
        try {
            CheckSubject(form);
            FAIL() << "the checks let it through";
        } catch (const SubjectCheckError& e) {
            EXPECT_EQ(Utf8FromAnsi(e.Message()), edge.refusal);
        }
        if (edge.tokenSeesValue) {
            EXPECT_THROW(Request(form), Error) << "the token makes a request the checks refuse";
        }
        return;
    }
    ASSERT_NO_THROW(CheckSubject(form));
    const std::vector<RequestAttribute> subject = RequestSubject(form);
    const test::TempDir dir;
    const auto file = dir.path() / "request.req";
    // The request is written to a temporary directory that the two tools below read.
    test::writeText(file, Request(form));

    const test::CommandResult info =
        test::runCommand({"certtool", "--crq-info", "--infile", file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    Pairs expected;
    for (const RequestAttribute& a : subject)
        expected.insert(expected.begin(), {kCerttoolNames.at(a.type), Utf8FromAnsi(a.value)});
    EXPECT_EQ(CerttoolSubject(info.output), expected) << info.output;

    const test::CommandResult parsed =
        test::runCommand({"openssl", "asn1parse", "-in", file.string()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output;
    std::vector<std::string> types;
    for (const RequestAttribute& a : subject)
        types.push_back(Asn1parseName(EncodingOf(a.type)->string));
    EXPECT_EQ(Asn1StringTypes(parsed.output), types) << parsed.output;
}

INSTANTIATE_TEST_SUITE_P(Subjects, EdgeSubjectTest, ::testing::ValuesIn(EdgeCases()),
                         test::CaseName());

}  // namespace
}  // namespace certdesk
