// The client against small stand-in libraries whose exports and results the tests choose.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/test_support.h"
#include "certdesk/token_client.h"
#include "fake_token.h"

namespace certdesk {
namespace {

using certdesk::test::PrintTo;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

// Test libraries, each built with a different set of exports. no_eku lacks GenCertRequestsEKU,
// no_release lacks the release functions, and release_only has nothing else.
constexpr const char* kFull = "libtc_keyporter_full.so";
constexpr const char* kNoEku = "libtc_keyporter_no_eku.so";
constexpr const char* kNoRelease = "libtc_keyporter_no_release.so";
constexpr const char* kReleaseOnly = "libtc_keyporter_release_only.so";
// No such file exists, so loading fails with the loader's cannot-open text.
constexpr const char* kAbsent = "libtc_keyporter_absent.so";
// This one is found but depends on libtc_vendor.so, which is not, so the loader names that
// dependency.
constexpr const char* kNoVendor = "libtc_keyporter_no_vendor.so";

bool IsLoaded(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

// Gives back every reference still held, so the next test starts without the library.
void UnloadCompletely(const std::string& file) {
    // Each NOLOAD dlopen adds a reference, so two dlcloses drop it plus one held elsewhere. With
    // two left over, the passes go 3 to 1, then 2 to 0, and the third dlopen returns null.
    while (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(handle);
        dlclose(handle);
    }
}

// The raised message in UTF-8, so that a mismatch reads plainly.
std::string ErrorOf(const std::function<void()>& operation) {
    return Utf8FromAnsi(test::raised<Error>(operation));
}

// The shared record the test library writes its calls and arguments into and reads its results
// from. SetUp resets it before each test.
tc_fake::TokenScript& Script() {
    return tc_fake::Script();
}

// Seven bytes with a zero byte inside, so any copy cut at the first NUL or made with a guessed
// length would differ.
const std::string kBytes("\x30\x82\x00\x05\xff\x00\x01", 7);

// mainExport is the export the operation needs, named in the message when the library lacks it.
struct Operation {
    const char* name;
    const char* mainExport;
    std::function<void()> run;
};

// One entry per client operation, each with small fixed arguments.
std::vector<Operation> Operations() {
    return {
        {"GenCertRequestsEKU", "GenCertRequestsEKU",
         [] {
             TokenGenCertRequestsEKU("1234", "77", "77", "1.2.3", {"CN", "x"});
         }},
        {"GenCertRequests", "GenCertRequests",
         [] {
             TokenGenCertRequests("1234", "77", "77", {"CN", "x"});
         }},
        {"InstallCertificate", "InstallCertificate",
         [] { TokenInstallCertificate("1234", "77", "77", kBytes); }},
        {"GetPublicKeys", "GetTokenPublicKeys",
         [] {
             std::vector<std::string> keys;
             TokenGetPublicKeys(keys);
         }},
        {"GetCertificatesGost", "GetTokenCertificates",
         [] {
             std::vector<std::string> certificates;
             TokenGetCertificates(certificates, TokenPartition::Gost);
         }},
        {"GetCertificatesPki", "GetTokenCertificatesPKI",
         [] {
             std::vector<std::string> certificates;
             TokenGetCertificates(certificates, TokenPartition::Pki);
         }},
        {"Sign", "GetSign", [] { TokenSign("1234", "TestData", kBytes); }},
    };
}

class FakeLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The client's output is kBytes unless a test changes it.
        Script() = tc_fake::TokenScript{};
        Script().output = kBytes;
        Use(kFull);
    }
    // Unpin first so a pinned handle is released. Then drop any reference a probe left, and
    // restore the name so later tests bind the default again.
    void TearDown() override {
        TokenLibraryUnpin();
        UnloadCompletely(TokenLibraryName());
        SetTokenLibraryName(defaultName_);
    }
    static void Use(const char* file) { SetTokenLibraryName(file); }

