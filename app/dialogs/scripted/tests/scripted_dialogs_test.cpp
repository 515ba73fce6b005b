/*
 * Tests the scripted dialogs. Answers must come back in queue order while every question is
 * recorded with its arguments. The question hook must run before the answer is taken. Expect must
 * compare only the fields of the question's own operation. Cancelled answers must leave edited
 * values alone. Unexpected questions and unused answers must both end up in Problems.
 */
#include "certdesk/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "certdesk/test_support.h"

namespace certdesk {
namespace {

using certdesk::test::PrintTo;

TEST(ScriptedDialogs, AnswersInOrderAndRecordsTheQuestions) {
    ScriptedDialogs dialogs;
    // Six answers are queued, one per call below and in the same order; any other order would
    // throw UnexpectedDialog.
    dialogs.AnswerMessageBoxDef("go on?", 7)
        .AnswerAskText("PIN", "1234")
        .AnswerMakeChoice("pick", 2)
        .AnswerSelectFolder("folder", std::nullopt)
        .AnswerOpenFile("open", "/tmp/a.cer")
        .AnswerSelectCertificate(2);

    EXPECT_EQ(dialogs.ShowMessageBoxDef("go on?", MessageKind::Warning, {Button::Yes, Button::No},
                                        Button::No),
              7);
    std::string pin = "old";
    // The answer confirms "1234", so the field's old text is replaced.
    EXPECT_TRUE(dialogs.AskText("caption", "PIN", pin));
    EXPECT_EQ(pin, "1234");
    // Returns 2, the scripted choice, though only two items are offered.
    EXPECT_EQ(dialogs.MakeChoice(std::nullopt, {"a", "b"}, "pick", 1, ""), 2);
    std::filesystem::path folder = "/x";
    // The folder answer is std::nullopt, so the call returns false and "/x" stays.
    EXPECT_FALSE(dialogs.SelectFolder("folder", {}, folder));
    EXPECT_EQ(folder, "/x");
    // Matched by the request's title "open"; the filter is only recorded.
    EXPECT_EQ(dialogs.OpenFile({"open", "Сертификаты|*.cer", ""}), "/tmp/a.cer");
    const std::vector<CertificateRow> rows = {{"A", "CA", "01.01.2030", "a"},
                                              {"B", "CA", "02.01.2030", ""}};
    EXPECT_EQ(dialogs.SelectCertificate(rows), 2);

    ASSERT_EQ(dialogs.Asked().size(), 6u);
    EXPECT_EQ(dialogs.Asked()[0].kind, MessageKind::Warning);
    EXPECT_EQ(dialogs.Asked()[0].defaultButton, Button::No);
    EXPECT_EQ(dialogs.Asked()[1].title, "caption");
    // The recorded question keeps the field's text from before the answer.
    EXPECT_EQ(dialogs.Asked()[1].value, "old");
    EXPECT_EQ(dialogs.Asked()[2].items, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dialogs.Asked()[2].defaultIndex, 1);
    EXPECT_EQ(dialogs.Asked()[3].directory, "/x");
    EXPECT_EQ(dialogs.Asked()[4].file.filter, "Сертификаты|*.cer");
    EXPECT_EQ(dialogs.Asked()[5].operation, DialogOperation::SelectCertificate);
    EXPECT_EQ(dialogs.Asked()[5].rows, rows);
    // Nothing is left queued and nothing was unexpected.
    EXPECT_TRUE(dialogs.Problems().empty());
}

// The hook sees each question as it comes, before the answer, also an unexpected one.
TEST(ScriptedDialogs, HookSeesEveryQuestionBeforeItsAnswer) {
    ScriptedDialogs dialogs;
    std::vector<std::string> seen;
    dialogs.OnQuestion([&](const DialogQuestion& q) {
        // Pending() counts the queue when the hook runs: 2 for the first question, 1 for the
        // second. This shows the hook runs before the entry is popped, and also on a refused
        // question.
        seen.push_back(q.text + "/" + std::to_string(dialogs.Pending()));
    });
    dialogs.AnswerMessageBox("first", 1).AnswerMessageBox("second", 1);
    dialogs.ShowMessageBox("first", MessageKind::Information, {Button::OK});
    // "other" does not match the queued "second", so the call throws.
    EXPECT_THROW(dialogs.ShowMessageBox("other", MessageKind::Information, {Button::OK}),
                 UnexpectedDialog);
    EXPECT_EQ(seen, (std::vector<std::string>{"first/2", "other/1"}));
}

// An expected question is answered whatever it looks like; each field of its operation that
// differs is a problem that names the field, and fields of other operations do not count.
struct LookCase {
    // Used as the test case name.
    const char* name;
    std::function<void(DialogQuestion&)> change;  // to the question as the program asks it
    // The problems expected, in the order Differences produces them.
    std::vector<std::string> problems;
};

class ExpectedLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(ExpectedLook, IsComparedFieldByField) {
    // The expected question; the program asks a copy of it with one change applied.
    const DialogQuestion box{.operation = DialogOperation::CaptionedBox,
                             .text = "where?",
                             .kind = MessageKind::Confirmation,
                             .buttons = {Button::Yes, Button::No},
                             .defaultButton = Button::Yes,
                             .title = "Choose",
                             .captions = {"GOST", "PKI"}};
    DialogQuestion asked = box;
    GetParam().change(asked);

