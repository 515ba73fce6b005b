// The software token made ready on the first start: through the real softtoken-util, and what
// the person is told of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "certdesk/codec.h"
#include "certdesk/scripted_dialogs.h"
#include "certdesk/software_token.h"
#include "certdesk/test_support.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;
namespace test = certdesk::test;

class SoftwareTokenTest : public testing::Test {
  protected:
    // Each test gets its own store, so partitions made in one test do not carry into another.
    test::SoftTokenStore store;
};

TEST_F(SoftwareTokenTest, AFirstStartMakesBothPartitionsWithTheOfferedPin) {
    // A first start sets up both partitions and reports a new SO PIN for each.
    const std::vector<PartitionSetup> first = PrepareSoftwareToken(test::binDir());
    ASSERT_EQ(first.size(), 2u);
    for (const PartitionSetup& setup : first) {
        SCOPED_TRACE(setup.partition);
        EXPECT_TRUE(setup.ok) << setup.output;
        ASSERT_FALSE(setup.soPin.empty()) << setup.output;
        // The PIN the prompt offers opens the token, and the SO PIN shown is the token's.
        EXPECT_EQ(store.run({"--partition", setup.partition, "list", "--login"}, test::kDefaultPin)
                      .exitCode,
                  0);
        // The SO PIN and then a new user PIN, each followed by a newline, let init-pin succeed.
        // With a wrong SO PIN, the call below must fail.
        EXPECT_EQ(store
                      .run({"--partition", setup.partition, "init-pin"},
                           setup.soPin + "\n" + test::kDefaultPin + "\n")
                      .exitCode,
                  0);
        EXPECT_NE(store
                      .run({"--partition", setup.partition, "init-pin"},
                           std::string("0000-0000\n") + test::kDefaultPin + "\n")
                      .exitCode,
                  0);
    }
    // Each partition gets its own SO PIN.
    EXPECT_NE(first[0].soPin, first[1].soPin);

    // Later starts leave the tokens as they are and have nothing to tell. The tool then exits
    // without reading the PIN it was given, many times over: the program must outlive that.
    std::vector<PartitionSetup> again;
    for (int start = 0; start < 25; ++start) {
        again = PrepareSoftwareToken(test::binDir());
        ASSERT_EQ(again.size(), 2u);
        for (const PartitionSetup& setup : again) {
            EXPECT_TRUE(setup.ok) << setup.output;
            // An empty soPin on a later start is what TellSoftwareTokenSetup takes as nothing new
            // to show.
            EXPECT_EQ(setup.soPin, "");
        }
    }
    ScriptedDialogs nothingAsked;
    TellSoftwareTokenSetup(nothingAsked, again);
    // ScriptedDialogs records every question, so an empty record means no dialog was shown.
    EXPECT_TRUE(nothingAsked.Asked().empty());
}

TEST_F(SoftwareTokenTest, ATokenOfThePersonsOwnIsKept) {
    // A token already set up with its own PIN is not re-initialised. Its PIN still opens it,
    // kDefaultPin does not, and no SO PIN is reported.
    store.initToken("mine", "11112222");
    const std::vector<PartitionSetup> setups = PrepareSoftwareToken(test::binDir());
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].soPin, "");
    EXPECT_EQ(store.run({"list", "--login"}, "11112222").exitCode, 0);
    EXPECT_NE(store.run({"list", "--login"}, test::kDefaultPin).exitCode, 0);
}

TEST_F(SoftwareTokenTest, WithoutTheToolThereIsNothingToDo) {
    const test::TempDir empty;
    // A directory without the tool and an empty path both give no setups at all.
    EXPECT_TRUE(PrepareSoftwareToken(empty.path()).empty());
    EXPECT_TRUE(PrepareSoftwareToken({}).empty());
}

TEST_F(SoftwareTokenTest, ADamagedStoreIsReportedAndKept) {
    store.initToken();
    const fs::path file = store.dir() / "gost" / "store";
    // Only the GOST partition's store is damaged. Its setup fails with output, the PKI partition
    // still succeeds, and the damaged file is left as written.
    test::writeText(file, "not a store");
    const std::vector<PartitionSetup> setups = PrepareSoftwareToken(test::binDir());
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_FALSE(setups[0].ok);
    EXPECT_FALSE(setups[0].output.empty());
    EXPECT_TRUE(setups[1].ok) << setups[1].output;
    EXPECT_EQ(test::readText(file), "not a store");
}

TEST(TellSoftwareTokenSetup, ShowsTheNewSoPinsOnceAndFailuresAsAWarning) {
    ScriptedDialogs dialogs;
    const DialogQuestion made{
        .operation = DialogOperation::MessageBox,
        .text = Ansi(
            "Программный носитель подготовлен к работе.\r\n\r\nPIN пользователя: 5829301746 "
            "(программа подставляет его сама).\r\nPIN администратора (SO PIN):\r\nГОСТ-раздел: "
            "AAAA-BBBB\r\nPKI-раздел: CCCC-DDDD\r\n\r\nЗапишите PIN администратора: он показан "
            "только сейчас и нигде не хранится в открытом виде. Он нужен, чтобы разблокировать PIN "
            "пользователя."),
        .kind = MessageKind::Information,
        .buttons = {Button::OK}};
    const DialogQuestion failed{
        .operation = DialogOperation::MessageBox,
        .text = Ansi("Не удалось подготовить программный носитель:\r\nPKI-раздел: damaged"),
        .kind = MessageKind::Warning,
        .buttons = {Button::OK}};
    // Both new SO PINs go into one information box, in the order given, with "gost" shown as
    // ГОСТ-раздел and "pki" as PKI-раздел. Every failed setup is then reported in one warning,
    // with its output after the partition name.
    dialogs.Expect({.question = made, .result = ResultCode(Button::OK)})
        .Expect({.question = failed, .result = ResultCode(Button::OK)});
    TellSoftwareTokenSetup(dialogs, {{"gost", true, "AAAA-BBBB", "made"},
                                     {"pki", true, "CCCC-DDDD", "made"},
                                     {"pki", false, "", "damaged"}});
    // Problems lists any mismatch with the scripted questions, so an empty list means both boxes
    // came in order with exactly these texts.
    EXPECT_EQ(dialogs.Problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace certdesk
