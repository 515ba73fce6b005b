/*
 * Checks certificate decoding against certificates made on the fly with the openssl and certtool
 * command-line tools, using openssl's gost engine for GOST keys. Make writes a config or template
 * into a temporary folder and runs one shell script that creates cert.der and, through openssl,
 * spki.der. The table cases compare the subject string, dates and mask from GetCertInfo with
 * expected values, and compare GetCertMatchKey with the tail of spki.der. Other tests feed bytes
 * that are not a DER certificate, patch a name's string type in place, format display lines from a
 * filled TCertInfo, list an NSS store made with certutil under the test's own HOME, and read DN
 * values with GetDNValue.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "certdesk/cert_info.h"
#include "certdesk/cert_store.h"
#include "certdesk/codec.h"
#include "certdesk/subject_string.h"
#include "certdesk/test_support.h"

namespace certdesk {
namespace {

using certdesk::test::PrintTo;

namespace fs = std::filesystem;

enum class Tool { OpenSsl, CertTool };

// A certificate made by a tool nobody here wrote. For openssl, subject is a -subj argument and
// config the [req] section's extra lines; for certtool, subject holds template lines.
struct MadeCertificate {
    const char* name;
    Tool tool;
    std::string keyType;  // openssl: gost2001, gost2012_256, gost2012_512, ed25519; certtool: its
                          // --key-type
    std::string subject;
    std::string config;
    std::string expectedSubject;  // UTF-8
    std::uint32_t notBefore;      // 0: not checked
    // Checked only when notBefore is non-zero. Otherwise the test only requires the two to be 30
    // days apart, as -days 30 or expiration_days = 30 gives.
    std::uint32_t notAfter;
    std::size_t keyLength;  // of the match key
};

// Only GOST key types need openssl's gost engine; ed25519 works without it.
std::string OpenSslEngine(const std::string& keyType) {
    return keyType.starts_with("gost") ? " -engine gost" : "";
}

// Makes the certificate in dir: cert.der, and spki.der (its SubjectPublicKeyInfo) through openssl.
void Make(const MadeCertificate& c, const test::TempDir& dir) {
    const std::string d = dir.path().native();
    // set -e stops the script at the first failing command, so a failing tool fails the whole run.
    // cd makes every relative file name land in the test's folder.
    std::string script = "set -e; cd " + test::shellQuote(d) + "; ";
    if (c.tool == Tool::OpenSsl) {
        // c.config goes inside [req], before [dn], so a case such as string_mask = default can
        // change how openssl encodes the subject's values.
        const std::string engine = OpenSslEngine(c.keyType);
        // The two FSS numbers have no names in OpenSSL; the configuration gives them some.
        test::writeText(dir.path() / "req.cnf",
                        "oid_section = oids\n[oids]\nrnsFss = 1.2.643.3.141.1.1\n"
                        "kpFss = 1.2.643.3.141.1.2\n[req]\ndistinguished_name = dn\n" +
                            c.config + "\n[dn]\n");
        // GOST keys use parameter set A. -utf8 makes openssl read the subject as UTF-8, and -days
        // 30 sets the span the test checks when a case gives no dates.
        script += "openssl genpkey" + engine + " -algorithm " + c.keyType +
                  (c.keyType.starts_with("gost") ? " -pkeyopt paramset:A" : "") +
                  " -out key.pem; openssl req" + engine +
                  " -config req.cnf -new -x509 -utf8 -days 30 -key key.pem -subj " +
                  test::shellQuote(c.subject) + " -outform DER -out cert.der; ";
    } else {
        // For certtool, the subject field is the whole template, including dates and serial.
        test::writeText(dir.path() / "cert.tmpl", c.subject);
        script += "certtool --generate-privkey --key-type " + c.keyType +
                  " --outfile key.pem; certtool --generate-self-signed --load-privkey key.pem "
                  "--template cert.tmpl --outder --outfile cert.der; ";
    }
    // The public key is always extracted with openssl. For certtool certificates it loads the gost
    // engine unconditionally, which works here because every certtool case in the table has a GOST
    // key.
    const std::string engine = c.tool == Tool::OpenSsl ? OpenSslEngine(c.keyType) : " -engine gost";
    script += "openssl x509" + engine + " -inform DER -in cert.der -noout -pubkey | openssl pkey" +
              engine + " -pubin -outform DER -out spki.der";
    test::mustRun({"sh", "-c", script});
}

class MadeCertificateTable : public ::testing::TestWithParam<MadeCertificate> {};

TEST_P(MadeCertificateTable, DecodesRecordAndMatchKey) {
    const MadeCertificate& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Make(c, dir));
    const std::string der = test::readText(dir.path() / "cert.der");
    // Decoding must succeed before the record and the key are checked.
    ASSERT_TRUE(DecodeCertificate(der));

    TCertInfo info;
    // Asking for the subject alone must report just ciSubject in the mask and leave both dates at
    // zero.
    TVCertMgr::GetCertInfo(der, ciSubject, info);
    EXPECT_EQ(info.Mask, ciSubject);
    EXPECT_EQ(info.Subject, Ansi(c.expectedSubject));
    EXPECT_EQ(info.NotBefore, 0u);
    EXPECT_EQ(info.NotAfter, 0u);
    TVCertMgr::FreeCertInfo(info);

    // With all three fields requested, the reported mask is 100 and the subject is the same as
    // before.
    TVCertMgr::GetCertInfo(der, ciSubject | ciNotBefore | ciNotAfter, info);
    EXPECT_EQ(info.Mask, 100u);
    EXPECT_EQ(info.Subject, Ansi(c.expectedSubject));
    if (c.notBefore) {
        EXPECT_EQ(info.NotBefore, c.notBefore);
        EXPECT_EQ(info.NotAfter, c.notAfter);
    } else {
        EXPECT_EQ(info.NotAfter - info.NotBefore, 30u * 86400u);
    }
    TVCertMgr::FreeCertInfo(info);

    // The key is the tail of the bit string, which ends the SubjectPublicKeyInfo.
    const std::string spki = test::readText(dir.path() / "spki.der");
    const std::string key = GetCertMatchKey(der);
    ASSERT_EQ(key.size(), c.keyLength);
    EXPECT_EQ(key, spki.substr(spki.size() - c.keyLength));
}

// Builds the over-long street value, since the subject argument cannot repeat a letter by itself.
std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Expected subjects list attributes in one fixed order (CN, O, L, ST, OU, C, T, SN, GN, E, INN,
// RNS-FSS, KP-FSS, OGRN, SNILS, streetAddress, unstructuredName), whatever order the certificate
// holds them in. Without a CN, one is taken from OU or from the email address. In a subject
// argument, \\/ puts a literal slash into a value. Characters outside the code page turn into '?',
// a 1500-character street is cut to 1023 characters, and a 1975 start date is kept as its raw
// count of seconds.
INSTANTIATE_TEST_SUITE_P(
    Tools, MadeCertificateTable,
    ::testing::Values(
        MadeCertificate{"openssl_2012_256_utf8", Tool::OpenSsl, "gost2012_256",
                        "/unstructuredName=INN=7701234567\\/КПП=770101001/SNILS=12345678901/"
                        "OGRN=1027700132195/INN=007701234567/emailAddress=a@b.ru/GN=Иван Иванович/"
                        "SN=Иванов/title=Директор/C=RU/OU=Отдел/ST=77 г. Москва/L=Москва/"
                        "O=ООО «Ромашка»/CN=Иванов Иван/street=ул. Ленина, д. 1/kpFss=770001/"
                        "rnsFss=7700000001",
                        "",
                        "CN=Иванов Иван,O=ООО «Ромашка»,L=Москва,ST=77 г. Москва,OU=Отдел,C=RU,"
                        "T=Директор,SN=Иванов,GN=Иван Иванович,E=a@b.ru,INN=007701234567,"
                        "RNS-FSS=7700000001,KP-FSS=770001,OGRN=1027700132195,SNILS=12345678901,"
                        "streetAddress=ул. Ленина, д. 1,"
                        "unstructuredName=INN=7701234567/КПП=770101001",
                        0, 0, 64},
        MadeCertificate{"openssl_bmp_without_cn", Tool::OpenSsl, "gost2012_256",
                        "/O=ООО Ромашка/OU=Отдел кадров/L=Москва", "string_mask = default",
                        "CN=Отдел кадров,O=ООО Ромашка,L=Москва,OU=Отдел кадров", 0, 0, 64},
        MadeCertificate{"openssl_2001_long_value", Tool::OpenSsl, "gost2001",
                        "/CN=Пётр/street=" + Repeat("ж", 1500), "",
                        "CN=Пётр,streetAddress=" + Repeat("ж", 1023), 0, 0, 64},
        MadeCertificate{"openssl_2012_512_ogrnip", Tool::OpenSsl, "gost2012_512",
                        "/CN=ИП Сидоров/INN=500100732259/OGRNIP=304500116000157", "",
                        "CN=ИП Сидоров,INN=500100732259,OGRNIP=304500116000157", 0, 0, 64},
        MadeCertificate{"openssl_only_email", Tool::OpenSsl, "gost2012_256",
                        "/emailAddress=x@y.ru/C=RU", "", "CN=x@y.ru,C=RU,E=x@y.ru", 0, 0, 64},
        MadeCertificate{"openssl_outside_code_page", Tool::OpenSsl, "gost2012_256",
                        "/CN=Zhang 张/O=Ωmega", "", "CN=Zhang ?,O=?mega", 0, 0, 64},
        MadeCertificate{"openssl_short_key_whole", Tool::OpenSsl, "ed25519", "/O=Org/OU=Unit", "",
                        "CN=Unit,O=Org,OU=Unit", 0, 0, 32},
        MadeCertificate{"certtool_2012_256_start_2011", Tool::CertTool, "gost12-256",
                        "cn = \"Петров Пётр\"\n"
                        "dn_oid = \"1.2.643.3.131.1.1 123456789012\"\n"
                        "activation_date = \"2011-03-01 00:00:00 UTC\"\n"
                        "expiration_date = \"2012-03-01 00:00:00 UTC\"\nserial = 7\n",
                        "", "CN=Петров Пётр,INN=123456789012", 1298937600, 1330560000, 64},
        MadeCertificate{"certtool_valid_from_1975", Tool::CertTool, "gost12-256",
                        "cn = \"Old\"\nactivation_date = \"1975-01-01 00:00:00 UTC\"\n"
                        "expiration_date = \"2040-01-01 00:00:00 UTC\"\nserial = 8\n",
                        "", "CN=Old", 157766400, 2208988800, 64},
        MadeCertificate{
            "certtool_2012_512", Tool::CertTool, "gost12-512",
            "cn = \"Кузнецова Анна\"\norganization = \"АО Тест\"\nexpiration_days = 30\n", "",
            "CN=Кузнецова Анна,O=АО Тест", 0, 0, 64},
        MadeCertificate{"certtool_2001", Tool::CertTool, "gost01",
                        "cn = \"Test\"\nunit = \"Unit\"\nexpiration_days = 30\n", "",
                        "CN=Test,OU=Unit", 0, 0, 64}),
    test::CaseName());

// Every input that is not a complete DER certificate must give no decode, an empty match key and a
// record cleared to zero.
TEST(CertificateDecoding, NotDerGivesNothing) {
    const test::TempDir dir;
    const std::string key = (dir.path() / "k.pem").string();
    const std::string pemFile = (dir.path() / "c.pem").string();
    test::mustRun({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2012_256",
                   "-pkeyopt", "paramset:A", "-out", key});
    test::mustRun({"openssl", "req", "-engine", "gost", "-new", "-x509", "-key", key, "-subj",
                   "/CN=x", "-out", pemFile});
    test::mustRun({"openssl", "x509", "-in", pemFile, "-outform", "DER", "-out",
                   (dir.path() / "c.der").string()});
    const std::string pem = test::readText(dir.path() / "c.pem");
    const std::string der = test::readText(dir.path() / "c.der");
    // Dropping the first line removes the PEM header but keeps the base64 body and footer, which
    // must still be refused.
    const std::string base64 = pem.substr(pem.find('\n') + 1);
    for (const std::string& bytes :
         {pem, base64, std::string("garbage"), std::string(), der.substr(0, der.size() - 1),
          std::string("\x30\x03\x02\x01\x01", 5)}) {
        EXPECT_FALSE(DecodeCertificate(bytes));
        EXPECT_EQ(GetCertMatchKey(bytes), "");
        // The fields are pre-filled to show that a failed read clears each of them rather than
        // leaving them as they were.
        TCertInfo info{100, "CN=old", 5, 6};
        TVCertMgr::GetCertInfo(bytes, 100, info);
        EXPECT_EQ(info.Mask, 0u);
        EXPECT_EQ(info.Subject, "");
        EXPECT_EQ(info.NotBefore, 0u);
        EXPECT_EQ(info.NotAfter, 0u);
    }
    // The complete DER of the same certificate decodes, so the refusals above come from the inputs
    // and not from the tools.
    EXPECT_TRUE(DecodeCertificate(der));
}

// A name value in a string type of its own, as a certificate from another CA may carry it.
struct LegacyValue {
    const char* name;
    // The ASN.1 tag byte that replaces UTF8String's 0x0C.
    char tag;
    // The raw content bytes; kept under 128 so that a single length byte encodes them.
    std::string content;
    std::string expected;  // UTF-8, as the subject string shows it
};

class LegacyValueTable : public ::testing::TestWithParam<LegacyValue> {};

// The certificate is made with a UTF8String placeholder of the same length, whose tag and
// content are then replaced: the structure stays intact, only the signature no longer matches.
TEST_P(LegacyValueTable, ReadAsThePlatformReadsIt) {
    const LegacyValue& v = GetParam();
    test::TempDir dir;
    // The placeholder has the same length as the content, so swapping tag and content leaves every
    // enclosing DER length valid.
    const std::string placeholder(v.content.size(), 'X');
    const MadeCertificate made{
        "legacy", Tool::OpenSsl, "gost2012_256", "/CN=" + placeholder + "/O=Org", "", "", 0, 0, 64};
    ASSERT_NO_FATAL_FAILURE(Make(made, dir));
    std::string der = test::readText(dir.path() / "cert.der");
    const std::string utf8Value =
        std::string("\x0C") + static_cast<char>(v.content.size()) + placeholder;
    // Self-signed: the issuer carries the value too.
    const std::string legacyValue =
        std::string(1, v.tag) + static_cast<char>(v.content.size()) + v.content;
    int replaced = 0;
    // Searching again from at + 1 finds the next copy, because the replacement has the same length
    // and no longer matches at the same position.
    for (std::size_t at = der.find(utf8Value); at != std::string::npos;
         at = der.find(utf8Value, at + 1), ++replaced)
        der.replace(at, utf8Value.size(), legacyValue);
    ASSERT_EQ(replaced, 2);

    ASSERT_TRUE(DecodeCertificate(der));
    const CertInfoRecord record(der, ciSubject | ciNotBefore | ciNotAfter);
    EXPECT_EQ(record.Info().Mask, 100u);
    EXPECT_EQ(Utf8FromAnsi(record.Info().Subject), "CN=" + v.expected + ",O=Org");
    // The broken signature does not stop the dates from being read.
    EXPECT_EQ(record.Info().NotAfter - record.Info().NotBefore, 30u * 86400u);
    // The key lies outside the patched names, so it matches that of the unpatched certificate.
    EXPECT_EQ(GetCertMatchKey(der), GetCertMatchKey(test::readText(dir.path() / "cert.der")));
}

// T61String content that is valid UTF-8 must read as UTF-8. Otherwise each T61String or
// VisibleString byte maps to the character with the same number. A malformed UTF8String byte and a
// BMPString's odd last byte each become '?'.
INSTANTIATE_TEST_SUITE_P(
    Types, LegacyValueTable,
    ::testing::Values(LegacyValue{"VisibleString", '\x1A', "Visible", "Visible"},
                      LegacyValue{"GeneralString", '\x1B', "General", "General"},
                      LegacyValue{"T61StringOfUtf8", '\x14', "\xD0\x96\xD0\xB0", "Жа"},
                      LegacyValue{"T61StringByteByByte", '\x14', "\xB0\xA7", "°§"},
                      LegacyValue{"VisibleStringByteByByte", '\x1A',
                                  "\xB0"
                                  "x",
                                  "°x"},
                      LegacyValue{"MalformedUtf8String", '\x0C',
                                  "a\xFF"
                                  "b",
                                  "a?b"},
                      LegacyValue{"BmpStringOfOddLength", '\x1E', std::string("\x04\x16\x00", 3),
                                  "Ж?"}),
    test::CaseName());

// The choice line shows only the CN value, while the list line shows the number and the whole
// subject. Both add the validity dates as day.month.year.
TEST(CertificateLines, ShowNameAndValidity) {
    TCertInfo info;
    info.Mask = 100;
    info.Subject = Ansi("CN=Иванов Иван,O=ООО,INN=007701234567");
    info.NotBefore = 1298937600;
    info.NotAfter = 1330560000;
    EXPECT_EQ(CertificateChoiceLine(info),
              Ansi("Иванов Иван, действует с 01.03.2011 по 01.03.2012"));
    EXPECT_EQ(CertificateListLine(2, info),
              Ansi("2. CN=Иванов Иван,O=ООО,INN=007701234567, действует с 01.03.2011 по "
                   "01.03.2012"));
}

// The personal store, made with certutil in a HOME of the test's own.
class PersonalStore : public ::testing::Test {
  protected:
    test::TempHome home_;
};

TEST_F(PersonalStore, MissingDatabaseIsEmpty) {
    // The store folder follows HOME, and a missing database lists as empty rather than failing.
    EXPECT_EQ(PersonalStoreFolder(), home_.path() / ".pki" / "nssdb");
    EXPECT_TRUE(ListStoreCertificates().empty());
}

TEST_F(PersonalStore, ListsImportedCertificates) {
    home_.makePersonalStore();
    const char* names[] = {"Иванов Иван", "Петров Пётр"};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const fs::path der = home_.path() / ("c" + n + ".der");
        test::selfSignedEcCertificate(der, std::string("/CN=") + names[i] + "/O=ООО");
        home_.addToPersonalStore(der, "Сертификат " + n);
    }

    std::vector<StoreCertificate> store = ListStoreCertificates();
    ASSERT_EQ(store.size(), 2u);
    // Sorting by friendly name lines each entry up with its index, since the names differ only in
    // the trailing digit.
    std::sort(store.begin(), store.end(),
              [](const auto& a, const auto& b) { return a.friendlyName < b.friendlyName; });
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const StoreCertificate& entry = store[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.der, test::readText(home_.path() / ("c" + n + ".der")));
        ASSERT_TRUE(entry.certificate);
        // The certificates are self-signed, so issuedTo and issuedBy are both the CN.
        EXPECT_EQ(entry.issuedTo, Ansi(names[i]));
        EXPECT_EQ(entry.issuedBy, Ansi(names[i]));
        EXPECT_EQ(entry.friendlyName, Ansi("Сертификат " + n));
        // validTo must be a ten-character date text.
        EXPECT_EQ(entry.validTo.size(), 10u);
        TCertInfo info;
        // Reading from the store's certificate object must give the same subject as reading the
        // DER.
        TVCertMgr::GetCertInfoFromContext(*entry.certificate, ciSubject, info);
        EXPECT_EQ(info.Subject, Ansi(std::string("CN=") + names[i] + ",O=ООО"));
    }
}

// What a certificate fill reads of a tool-made certificate: the INN and the КПП in the record.
TEST(CertificateFill, FromAToolMadeCertificate) {
    test::TempDir dir;
    const MadeCertificate c{"fill",
                            Tool::OpenSsl,
                            "gost2012_256",
                            "/CN=ООО/INN=7701234567/unstructuredName=КПП=770101001/GN=Иван",
                            "",
                            "",
                            0,
                            0,
                            64};
    ASSERT_NO_FATAL_FAILURE(Make(c, dir));
    TCertInfo info;
    TVCertMgr::GetCertInfo(test::readText(dir.path() / "cert.der"), ciSubject, info);
    // GetDNValue finds a top-level key. For unstructuredName it returns the whole value, including
    // its own '='.
    EXPECT_EQ(GetDNValue(info.Subject, "INN"), "7701234567");
    EXPECT_EQ(GetDNValue(info.Subject, "unstructuredName"), Ansi("КПП=770101001"));
    TVCertMgr::FreeCertInfo(info);
}

}  // namespace
}  // namespace certdesk