  private:
    // Captured at construction, before SetUp switches the name to kFull.
    std::string defaultName_ = TokenLibraryName();
};

template <typename Param>
class FakeLibraryParamTest : public FakeLibraryTest, public ::testing::WithParamInterface<Param> {};

// Runs without the fixture, so it sees the name the program starts with.
TEST(TokenLibrary, ProgramBindsKeyPorterByDefault) {
    EXPECT_EQ(TokenLibraryName(), "libKeyPorter.so");
}

class RequestGeneration : public FakeLibraryParamTest<bool> {};

TEST_P(RequestGeneration, PassesTheArgumentsUnchangedAndCopiesTheExactRequest) {
    const bool withEku = GetParam();
    // A non-ASCII PIN in Windows-1251, and a subject ending in an empty value, must both reach the
    // library byte for byte.
    const std::string pin = Ansi("пин 5829");
    const std::vector<std::string> subject = {"2.5.4.3", "Иванов Иван", "2.5.4.10", ""};

    const std::string request =
        withEku
            ? TokenGenCertRequestsEKU(pin, "7701234567-770101001", "7701234567-770101001",
                                      "1.3.6.1.5.5.7.3.2;1.2.643.3.6.0.6", subject)
            : TokenGenCertRequests(pin, "7701234567-770101001", "7701234567-770101001", subject);

    EXPECT_EQ(request, kBytes);
    const char* generator = withEku ? "GenCertRequestsEKU" : "GenCertRequests";
    // The buffer handed back is released only after the copy, and it must be exactly the one the
    // library gave out.
    EXPECT_THAT(Script().calls, ElementsAre(generator, "FreeBuffMemory"));
    EXPECT_EQ(Script().releasedBuffer, Script().output.data());
    EXPECT_EQ(Script().pin, pin);
    EXPECT_EQ(Script().label, "7701234567-770101001");
    EXPECT_EQ(Script().id, "7701234567-770101001");
    // The plain export takes no usage list, so the library records none.
    EXPECT_EQ(Script().ekuList, withEku ? "1.3.6.1.5.5.7.3.2;1.2.643.3.6.0.6" : "");
    EXPECT_EQ(Script().subject, subject);
    EXPECT_TRUE(Script().subjectRoomEmpty);
    EXPECT_FALSE(IsLoaded(kFull));
}

TEST_P(RequestGeneration, NoBufferGivesAnEmptyRequestAndReleasesNothing) {
    // With no buffer handed out, the result is empty and FreeBuffMemory is never called.
    Script().giveOutput = false;
    const std::string request = GetParam() ? TokenGenCertRequestsEKU("1", "2", "3", "4", {})
                                           : TokenGenCertRequests("1", "2", "3", {});
    EXPECT_THAT(request, IsEmpty());
    EXPECT_EQ(Script().calls.size(), 1u);
    EXPECT_TRUE(Script().subject.empty());
}

INSTANTIATE_TEST_SUITE_P(Exports, RequestGeneration, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                             return caseInfo.param ? "WithEku" : "Plain";
                         });

struct FailureCase {
    const char* operation;  // an entry of Operations()
    int code;
    const char* message;  // UTF-8
    // InstallCertificate gets no buffer back, while generation and signing release theirs even
    // when they fail.
    bool handsOutBuffer;
};

class FailureCode : public FakeLibraryParamTest<FailureCase> {};

TEST_P(FailureCode, RaisesItsMessageReleasesTheBufferAndUnloads) {
    const FailureCase& failure = GetParam();
    Script().result = failure.code;
    std::function<void()> run;
    // Looks the operation up by name; ASSERT_TRUE catches a case naming none.
    for (const Operation& operation : Operations()) {
        if (std::string(operation.name) == failure.operation) {
            run = operation.run;
        }
    }
    ASSERT_TRUE(run);

    EXPECT_EQ(ErrorOf(run), failure.message);
    EXPECT_EQ(Script().releasedBuffer, failure.handsOutBuffer ? Script().output.data() : nullptr);
    EXPECT_FALSE(IsLoaded(kFull));
}

constexpr const char* kNoMatch =
    "Работать с выбранным сертификатом невозможно, т.к. он не соответствует ключам, имеющимся на "
    "JaCarta";

