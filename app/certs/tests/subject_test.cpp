/*
 * Table-driven tests pin down how GetDNValue picks one attribute's value out of a subject string
 * and how DecodeHexEscapes turns \xNN escapes into text. Each case is written as UTF-8. The input
 * and the expected result both pass through Ansi before the call and the comparison, so the
 * functions run on the program's own encoding. test::CaseName() supplies the generated test names.
 */
#include <gtest/gtest.h>

#include "certdesk/codec.h"
#include "certdesk/subject_string.h"
#include "certdesk/test_support.h"

namespace certdesk {

namespace {

using certdesk::test::PrintTo;

// Cases are written in UTF-8 and compared as program text.
struct LookupCase {
    const char* name;
    std::string subject;
    std::string key;
    std::string expected;
};

class GetDNValueTable : public ::testing::TestWithParam<LookupCase> {};

// An absent key, a malformed subject and an empty value all come back as an empty string rather
// than an error, so the expected value is the only signal.
TEST_P(GetDNValueTable, FindsTheValue) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(GetDNValue(Ansi(c.subject), c.key), Ansi(c.expected));
}

// The cases fix the rules. A key matches only right after the start or a comma, exactly and
// case-sensitively ("XCN", " O" and "o" miss), and the first match wins. A value may hold a comma
// but not '=', except unstructuredName, by name or by OID, whose value runs to the first comma. A
// key can be found inside another value, escapes are decoded, and a trailing comma stays in the
// last value.
INSTANTIATE_TEST_SUITE_P(
    Lookup, GetDNValueTable,
    ::testing::Values(
        LookupCase{"middle", "CN=Иванов Иван,O=ООО Ромашка,L=Челябинск", "O", "ООО Ромашка"},
        LookupCase{"first", "CN=Иванов Иван,O=ООО Ромашка,L=Челябинск", "CN", "Иванов Иван"},
        LookupCase{"last", "CN=Иванов Иван,O=ООО Ромашка,L=Челябинск", "L", "Челябинск"},
        LookupCase{"absent", "CN=Иванов Иван,O=ООО Ромашка,L=Челябинск", "X", ""},
        LookupCase{"comma_in_value", "CN=x,O=Рога, копыта,L=Москва", "O", "Рога, копыта"},
        LookupCase{"equals_in_value", "CN=a=b,O=x", "CN", ""},
        LookupCase{"unstructured_to_first_comma",
                   "unstructuredName=INN=1234567890/КПП=123456789,CN=x", "unstructuredName",
                   "INN=1234567890/КПП=123456789"},
        LookupCase{"unstructured_by_oid", "1.2.840.113549.1.9.2=a=b,c,d=e", "1.2.840.113549.1.9.2",
                   "a=b"},
        LookupCase{"unstructured_last", "CN=x,unstructuredName=INN=1/КПП=2", "unstructuredName",
                   "INN=1/КПП=2"},
        LookupCase{"later_key_inside_value", "unstructuredName=INN=1234567890,CN=x", "INN",
                   "1234567890"},
        LookupCase{"key_with_space", "CN=x, O=y", "O", ""},
        LookupCase{"case_sensitive", "CN=x,o=y", "O", ""},
        LookupCase{"first_occurrence_wins", "CN=x,O=one,O=two", "O", "one"},
        LookupCase{"empty_value", "CN=,O=y", "CN", ""},
        LookupCase{"no_equals_at_all", "garbage", "CN", ""},
        LookupCase{"empty_subject", "", "CN", ""},
        LookupCase{"key_is_suffix_of_longer", "XCN=a,CN=b", "CN", "b"},
        LookupCase{"escaped_value", "CN=\\xD0\\x9F\\xD1\\x80\\xD0\\xB8,O=y", "CN", "При"},
        LookupCase{"trailing_comma_only", "CN=x,", "CN", "x,"}),
    test::CaseName());

struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class DecodeHexEscapesTable : public ::testing::TestWithParam<EscapeCase> {};

// Text before the first escape is kept as it is. From the first escape on, the decoded bytes plus
// any plain text after them must form valid UTF-8, else the whole result is empty, as \xD0\x41 and
// \x41Ж show.
TEST_P(DecodeHexEscapesTable, DecodesUtf8Bytes) {
    EXPECT_EQ(DecodeHexEscapes(Ansi(GetParam().text)), Ansi(GetParam().expected));
}

// Hex digits may be of either case, and a single digit at the end is enough. A bare \x stays
// literal, an escape of zero or of non-hex such as \xZZ or \x-1 is dropped, and a backslash before
// any other letter is kept.
INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodeHexEscapesTable,
    ::testing::Values(EscapeCase{"none", "ООО Ромашка", "ООО Ромашка"},
                      EscapeCase{"all_escaped", "\\xD0\\x9F\\xD1\\x80\\xD0\\xB8", "При"},
                      EscapeCase{"prefix_kept", "ООО \\xD0\\x9F", "ООО П"},
                      EscapeCase{"too_short", "abc\\x", "abc\\x"},
                      EscapeCase{"zero_and_non_hex_dropped", "\\x41\\x00\\xZZ\\x42", "AB"},
                      EscapeCase{"lower_case_hex", "\\xd0\\x9f", "П"},
                      EscapeCase{"one_digit_at_end", "\\x4", "\x04"},
                      EscapeCase{"plain_after_escape", "\\x41bc", "Abc"},
                      EscapeCase{"invalid_utf8_empties", "\\xD0\\x41", ""},
                      EscapeCase{"cyrillic_after_escape_is_not_utf8", "\\x41Ж", ""},
                      EscapeCase{"backslash_without_x", "\\x41\\n", "A\\n"},
                      EscapeCase{"sign_is_not_hex", "\\x41\\x-1", "A"}),
    test::CaseName());

}  // namespace
}  // namespace certdesk
