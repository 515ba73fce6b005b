// The subject of a certificate request as the form gives it, the subscriber tag, and how a
// request carries each subject attribute. All text is Windows-1251.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certdesk/subject_checks.h"

namespace certdesk {

// The ASN.1 string types of a request's subject.
enum class Asn1String { Utf8, Printable, Ia5, Numeric };

// How a request carries one subject attribute: its string type and the length of its value in
// characters (RFC 5280's upper bounds; the qualified-certificate rules give INN, OGRN, OGRNIP and
// SNILS one length of digits each).
struct AttributeEncoding {
    std::string_view type;  // as the token takes it: "CN" or a dotted OID
    Asn1String string;
    std::size_t minLength;
    std::size_t maxLength;
};

// The rules of an attribute the request sends; null for any other type.
const AttributeEncoding* EncodingOf(std::string_view type);

// Why a value cannot go into its attribute.
struct EncodingProblem {
    enum class Kind { TooShort, TooLong, Character };
    Kind kind;
    // The length bound broken, or the offending character (a Windows-1251 byte).
    std::size_t bound = 0;
    unsigned char character = 0;
};

// Nothing when the attribute carries the value.
std::optional<EncodingProblem> EncodingProblemOf(const AttributeEncoding& encoding,
                                                 std::string_view value);

// One (type, value) pair of the request's subject, with the form field it comes from.
struct RequestAttribute {
    std::string type;
    std::string value;
    // None for the country, which no field gives.
    std::optional<SubjectField> field;
    // The field's caption, or the captions of the fields joined into the value.
    std::string caption;
};

// The pairs in the order the request carries them, from a form the checks have passed.
std::vector<RequestAttribute> RequestSubject(const SubjectForm& form);

// The label and identifier of the key pair: the INN, and for an organisation with a KPP "-" and
// the KPP.
std::string SubscriberTag(const SubjectForm& form);

// The subject as the token takes it: UTF-8 strings, type and value alternating.
std::vector<std::string> SubjectArray(const std::vector<RequestAttribute>& subject);

// The extended key usages of a request; the last one carries the months of validity asked for.
std::string ExtendedKeyUsage(int months);

// Throws SubjectCheckError, naming the field, for the first value of the request's subject that
// its attribute cannot carry.
void CheckRequestSubject(const SubjectForm& form);

}  // namespace certdesk