    ScriptedDialogs dialogs;
    std::vector<std::string> reported;
    // The reporting hook must receive exactly the same texts that Problems returns.
    dialogs.OnUnexpected([&](const std::string& p) { reported.push_back(p); });
    dialogs.Expect({.question = box, .result = 7});
    // The scripted 7 comes back however the asked question differs.
    EXPECT_EQ(dialogs.ShowCaptionedBox(asked.text, asked.kind, asked.title, asked.buttons,
                                       *asked.defaultButton, asked.captions),
              7);
    EXPECT_EQ(dialogs.Problems(), GetParam().problems);
    EXPECT_EQ(reported, GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExpectedLook,
    ::testing::Values(LookCase{"AsExpected", [](DialogQuestion&) {}, {}},
                      LookCase{"OtherKind",
                               [](DialogQuestion& q) { q.kind = MessageKind::Error; },
                               {"ShowCaptionedBox \"where?\" asked with kind: 1 (3)"}},
                      LookCase{
                          "OtherDefaultAndCaptions",
                          [](DialogQuestion& q) {
                              q.defaultButton = Button::No;
                              q.captions = {"GOST", "RSA"};
                          },
                          {"ShowCaptionedBox \"where?\" asked with captions: GOST|RSA (GOST|PKI)",
                           "ShowCaptionedBox \"where?\" asked with default button: 1 (0)"}},
                      LookCase{"FieldsOfOtherOperationsDoNotCount",
                               [](DialogQuestion& q) { q.value = "pre-filled"; },
                               {}}),
    test::CaseName());

TEST(ScriptedDialogs, ExpectedTextAndFolderGiveTheirAnswers) {
    const DialogQuestion pin{
        .operation = DialogOperation::AskText, .text = "PIN", .title = "caption", .value = "old"};
    const DialogQuestion folder{
        .operation = DialogOperation::SelectFolder, .text = "folder", .directory = "/x"};
    ScriptedDialogs dialogs;
    // Each expected question also carries its answer: the entered text for the prompt, the folder
    // path for the folder dialog.
    dialogs.Expect({.question = pin, .entered = "1234"}).Expect({.question = folder, .path = "/y"});

    std::string value = "other";
    // The field holds "other" where "old" was expected: this becomes a problem, but "1234" is
    // still entered.
    EXPECT_TRUE(dialogs.AskText("caption", "PIN", value));
    EXPECT_EQ(value, "1234");
    std::filesystem::path directory = "/x";
    // No folder problem: the directory matches and both roots are empty.
    EXPECT_TRUE(dialogs.SelectFolder("folder", {}, directory));
    EXPECT_EQ(directory, "/y");
    EXPECT_EQ(dialogs.Problems(),
              (std::vector<std::string>{"AskText \"PIN\" asked with value: other (old)"}));
}

TEST(ScriptedDialogs, CancelledTextKeepsTheValue) {
    ScriptedDialogs dialogs;
    // std::nullopt answers the prompt as cancelled.
    dialogs.AnswerAskText("PIN", std::nullopt);
    std::string pin = "keep";
    EXPECT_FALSE(dialogs.AskText("c", "PIN", pin));
    EXPECT_EQ(pin, "keep");
}

struct UnexpectedCase {
    const char* name;
    bool queueSomething;
    // The text of the queued MessageBoxDef answer; it is unused when nothing is queued.
    const char* queuedText;
};

class Unexpected : public ::testing::TestWithParam<UnexpectedCase> {};

TEST_P(Unexpected, ThrowsReportsAndRecords) {
    ScriptedDialogs dialogs;
    if (GetParam().queueSomething)
        dialogs.AnswerMessageBoxDef(GetParam().queuedText, 6);
    std::vector<std::string> reported;
    dialogs.OnUnexpected([&](const std::string& problem) { reported.push_back(problem); });
    // ShowMessageBox "asked" meets an empty queue, a MessageBoxDef with the same text, or a
    // MessageBoxDef with another text; each is refused.
    EXPECT_THROW(dialogs.ShowMessageBox("asked", MessageKind::Error, {Button::OK}),
                 UnexpectedDialog);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("\"asked\""), std::string::npos);
    // The refused question is still recorded.
    EXPECT_EQ(dialogs.Asked().size(), 1u);
    // The unexpected question stays a problem, and so does an answer never asked for.
    EXPECT_EQ(dialogs.Problems().size(), GetParam().queueSomething ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Script, Unexpected,
                         ::testing::Values(UnexpectedCase{"nothing_queued", false, ""},
                                           UnexpectedCase{"other_operation", true, "asked"},
                                           UnexpectedCase{"other_text", true, "other"}),
                         test::CaseName());

TEST(ScriptedDialogs, AnswerNeverAskedIsAProblem) {
    ScriptedDialogs dialogs;
    dialogs.AnswerSaveFile("save", "/tmp/x.req");
    // Problems reports the unused answer without removing it; Pending is still 1.
    ASSERT_EQ(dialogs.Problems().size(), 1u);
    EXPECT_NE(dialogs.Problems()[0].find("SaveFile"), std::string::npos);
    EXPECT_EQ(dialogs.Pending(), 1u);
}

}  // namespace
}  // namespace certdesk
