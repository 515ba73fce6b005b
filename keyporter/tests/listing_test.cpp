/*
 * Tests the listing exports against a fresh token: the 128-object cap, the 8192-byte certificate
 * limit, zero records left by unreadable values, padding of public keys and the lifetime of public
 * key arrays. It also checks the PKI listing, first in its own partition and then through a probe
 * program run with a controlled library path, with the PKI module either absent or replaced by
 * softhsm2.
 */
#include "certdesk/pkcs11_module.h"
#include "certdesk/request_info.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace certdesk::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

namespace fs = std::filesystem;

// Starts with 0x30 and is otherwise filled with mark, so values of one size differ by their mark.
Bytes certificateOfSize(std::size_t size, unsigned char mark) {
    Bytes value(size, mark);
    value[0] = 0x30;
    return value;
}

// Certificate values in the order the token's own search returns them.
std::vector<Bytes> searchOrder(CK_OBJECT_CLASS objectClass) {
    // A session of its own, closed on return, so the expected values come from the token rather
    // than from KeyPorter.
    ModuleSession token;
    std::vector<Bytes> values;
    for (CK_OBJECT_HANDLE object : token.find(objectClass)) {
        values.push_back(token.attribute(object, CKA_VALUE));
    }
    return values;
}

TEST_F(TokenTest, AtMost128CertificatesAreListed) {
    {
        ModuleSession token;
        // Two more than kMaxObjects, so the last two in search order must be left out.
        for (int i = 0; i < 130; ++i) {
            token.addCertificate(certificateOfSize(40, static_cast<unsigned char>(i)));
        }
    }
    std::vector<Bytes> expected = searchOrder(CKO_CERTIFICATE);
    ASSERT_EQ(expected.size(), 130u);
    // A single batch of 128 handles means the first 128 in search order.
    expected.resize(128);
    EXPECT_EQ(kp.certificates(), expected);
}

struct SizeCase {
    std::size_t size;
    bool listed;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.size << " bytes";
}

class CertificateSizeTest : public TokenTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CertificateSizeTest, ValuesBeyondTheBufferAreLeftOut) {
    {
        ModuleSession token;
        token.addCertificate(certificateOfSize(100, 'a'));
        // The middle certificate's size is the parameter; the other two always fit the buffer.
        token.addCertificate(certificateOfSize(GetParam().size, 'b'));
        token.addCertificate(certificateOfSize(200, 'c'));
    }
    std::vector<Bytes> expected;
    for (const Bytes& value : searchOrder(CKO_CERTIFICATE)) {
        if (value.size() <= 8192) {
            expected.push_back(value);
        }
    }
    CK_ULONG count = 0;
    TokenCertificate* list = kp.getTokenCertificates(&count);
    ASSERT_NE(list, nullptr);
    // A skipped value leaves filled at 2 of 3 records.
    ASSERT_EQ(count, GetParam().listed ? 3u : 2u);
    std::vector<Bytes> listed;
    for (CK_ULONG i = 0; i < count; ++i) {
        listed.emplace_back(list[i].data, list[i].data + list[i].length);
    }
    EXPECT_EQ(listed, expected);
    if (!GetParam().listed) {
        // The skipped slot is the last record, still zeroed by calloc, because readable values are
        // packed at the front.
        EXPECT_EQ(list[2].length, 0u);
        EXPECT_EQ(list[2].data, nullptr);
    }
    kp.freeTokenCertificates(list, count);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CertificateSizeTest,
                         ::testing::Values(SizeCase{8192, true}, SizeCase{8193, false},
                                           SizeCase{20000, false}));

TEST_F(TokenTest, UnreadableCertificatesOnlyGiveAnEmptyArray) {
    {
        ModuleSession token;
        token.addCertificate(certificateOfSize(9000, 'x'));
    }
    // Preset to a non-zero value to show that the call writes 0.
    CK_ULONG count = 7;
    TokenCertificate* list = kp.getTokenCertificates(&count);
    ASSERT_NE(list, nullptr);
    // One handle was found, so an array of one zeroed record is still returned, with a count of 0.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list[0].length, 0u);
    EXPECT_EQ(list[0].data, nullptr);
    // Freeing with 0 releases only the array; its one record holds no data block.
    kp.freeTokenCertificates(list, 0);
}

TEST_F(TokenTest, EmptyTokenListsNothing) {
    // With nothing found, no array is allocated: the result is null and the count 0.
    CK_ULONG count = 7;
    EXPECT_EQ(kp.getTokenCertificates(&count), nullptr);
    EXPECT_EQ(count, 0u);
    // Preset to a non-null pointer so that the reset to null is seen.
    unsigned char* keys = reinterpret_cast<unsigned char*>(&count);
    EXPECT_EQ(kp.getTokenPublicKeys(&keys), 0);
    EXPECT_EQ(keys, nullptr);
}

TEST_F(TokenTest, PublicKeyRecordsArePaddedAndUnreadableOnesLeaveZeroRecords) {
    {
        ModuleSession token;
        token.addPublicKey(Bytes(32, 0x11));
        token.addPublicKey(Bytes(128, 0x22));
        token.addPublicKey(Bytes(64, 0x33));
    }
    std::vector<Bytes> expected;
    // Values of up to 64 bytes are padded to 64; the 128-byte value cannot be read into a 64-byte
    // record and is dropped.
    for (Bytes value : searchOrder(CKO_PUBLIC_KEY)) {
        if (value.size() <= 64) {
            value.resize(64, 0);
            expected.push_back(value);
        }
    }
    // The unread key still counts, as a zero record after the readable ones.
    expected.emplace_back(64, 0);
    EXPECT_EQ(kp.publicKeys(), expected);
}

