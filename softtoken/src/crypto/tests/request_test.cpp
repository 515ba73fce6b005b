/*
 * Tests MakeCertificateRequest by reading its PEM output with openssl and certtool and by matching
 * DER built here. A fixed subject table gives each attribute's input and how each tool must show
 * it. A fixed extension list is compared byte for byte with an extensionRequest attribute built by
 * small local DER writers. Further suites check that the key pair must match, that each subject
 * attribute is carried only within its length bounds, and that malformed types, values and
 * extensions are refused with CKR_ARGUMENTS_BAD.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "certdesk/gost_tools.h"
#include "crypto_test.h"
#include "gost_crypto.h"

namespace softtoken::crypto {
namespace {

using certdesk::test::PrintTo;

// One subject attribute: the type as passed in, its value, and what each tool is expected to show
// for it.
struct SubjectEntry {
    std::string type;
    std::string value;
    std::string parsedName;    // the attribute as openssl asn1parse names it
    std::string stringType;    // the string type asn1parse shows
    std::string certtoolText;  // the attribute and value as certtool prints them
};

// Attributes in the order they must appear in the request, typed by short name or dotted OID. The
// national identifiers are expected as NUMERICSTRING, the email as IA5STRING, the country as
// PRINTABLESTRING, and the rest as UTF8STRING.
const std::vector<SubjectEntry> kSubject{
    {"CN", "Иванов Иван Иванович", "commonName", "UTF8STRING", "CN=Иванов Иван Иванович"},
    {"C", "RU", "countryName", "PRINTABLESTRING", "C=RU"},
    {"ST", "77 г. Москва", "stateOrProvinceName", "UTF8STRING", "ST=77 г. Москва"},
    {"L", "Москва", "localityName", "UTF8STRING", "L=Москва"},
    {"O", "ООО \"Ромашка\"", "organizationName", "UTF8STRING", "O=ООО \\\"Ромашка\\\""},
    {"OU", "Бухгалтерия", "organizationalUnitName", "UTF8STRING", "OU=Бухгалтерия"},
    {"2.5.4.12", "Главный бухгалтер", "title", "UTF8STRING", "title=Главный бухгалтер"},
    {"1.2.643.3.131.1.1", "007701234567", "INN", "NUMERICSTRING", "INN=007701234567"},
    {"1.2.643.100.1", "1027700132195", "OGRN", "NUMERICSTRING", "OGRN=1027700132195"},
    {"1.2.643.100.5", "304500116000157", "OGRNIP", "NUMERICSTRING", "OGRNIP=304500116000157"},
    {"1.2.643.100.3", "11223344595", "SNILS", "NUMERICSTRING", "SNILS=11223344595"},
    {"1.2.840.113549.1.9.1", "user@example.ru", "emailAddress", "IA5STRING",
     "EMAIL=user@example.ru"},
    {"2.5.4.9", "ул. Ленина, д. 1", "streetAddress", "UTF8STRING", "street=ул. Ленина\\, д. 1"},
    {"2.5.4.4", "Иванов", "surname", "UTF8STRING", "surName=Иванов"},
    {"2.5.4.42", "Иван Иванович", "givenName", "UTF8STRING", "givenName=Иван Иванович"},
    // certtool shows this attribute as the hex of its DER: a UTF8String here.
    {"1.2.840.113549.1.9.2", "КПП=770101001", "unstructuredName", "UTF8STRING",
     "1.2.840.113549.1.9.2=#0c10d09ad09fd09f3d373730313031303031"},
};

// Values in the three forms used: a comma list of key usage names, a comma list of dotted OIDs, or
// "DER:" followed by hex of the extension value.
const StringPairs kExtensions{
    {"keyUsage", "digitalSignature,keyEncipherment,dataEncipherment,nonRepudiation"},
    {"extendedKeyUsage",
     "1.3.6.1.5.5.7.3.4,1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6,1.2.643.5.1.28.2,1.2.643.5.1.28.3,"
     "1.2.643.5.1.28.4,1.2.643.3.6.0.15,1.2.643.3.6.78.4.5"},
    {"1.2.643.100.111",
     "DER:0C59D0A1D09AD097D09820C2ABD09AD180D0B8D0BFD182D0BED182D0BED0BAD0B5D0BDC2BB20D0B220D181"
     "D0BED181D182D0B0D0B2D0B520D0B8D0B7D0B4D0B5D0BBD0B8D18F20C2AB4A61436172746120D093D09ED0A1D0"
     "A2C2BB"},
    {"2.5.29.32", "DER:3014300806062A8503647101300806062A8503647102"},
};

// Minimal DER writing, so the expected extensions do not come from the code under test.
Bytes Tlv(unsigned char tag, const Bytes& content) {
    // Writes a definite-length header: short form below 128, then 0x81 with one length byte, then
    // 0x82 with two; larger contents are not handled. Example: 200 bytes gives 0x81 0xC8.
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else if (content.size() < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(content.size())});
    } else {
        out.insert(out.end(), {0x82, static_cast<unsigned char>(content.size() >> 8),
                               static_cast<unsigned char>(content.size() & 0xFF)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Oid(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    std::stringstream in(dotted);
    std::string arc;
    while (std::getline(in, arc, '.')) {
        arcs.push_back(std::stoul(arc));
    }
    // The first two arcs share one byte as 40 × first + second; for example, 1.2 gives 42.
    Bytes content{static_cast<unsigned char>(arcs[0] * 40 + arcs[1])};
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        Bytes groups;
        unsigned long v = arcs[i];
        // Later arcs go out in base 128, most significant group first, with the high bit set on
        // every byte but the last. Example: 200 gives 0x81 0x48.
        do {
            groups.insert(groups.begin(), static_cast<unsigned char>((v & 0x7F) | 0x80));
            v >>= 7;
        } while (v != 0);
        groups.back() &= 0x7F;
        content.insert(content.end(), groups.begin(), groups.end());
    }
    return Tlv(0x06, content);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An Extension SEQUENCE of OID and OCTET STRING with no critical flag.
Bytes Extension(const std::string& oid, const Bytes& value) {
    return Tlv(0x30, Concat({Oid(oid), Tlv(0x04, value)}));
}

// The extensionRequest attribute the four pairs must give, byte for byte.
Bytes ExpectedExtensionRequest() {
    // The extendedKeyUsage content lists the OIDs in the same order as kExtensions.
    Bytes usages;
    for (const char* oid :
         {"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6", "1.2.643.5.1.28.2",
          "1.2.643.5.1.28.3", "1.2.643.5.1.28.4", "1.2.643.3.6.0.15", "1.2.643.3.6.78.4.5"}) {
        usages = Concat({usages, Oid(oid)});
    }
    Bytes extensions = Concat({
        Extension("2.5.29.15", {0x03, 0x02, 0x04, 0xF0}),
        Extension("2.5.29.37", Tlv(0x30, usages)),
        Extension("1.2.643.100.111", test::fromHex(kExtensions[2].second.substr(4))),
        Extension("2.5.29.32", test::fromHex(kExtensions[3].second.substr(4))),
    });
    // The attribute is SEQUENCE { OID, SET { SEQUENCE of extensions } }, which the request must
    // contain byte for byte.
    return Tlv(0x30, Concat({Oid("1.2.840.113549.1.9.14"), Tlv(0x31, Tlv(0x30, extensions))}));
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

StringPairs Pairs(const std::vector<SubjectEntry>& entries) {
    StringPairs out;
    for (const auto& e : entries) {
        out.emplace_back(e.type, e.value);
    }
    return out;
}

class RequestTest : public ::testing::Test {
  protected:
    // Every request here is signed with the fixture's kCryptoProA pair, which is generated fresh
    // for each test.
    std::string Make(const StringPairs& subject, const StringPairs& extensions) {
        return MakeCertificateRequest(kCryptoProA, keys_.privateKey, keys_.publicValue, subject,
                                      extensions);
    }
    // What a tool prints of the request, whose file is its last argument.
    std::string Tool(std::vector<std::string> argv, const std::string& pem) {
        // Each call overwrites the same request.pem in the test's directory.
        const std::filesystem::path file = dir_.path() / "request.pem";
        test::writeText(file, pem);
        argv.push_back(file.string());
        auto result = test::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << argv.front() << "\n" << result.output;
        return result.output;
    }

    test::TempDir dir_;
    KeyPair keys_ = GenerateKeyPair(kCryptoProA);
};

TEST_F(RequestTest, SubjectKeepsOrderAndStringTypes) {
    std::string pem = Make(Pairs(kSubject), kExtensions);
    // rfind from position 0 tests a prefix: the output must begin with the PEM header line.
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << pem;

    // Each attribute name line of asn1parse followed by its string line.
    std::istringstream parsed(Tool({"openssl", "asn1parse", "-in"}, pem));
    std::vector<std::pair<std::string, std::string>> seen;
    std::string line;
    std::string pendingObject;
    while (std::getline(parsed, line)) {
        // The value after the colon that follows "prim:" holds the object name or the string text.
        auto colon = line.find(':', line.find("prim:") + 5);
        // An OBJECT line is remembered. A string line right after it, other than an OCTET or BIT
        // STRING, is paired with it as type and value. Any other line clears it, so only strings
        // directly after an OID are collected.
        if (line.find("prim: OBJECT") != std::string::npos) {
            pendingObject = line.substr(colon + 1);
            continue;
        }
        if (!pendingObject.empty() && line.find("STRING") != std::string::npos &&
            line.find("OCTET STRING") == std::string::npos &&
            line.find("BIT STRING") == std::string::npos) {
            std::istringstream fields(line.substr(line.find("prim:") + 5));
            std::string type;
            fields >> type;
            seen.emplace_back(pendingObject, type + " " + line.substr(colon + 1));
        }
        pendingObject.clear();
    }
    std::vector<std::pair<std::string, std::string>> expected;
    std::string certtoolSubject;
    for (const auto& e : kSubject) {
        expected.emplace_back(e.parsedName, e.stringType + " " + e.value);
        // certtool prints the last RDN first.
        certtoolSubject = e.certtoolText + (certtoolSubject.empty() ? "" : "," + certtoolSubject);
    }
    EXPECT_EQ(seen, expected);

    std::string info = Tool({"certtool", "--crq-info", "--infile"}, pem);
    // The trailing newline makes the whole subject line match, not just a prefix of it.
    EXPECT_NE(info.find("Subject: " + certtoolSubject + "\n"), std::string::npos) << info;
}

TEST_F(RequestTest, CarriesTheExtensionsExactlyAndVerifies) {
    std::string pem = Make({{"CN", "Проверка"}}, kExtensions);
    // The expected attribute is built independently, so this checks the exact DER of all four
    // extensions.
    EXPECT_TRUE(Contains(test::pemToDer("req", pem), ExpectedExtensionRequest()));

    std::string info = Tool({"certtool", "--crq-info", "--infile"}, pem);
    EXPECT_NE(info.find("Self signature: verified"), std::string::npos) << info;
    EXPECT_EQ(test::firstOutOfOrder(info, test::kBridgeExtensionsShown), std::nullopt) << info;
    // Both openssl req runs load the GOST engine so the key and signature can be read.
    EXPECT_NE(Tool({"openssl", "req", "-engine", "gost", "-verify", "-noout", "-in"}, pem)
                  .find("verify OK"),
              std::string::npos);
    EXPECT_NE(Tool({"openssl", "req", "-engine", "gost", "-text", "-noout", "-in"}, pem)
                  .find("Signature Algorithm: GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"),
              std::string::npos);
}

TEST_F(RequestTest, NoExtensionsGivesNoExtensionRequest) {
    std::string pem = Make({{"CN", "Без расширений"}}, {});
    // An empty list must leave out the extensionRequest attribute entirely rather than add an
    // empty one.
    EXPECT_FALSE(Contains(test::pemToDer("req", pem), Oid("1.2.840.113549.1.9.14")));
    EXPECT_NE(Tool({"certtool", "--crq-info", "--infile"}, pem).find("Self signature: verified"),
              std::string::npos);
}

TEST_F(RequestTest, ShortExtensionNameWithDerValue) {
    // Short names also take "DER:" values; basicConstraints must come out under OID 2.5.29.19.
    std::string pem = Make({{"CN", "x"}}, {{"basicConstraints", "DER:3000"}});
    EXPECT_TRUE(Contains(test::pemToDer("req", pem), Extension("2.5.29.19", {0x30, 0x00})));
}

TEST_F(RequestTest, PublicValueOfAnotherKeyIsRefused) {
    Bytes other = GenerateKeyPair(kCryptoProA).publicValue;
    // A public value that does not belong to the private key must make request building throw.
    EXPECT_THROW(MakeCertificateRequest(kCryptoProA, keys_.privateKey, other, {{"CN", "x"}}, {}),
                 Error);
}

struct BadRequestCase {
    const char* name;
    StringPairs subject;
    StringPairs extensions;
};

// Reuses the fixture's key and Make for each bad input.
class BadRequestTest : public RequestTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(BadRequestTest, IsRefusedAsBadArguments) {
    try {
        Make(GetParam().subject, GetParam().extensions);
        FAIL() << "a request was made";
    } catch (const Error& e) {
        EXPECT_EQ(e.rv(), static_cast<CK_RV>(CKR_ARGUMENTS_BAD)) << e.what();
    }
}

// A valid subject for cases that only exercise the extensions.
const StringPairs kCn{{"CN", "Тест"}};

// Each attribute's length bound in characters: a Cyrillic letter is one character in two bytes.
struct BoundCase {
    const char* name;
    std::string type;
    std::string character;
    std::size_t minLength;
    std::size_t maxLength;
};

class SubjectBoundTest : public RequestTest, public ::testing::WithParamInterface<BoundCase> {
  protected:
    // Repeats the case's character length times and reports whether a request was made; any
    // refusal must carry CKR_ARGUMENTS_BAD.
    bool Carried(std::size_t length) {
        std::string value;
        for (std::size_t i = 0; i < length; ++i) {
            value += GetParam().character;
        }
        try {
            Make({{GetParam().type, value}}, {});
            return true;
        } catch (const Error& e) {
            EXPECT_EQ(e.rv(), static_cast<CK_RV>(CKR_ARGUMENTS_BAD)) << e.what();
            return false;
        }
    }
};

TEST_P(SubjectBoundTest, CarriedWithinBoundsOnly) {
    EXPECT_TRUE(Carried(GetParam().maxLength));
    EXPECT_FALSE(Carried(GetParam().maxLength + 1));
    if (GetParam().minLength > 1) {
        EXPECT_TRUE(Carried(GetParam().minLength));
    }
    // With minLength 1 this tries length zero, so an empty value must also be refused.
    EXPECT_FALSE(Carried(GetParam().minLength - 1));
}

// Cyrillic "д" counts as one character in two bytes, so CN's bound of 64 means 128 bytes. The
// identifiers use digits with equal bounds; for example, Inn accepts exactly 12.
INSTANTIATE_TEST_SUITE_P(
    Attributes, SubjectBoundTest,
    ::testing::Values(
        BoundCase{"CommonName", "CN", "д", 1, 64}, BoundCase{"Organization", "O", "д", 1, 64},
        BoundCase{"Region", "ST", "д", 1, 128}, BoundCase{"Locality", "L", "д", 1, 128},
        BoundCase{"Department", "OU", "д", 1, 64}, BoundCase{"Title", "2.5.4.12", "д", 1, 64},
        BoundCase{"Email", "1.2.840.113549.1.9.1", "a", 1, 255},
        BoundCase{"Inn", "1.2.643.3.131.1.1", "7", 12, 12},
        BoundCase{"Ogrn", "1.2.643.100.1", "1", 13, 13},
        BoundCase{"Ogrnip", "1.2.643.100.5", "3", 15, 15},
        BoundCase{"Snils", "1.2.643.100.3", "1", 11, 11},
        BoundCase{"Street", "2.5.4.9", "д", 1, 128}, BoundCase{"Surname", "2.5.4.4", "д", 1, 32768},
        BoundCase{"GivenName", "2.5.4.42", "д", 1, 32768},
        BoundCase{"UnstructuredName", "1.2.840.113549.1.9.2", "д", 1, 255}),
    test::CaseName());

// Covers unknown or wrongly cased types, malformed OIDs, characters outside an identifier's
// allowed set, invalid UTF-8, bad key usage lists, named or malformed extended key usages, bad
// hex, DER that is not exactly one definite-length value, unknown extension names, and plain
// values for extensions that take only DER.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadRequestTest,
    ::testing::Values(
        BadRequestCase{"UnknownShortName", {{"SN", "Иванов"}}, {}},
        BadRequestCase{"LowerCaseShortName", {{"cn", "Иванов"}}, {}},
        BadRequestCase{"MalformedOid", {{"1.2.x.4", "v"}}, {}},
        BadRequestCase{"EmptyType", {{"", "v"}}, {}},
        BadRequestCase{"LettersInInn", {{"1.2.643.3.131.1.1", "77012345AB"}}, {}},
        BadRequestCase{"LettersInSnils", {{"1.2.643.100.3", "112-233-445 95"}}, {}},
        BadRequestCase{"OgrnipTooLong", {{"1.2.643.100.5", "3045001160001571"}}, {}},
        BadRequestCase{"CountryOfThreeLetters", {{"C", "RUS"}}, {}},
        BadRequestCase{"CyrillicInEmail", {{"1.2.840.113549.1.9.1", "пётр@example.ru"}}, {}},
        BadRequestCase{"SpaceInInn", {{"1.2.643.3.131.1.1", "0077 7083893"}}, {}},
        BadRequestCase{"CyrillicCountry", {{"C", "РФ"}}, {}},
        BadRequestCase{"InvalidUtf8", {{"CN", "\xC3\x28"}}, {}},
        BadRequestCase{"UnknownKeyUsage", kCn, {{"keyUsage", "digitalSignature,signing"}}},
        BadRequestCase{"CriticalIsNotAKeyUsage", kCn, {{"keyUsage", "critical,digitalSignature"}}},
        BadRequestCase{"EmptyKeyUsageItem", kCn, {{"keyUsage", "digitalSignature,"}}},
        BadRequestCase{"EmptyKeyUsage", kCn, {{"keyUsage", ""}}},
        BadRequestCase{"NamedExtendedKeyUsage", kCn, {{"extendedKeyUsage", "clientAuth"}}},
        BadRequestCase{"EmptyArcInExtendedKeyUsage", kCn, {{"extendedKeyUsage", "1.3.6.1..5"}}},
        BadRequestCase{"SingleArcInExtendedKeyUsage", kCn, {{"extendedKeyUsage", "1"}}},
        BadRequestCase{"EmptyArcInType", {{"1.2.643..1", "v"}}, {}},
        BadRequestCase{"NonHexDer", kCn, {{"2.5.29.32", "DER:30G0"}}},
        BadRequestCase{"OddHexDer", kCn, {{"2.5.29.32", "DER:300"}}},
        BadRequestCase{"EmptyDer", kCn, {{"2.5.29.32", "DER:"}}},
        BadRequestCase{"DerWithTrailingBytes", kCn, {{"2.5.29.32", "DER:3000FF"}}},
        BadRequestCase{"TruncatedDer", kCn, {{"2.5.29.32", "DER:3005300306"}}},
        BadRequestCase{"IndefiniteLengthDer", kCn, {{"2.5.29.32", "DER:30800000"}}},
        BadRequestCase{"UnknownExtensionName", kCn, {{"policies", "DER:3000"}}},
        BadRequestCase{"PlainValueForOtherExtension", kCn, {{"2.5.29.32", "1.2.643.100.113.1"}}}),
    test::CaseName());

}  // namespace
}  // namespace softtoken::crypto