// Code 0 is raised as a failure too, with the text carrying the number, as are codes without an
// entry such as -9.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailureCode,
    ::testing::Values(
        FailureCase{"GenCertRequestsEKU", RES_ERR_LOGIN, "Ошибка подключения к токену", true},
        FailureCase{"GenCertRequestsEKU", RES_ERR_GENERATE_KEY_PAIR,
                    "Ошибка генерации ключевой пары", true},
        FailureCase{"GenCertRequests", RES_ERR_CREATE_REQUEST,
                    "Ошибка генерации запроса на сертификат", true},
        FailureCase{"GenCertRequests", 0, "Ошибка с кодом 0", true},
        FailureCase{"InstallCertificate", RES_ERR_CREATE_OBJECT,
                    "Ошибка записи сертификата пользователя на токен", false},
        FailureCase{"InstallCertificate", RES_ERR_NO_TOKEN,
                    "Ошибка получения слота с доступным токеном", false},
        FailureCase{"InstallCertificate", -9, "Ошибка с кодом -9", false},
        FailureCase{"Sign", RES_ERR_CERT_NOT_FOUND,
                    "Указанный сертификат не установлен на jaCarta!", true},
        FailureCase{"Sign", RES_ERR_SIGN, kNoMatch, true},
        FailureCase{"Sign", RES_ERR_INITIALIZE, "Ошибка инициализации библиотеки jaCarta", true},
        FailureCase{"Sign", 0, "Ошибка с кодом 0", true},
        FailureCase{"Sign", -9, "Ошибка с кодом -9", true}),
    [](const ::testing::TestParamInfo<FailureCase>& caseInfo) {
        // gtest names cannot hold '-', so negative codes read "minus9".
        return std::string(caseInfo.param.operation) + "_" +
               (caseInfo.param.code < 0 ? "minus" + std::to_string(-caseInfo.param.code)
                                        : std::to_string(caseInfo.param.code));
    });

TEST_F(FakeLibraryTest, InstallPassesTheCertificateBytesWithTheirLength) {
    // No FreeBuffMemory appears because installing hands nothing back.
    TokenInstallCertificate("5829301746", "771234567890", "771234567890", kBytes);
    EXPECT_THAT(Script().calls, ElementsAre("InstallCertificate"));
    EXPECT_EQ(Script().certificate, kBytes);
    EXPECT_EQ(Script().pin, "5829301746");
    EXPECT_EQ(Script().label, "771234567890");
    EXPECT_EQ(Script().id, "771234567890");
    EXPECT_FALSE(IsLoaded(kFull));
}

TEST_F(FakeLibraryTest, SignPassesCertificateAndDataAndCopiesTheSignature) {
    // A certificate with a zero byte inside checks that its length is passed along with it.
    const std::string certificate("\x30\x00\x01", 3);
    EXPECT_EQ(TokenSign("5829301746", "TestData", certificate), kBytes);
    EXPECT_THAT(Script().calls, ElementsAre("GetSign", "FreeBuffMemory"));
    EXPECT_EQ(Script().releasedBuffer, Script().output.data());
    EXPECT_EQ(Script().certificate, certificate);
    EXPECT_EQ(Script().data, "TestData");
    EXPECT_EQ(Script().pin, "5829301746");
}

TEST_F(FakeLibraryTest, PublicKeysAreAppendedAsRecordsOfSixtyFourBytes) {
    std::string first(64, '\0');
    for (std::size_t index = 0; index < first.size(); ++index) {
        // Bytes run from 255 down to 192, so each position differs and a shifted split would show.
        first[index] = static_cast<char>(255 - index);
    }
    const std::string zero(64, '\0');
    // Three 64-byte records are split in order, with the repeated record kept as its own entry.
    Script().publicKeys = first + zero + first;
    Script().publicKeyCount = 3;
    std::vector<std::string> keys = {"earlier"};

    TokenGetPublicKeys(keys);

    EXPECT_THAT(keys, ElementsAre("earlier", first, zero, first));
    EXPECT_THAT(Script().calls, ElementsAre("GetTokenPublicKeys"));
}

// count is what the library reports, and array is whether it also hands out key bytes.
struct EmptyKeys {
    const char* name;
    int count;
    bool array;
};

class EmptyPublicKeyListing : public FakeLibraryParamTest<EmptyKeys> {};

TEST_P(EmptyPublicKeyListing, LeavesTheListAsItWas) {
    Script().publicKeyCount = GetParam().count;
    Script().publicKeys = GetParam().array ? std::string(128, 'k') : std::string();
    std::vector<std::string> keys = {"earlier"};
    TokenGetPublicKeys(keys);
    EXPECT_THAT(keys, ElementsAre("earlier"));
}

// Zero, negative, and a count with no bytes behind it each leave the list unchanged.
INSTANTIATE_TEST_SUITE_P(Listings, EmptyPublicKeyListing,
                         ::testing::Values(EmptyKeys{"NoneAndNoArray", 0, false},
                                           EmptyKeys{"NoneWithArray", 0, true},
                                           EmptyKeys{"CountWithoutArray", 2, false},
                                           EmptyKeys{"NegativeCount", -1, true}),
                         test::CaseName());