// Nothing releases a public key array, so a caller may read it for as long as the library is
// loaded; a listing like an earlier one gives that one again.
TEST_F(TokenTest, PublicKeyArraysStayValidUntilTheLibraryIsUnloaded) {
    const auto listing = [&] {
        unsigned char* keys = nullptr;
        const int count = kp.getTokenPublicKeys(&keys);
        return std::pair{keys, static_cast<std::size_t>(count) * TOKEN_PUBLIC_KEY_SIZE};
    };
    {
        ModuleSession token;
        token.addPublicKey(Bytes(64, 0x11));
    }
    const auto [first, firstSize] = listing();
    // One 64-byte record for the single key.
    ASSERT_EQ(firstSize, 64u);
    const Bytes firstContent(first, first + firstSize);
    {
        ModuleSession token;
        token.addPublicKey(Bytes(64, 0x22));
    }
    const auto [second, secondSize] = listing();
    // The second listing holds both keys, 128 bytes.
    ASSERT_EQ(secondSize, 128u);
    // The earlier array's bytes are unchanged after a newer listing.
    EXPECT_EQ(Bytes(first, first + firstSize), firstContent);
    // A repeated listing of the same keys gives the same pointer as the previous one.
    EXPECT_EQ(listing().first, second);
}

TEST_F(TokenTest, PkiListingReadsThePkiPartition) {
    // The PKI partition is created beside the default one.
    store.initToken("pki", kDefaultPin, 0, "pki");
    const Bytes onGost = certificateOfSize(50, 'g');
    const Bytes onPki = certificateOfSize(60, 'p');
    {
        ModuleSession gost;
        gost.addCertificate(onGost);
    }
    {
        ModuleSession pki(binDir() / "libasepkcs.so");
        pki.addCertificate(onPki);
    }
    // certificates(true) reads only the PKI partition; false reads only the default one.
    EXPECT_EQ(kp.certificates(true), std::vector<Bytes>{onPki});
    EXPECT_EQ(kp.certificates(false), std::vector<Bytes>{onGost});
}

// Runs the probe over a KeyPorter with `libraryPath` as the whole library search path.
CommandResult probe(const fs::path& keyPorter, const fs::path& libraryPath,
                    const std::vector<std::string>& env = {}) {
    // Replaces the library search path with the given directory; extra variables are appended
    // after it.
    std::vector<std::string> fullEnv{"LD_LIBRARY_PATH=" + libraryPath.string()};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    return runCommand({(binDir() / "keyporter_pki_probe").string(), keyPorter.string()}, fullEnv);
}

TEST(PkiListing, AbsentLibraryGivesNullAndZero) {
    TempDir alone;
    TempDir emptyPath;
    // Only KeyPorter and the software token are copied, so no PKI module can be found.
    for (const char* file : {"libKeyPorter.so", "libsofttoken.so"}) {
        fs::copy_file(binDir() / file, alone.path() / file);
    }
    ASSERT_FALSE(fs::exists(alone.path() / "libasepkcs.so"));
    const CommandResult result = probe(alone.path() / "libKeyPorter.so", emptyPath.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The probe prints "null 0" for a null array and a zero count.
    EXPECT_EQ(result.output, "null 0\n");
}

TEST(PkiListing, ThirdPartyModuleListsExactlyItsCertificates) {
    // A third-party PKCS#11 module, which the test loads in place of the PKI library.
    const fs::path softhsm = "/usr/lib/softhsm/libsofthsm2.so";
    ASSERT_TRUE(fs::exists(softhsm)) << "softhsm2 is not installed";
    TempDir dir;
    fs::create_directory(dir.path() / "tokens");
    const fs::path conf = dir.path() / "softhsm2.conf";
    // The configuration keeps this module's tokens in the test's own directory.
    writeText(conf, "directories.tokendir = " + (dir.path() / "tokens").string() +
                        "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ScopedEnv confEnv("SOFTHSM2_CONF", conf.string());
    auto mustRun = [](const std::vector<std::string>& argv) {
        const CommandResult result = runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output;
    };
    // Creates the token labelled "pki" in the first free slot, with its SO PIN and user PIN.
    mustRun({"softhsm2-util", "--init-token", "--free", "--label", "pki", "--so-pin", "12345678",
             "--pin", "1234"});
    const TestCa first;
    const TestCa second;
    std::vector<std::string> expected;
    int n = 0;
    for (const TestCa* ca : {&first, &second}) {
        const Bytes der = ca->certificateDer();
        const fs::path file = dir.path() / ("cert" + std::to_string(++n) + ".der");
        writeBytes(file, der);
        // Each certificate is written as a token object through that module with the user PIN, and
        // gets its own label and ID.
        mustRun({"pkcs11-tool", "--module", softhsm.string(), "--login", "--pin", "1234",
                 "--write-object", file.string(), "--type", "cert", "--label",
                 "cert" + std::to_string(n), "--id", "0" + std::to_string(n)});
        expected.push_back(hex(der));
    }
    fs::create_directory(dir.path() / "lib");
    // The symlink makes the module load under the PKI library's file name from the given path.
    fs::create_symlink(softhsm, dir.path() / "lib" / "libasepkcs.so");

    const CommandResult result = probe(binDir() / "libKeyPorter.so", dir.path() / "lib");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::string kind;
    CK_ULONG count = 0;
    // The probe's output is "list" and a count, followed by one hex value per certificate.
    lines >> kind >> count;
    EXPECT_EQ(kind, "list");
    std::vector<std::string> listed;
    for (std::string line; lines >> line;) {
        listed.push_back(line);
    }
    EXPECT_EQ(count, listed.size());
    // Exactly the two certificates written, in any order.
    EXPECT_THAT(listed, UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace certdesk::test
