// softtoken-util as a person or a setup script calls it.
#include <gtest/gtest.h>

#include "token_fixture.h"

namespace softtoken {
namespace {

using certdesk::test::PrintTo;

struct UtilCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string output;     // a part of what it prints
    std::string pins = {};  // the PINs it reads, one a line
};

class UtilTest : public ::testing::TestWithParam<UtilCase> {
  protected:
    test::SoftTokenStore store;
};

// Every case starts from a token initialised in the default partition with the label "Mine"
// through kInitPins, so the cases meet an initialised token rather than a new one.
TEST_P(UtilTest, AnswersWithItsStatusAndMessage) {
    store.util({"init", "--label", "Mine"}, kInitPins);
    // run, unlike util, returns the exit code with the output, so failing cases can be checked;
    // the case's pins are handed to the command as the PINs it reads.
    const test::CommandResult result = store.run(GetParam().arguments, GetParam().pins);
    EXPECT_EQ(result.exitCode, GetParam().status) << result.output;
    // Only a fragment of the output is compared, so a case passes whatever else the command
    // prints.
    EXPECT_NE(result.output.find(GetParam().output), std::string::npos) << result.output;
}

// How the cases follow from the setup: OtherPartitionIsApart finds pki untouched because the setup
// init used gost, ReinitialiseNeedsTheSoPin gives a wrong current SO PIN, and
// RandomSoPinOnlyForANewToken is refused because the token is already initialised.
// NoTerminalToAskAt gives neither --pins nor a terminal. TooFewPins supplies only the SO PIN.
// AbsentSlot passes the digit check in SlotOption and is refused by the module.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilTest,
    ::testing::Values(
        UtilCase{"Help", {"--help"}, 0, "import-cert FILE"},
        UtilCase{"HelpDocumentsDelete", {"--help"}, 0, "delete (--handle H"},
        UtilCase{"Slots", {"slots"}, 0, "gost slot 0: token \"Mine\""},
        UtilCase{"OtherPartitionIsApart",
                 {"--partition", "pki", "slots"},
                 0,
                 "pki slot 0: token not initialised"},
        UtilCase{"KeepExisting",
                 {"init", "--keep-existing", "--label", "Other"},
                 0,
                 "already initialised"},
        UtilCase{"ReinitialiseNeedsTheSoPin",
                 {"init"},
                 1,
                 "CKR_PIN_INCORRECT",
                 "11112222\n" + kUserPin + "\n"},
        UtilCase{"ReinitialiseKeepsTheSoPin",
                 {"init", "--label", "Again"},
                 0,
                 "token \"Again\"",
                 kInitPins},
        UtilCase{"RandomSoPinOnlyForANewToken",
                 {"init", "--random-so-pin"},
                 1,
                 "keeps its SO PIN",
                 kUserPin + "\n"},
        UtilCase{"NoPinOnTheCommandLine",
                 {"list", "--login", "--pin", kUserPin},
                 1,
                 "not taken from the command line"},
        UtilCase{"NoSoPinOnTheCommandLine",
                 {"init", "--so-pin", kSoPin},
                 1,
                 "not taken from the command line"},
        UtilCase{"NoTerminalToAskAt", {"list", "--login"}, 1, "no terminal"},
        UtilCase{"TooFewPins", {"init"}, 1, "user PIN is missing", kSoPin + "\n"},
        UtilCase{"UserPinChanged", {"set-pin"}, 0, "user PIN changed", kUserPin + "\n24681357\n"},
        UtilCase{"SoPinChanged", {"set-pin", "--so"}, 0, "SO PIN changed", kSoPin + "\n24681357\n"},
        UtilCase{"SoSetsTheUserPin", {"init-pin"}, 0, "user PIN set", kSoPin + "\n24681357\n"},
        UtilCase{"SoundStoreStays", {"move-damaged-store"}, 1, "the token store is sound"},
        UtilCase{"NoCommand", {}, 1, "no command given"},
        UtilCase{"UnknownCommand", {"frobnicate"}, 1, "unknown command \"frobnicate\""},
        UtilCase{"UnknownPartition", {"--partition", "rsa", "slots"}, 1, "gost or pki"},
        UtilCase{"UnknownOption", {"list", "--verbose"}, 1, "unknown option --verbose"},
        UtilCase{"MissingValue", {"list", "--slot"}, 1, "--slot needs a value"},
        UtilCase{"BadSlot", {"list", "--slot", "x1"}, 1, "the slot is a number"},
        UtilCase{"AbsentSlot", {"list", "--slot", "3"}, 1, "CKR_SLOT_ID_INVALID"},
        UtilCase{"WrongPin", {"list", "--login"}, 1, "CKR_PIN_INCORRECT", "0000\n"},
        UtilCase{"MissingFile",
                 {"import-cert", "/nonexistent/c.der"},
                 1,
                 "cannot read",
                 kUserPin + "\n"},
        UtilCase{"DeleteUnknownLabel",
                 {"delete", "--label", "nothing"},
                 1,
                 "no object has the label",
                 kUserPin + "\n"},
        UtilCase{
            "DeleteWithoutTarget", {"delete"}, 1, "needs --handle or --label", kUserPin + "\n"}),
    test::CaseName());

// Checks the defaults import-cert takes from the file name and how list shows both objects, then
// that delete by label and class removes only the matching object.
TEST_F(UtilTest, ImportedCertificatesAreListedAndDeleted) {
    store.util({"init"}, kInitPins);
    const test::TempDir files;
    const std::filesystem::path der = files.path() / "holder.der";
    test::selfSignedEcCertificate(der, "/CN=Holder");
    const std::string pin = kUserPin + "\n";
    // With no --label the label is the file name without its extension, "holder", and CKA_ID
    // defaults to that label's bytes, which list prints in hex as 686F6C646572.
    store.util({"import-cert", der.string()}, pin);
    // --id is stored as the bytes of its text, so "4142" is listed as 34313432, the hex of the
    // four characters, not as the two bytes 0x41 0x42.
    store.util({"import-cert", der.string(), "--label", "second", "--id", "4142"}, pin);
    // No --login here, so list sees only the objects a public session sees, which include the
    // certificates.
    std::string output = store.util({"list"});
    // A DER file is stored unchanged, so the listed value length equals the file's size.
    std::size_t size = std::filesystem::file_size(der);
    EXPECT_NE(output.find("certificate label \"holder\" id 686F6C646572 value " +
                          std::to_string(size) + " bytes\n    subject CN=Holder\n    valid "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("label \"second\" id 34313432"), std::string::npos) << output;
    store.util({"delete", "--label", "holder", "--class", "certificate"}, pin);
    output = store.util({"list"});
    EXPECT_EQ(output.find("\"holder\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"second\""), std::string::npos) << output;
}

}  // namespace
}  // namespace softtoken