class CertificateListing : public FakeLibraryParamTest<TokenPartition> {};

TEST_P(CertificateListing, AppendsEachCertificateAndReleasesTheList) {
    const bool pki = GetParam() == TokenPartition::Pki;
    const std::vector<std::string> gost = {kBytes, std::string("\x30\x03\x00\x00\x00", 5)};
    const std::vector<std::string> other = {std::string("\x30\x01\x00", 3)};
    // The requested partition holds the two-entry list and the other partition holds a different
    // one, so the result shows which export the client called.
    Script().gostCertificates = pki ? other : gost;
    Script().pkiCertificates = pki ? gost : other;
    std::vector<std::string> certificates = {"earlier"};

    TokenGetCertificates(certificates, GetParam());

    EXPECT_THAT(certificates, ElementsAre("earlier", gost[0], gost[1]));
    EXPECT_THAT(Script().calls,
                ElementsAre(pki ? "GetTokenCertificatesPKI" : "GetTokenCertificates",
                            "FreeTokenCertificates"));
    // The list released is the one handed out, with its count of 2.
    EXPECT_EQ(Script().releasedRecords, Script().records.data());
    EXPECT_EQ(Script().releasedCount, 2u);
}

TEST_P(CertificateListing, EmptyPartitionAddsNothingAndReleasesNothing) {
    std::vector<std::string> certificates = {"earlier"};
    TokenGetCertificates(certificates, GetParam());
    EXPECT_THAT(certificates, ElementsAre("earlier"));
    // An empty partition gets only the listing call, with no FreeTokenCertificates.
    EXPECT_EQ(Script().calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Partitions, CertificateListing,
                         ::testing::Values(TokenPartition::Gost, TokenPartition::Pki),
                         [](const ::testing::TestParamInfo<TokenPartition>& caseInfo) {
                             return caseInfo.param == TokenPartition::Gost ? "Gost" : "Pki";
                         });

TEST_F(FakeLibraryTest, WorksWithoutTheReleaseFunctions) {
    // Without the release exports, results still come back and the library still unloads. The call
    // record then holds only the main exports.
    Use(kNoRelease);
    Script().gostCertificates = {kBytes};
    std::vector<std::string> certificates;

    EXPECT_EQ(TokenGenCertRequestsEKU("1", "2", "3", "4", {}), kBytes);
    EXPECT_EQ(TokenGenCertRequests("1", "2", "3", {}), kBytes);
    EXPECT_EQ(TokenSign("1", "TestData", kBytes), kBytes);
    TokenGetCertificates(certificates, TokenPartition::Gost);

    EXPECT_THAT(certificates, ElementsAre(kBytes));
    EXPECT_THAT(Script().calls, ElementsAre("GenCertRequestsEKU", "GenCertRequests", "GetSign",
                                            "GetTokenCertificates"));
    EXPECT_FALSE(IsLoaded(kNoRelease));
}

class EveryOperation : public FakeLibraryParamTest<Operation> {};

// Each operation must both reach the library and leave it unloaded.
TEST_P(EveryOperation, UnloadsTheLibraryItLoaded) {
    GetParam().run();
    EXPECT_FALSE(Script().calls.empty());
    EXPECT_FALSE(IsLoaded(kFull));
}

TEST_P(EveryOperation, MissingMainExportIsNamedAndTheLibraryUnloaded) {
    // Only the release functions are present, so each operation fails naming its main export,
    // calls nothing, and still unloads.
    Use(kReleaseOnly);
    EXPECT_EQ(ErrorOf(GetParam().run),
              std::string("Не найдена точка входа: ") + GetParam().mainExport);
    EXPECT_THAT(Script().calls, IsEmpty());
    EXPECT_FALSE(IsLoaded(kReleaseOnly));
}

TEST_P(EveryOperation, LibraryThatDoesNotLoadIsNamedWithTheReason) {
    const std::string cannotOpen = ": cannot open shared object file: No such file or directory";
    const std::pair<const char*, std::string> failures[] = {
        {kAbsent, std::string(kAbsent) + cannotOpen},
        {kNoVendor, std::string(kNoVendor) + ": libtc_vendor.so" + cannotOpen}};
    // Use switches the file for each pass, and the message is the generic header followed by the
    // loader's reason.
    for (const auto& [file, reason] : failures) {
        SCOPED_TRACE(file);
        Use(file);
        EXPECT_EQ(ErrorOf(GetParam().run), "Ошибка функции Win32 API\n" + reason);
    }
    EXPECT_THAT(Script().calls, IsEmpty());
}

TEST_P(EveryOperation, LeavesALibraryLoadedByOthersLoaded) {
    // The test's own reference keeps the library in the process across the operation.
    void* handle = dlopen(kFull, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    GetParam().run();
    EXPECT_TRUE(IsLoaded(kFull));
    dlclose(handle);
    // Once the test's reference is gone, nothing may remain.
    EXPECT_FALSE(IsLoaded(kFull)) << "the operation kept a reference of its own";
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryOperation, ::testing::ValuesIn(Operations()),
                         test::CaseName());

TEST_F(FakeLibraryTest, PinnedLibraryStaysLoadedUntilUnpinned) {
    TokenLibraryPin();
    // Each operation, success or not, leaves the pinned library loaded.
    for (const Operation& operation : Operations()) {
        operation.run();
        EXPECT_TRUE(IsLoaded(kFull)) << operation.name;
    }
    TokenLibraryUnpin();
    EXPECT_FALSE(IsLoaded(kFull));
}

TEST_F(FakeLibraryTest, PinningTwiceHoldsOneHandle) {
    TokenLibraryPin();
    TokenLibraryPin();
    // One unpin unloading the library shows the second pin took no extra reference.
    TokenLibraryUnpin();
    EXPECT_FALSE(IsLoaded(kFull));
}

TEST_F(FakeLibraryTest, PinnedLibraryStaysAfterAFailingOperation) {
    TokenLibraryPin();
    // The failure raises its message while the pinned library stays loaded; TearDown releases the
    // pin.
    Script().result = RES_ERR_LOGIN;
    EXPECT_EQ(ErrorOf([] { TokenInstallCertificate("0", "1", "1", kBytes); }),
              "Ошибка подключения к токену");
    EXPECT_TRUE(IsLoaded(kFull));
}

TEST_F(FakeLibraryTest, PinningALibraryThatDoesNotLoadRaisesTheLoadFailure) {
    Use(kNoVendor);
    EXPECT_EQ(ErrorOf([] { TokenLibraryPin(); }),
              std::string("Ошибка функции Win32 API\n") + kNoVendor +
                  ": libtc_vendor.so: cannot open shared object file: No such file or directory");
    // Unpinning after a failed pin must raise nothing.
    TokenLibraryUnpin();
}

struct EkuCase {
    const char* file;
    bool supported;
    bool loadedAfter;
};

class EkuSupport : public FakeLibraryParamTest<EkuCase> {};

TEST_P(EkuSupport, AnswersAndLeavesTheLibraryLoaded) {
    Use(GetParam().file);
    EXPECT_EQ(TokenHasEKUSupport(), GetParam().supported);
    // A library that loads stays loaded even when it lacks the EKU export. One that never loaded
    // is absent afterwards.
    EXPECT_EQ(IsLoaded(GetParam().file), GetParam().loadedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, EkuSupport,
    ::testing::Values(EkuCase{kFull, true, true}, EkuCase{kNoRelease, true, true},
                      EkuCase{kNoEku, false, true}, EkuCase{kReleaseOnly, false, true},
                      EkuCase{kAbsent, false, false}, EkuCase{kNoVendor, false, false}),
    [](const ::testing::TestParamInfo<EkuCase>& caseInfo) {
        std::string name = caseInfo.param.file;
        // Strips the prefix and ".so", so "libtc_keyporter_no_eku.so" becomes "no_eku".
        name = name.substr(std::string("libtc_keyporter_").size());
        return name.substr(0, name.size() - std::string(".so").size());
    });

TEST_F(FakeLibraryTest, ProbedLibraryServesLaterOperationsAndHoldsOneReference) {
    ASSERT_TRUE(TokenHasEKUSupport());
    ASSERT_TRUE(TokenHasEKUSupport());
    EXPECT_EQ(TokenGenCertRequests("1", "2", "3", {}), kBytes);
    EXPECT_TRUE(IsLoaded(kFull));

    // Two probes and an operation together must have left exactly one reference. The NOLOAD dlopen
    // adds one, and the two dlcloses then bring the count to zero.
    void* handle = dlopen(kFull, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
    dlclose(handle);
    EXPECT_FALSE(IsLoaded(kFull));
}

}  // namespace
}  // namespace certdesk
