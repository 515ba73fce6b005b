/*
 * Tests file reading and writing, the event log and the folder listing against real files in
 * temporary folders. Table cases build a file of one kind and expect either its bytes or the
 * cannot-open message. The write tests answer the overwrite question from a queue and check the
 * content, permissions, log lines and that no temporary file is left. The ListFiles cases share
 * one folder holding hidden, mixed-case, non-UTF-8, folder, link, dangling link and pipe entries.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>

#include "certdesk/codec.h"
#include "certdesk/dates.h"
#include "certdesk/error.h"
#include "certdesk/event_log.h"
#include "certdesk/file_list.h"
#include "certdesk/files.h"
#include "certdesk/paths.h"
#include "certdesk/test_support.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reduces each failure check to comparing the message text of the Error the action raises.
std::string ErrorOf(const std::function<void()>& action) {
    return test::raised<Error>(action);
}

// ReadFileToString

enum class ReadSetup { Missing, Directory, Fifo, OverLimit, AtLimit, Binary, OtherName };

struct ReadCase {
    const char* name;
    ReadSetup setup;
    bool readable;
    // Passed as raw bytes, so a non-UTF-8 name such as "\xFF\xFE.cer" reaches the file system
    // unchanged.
    const char* fileName = "file.cer";  // bytes of the platform's name
};

class ReadFileTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFileTable, ReadsOrRefusesWithTheOpenMessage) {
    TempDir dir;
    fs::path file = dir.path() / GetParam().fileName;
    std::string content;
    switch (GetParam().setup) {
        case ReadSetup::Missing:
            break;
        case ReadSetup::Directory:
            fs::create_directory(file);
            break;
        // A pipe with no writer would block a plain open; the non-blocking open lets the read
        // refuse it at once.
        case ReadSetup::Fifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        // resize_file makes a file of the wanted size without writing its bytes. One byte over the
        // limit must fail, while a file of exactly the limit reads back as zeros.
        case ReadSetup::OverLimit:
            test::writeText(file, "");
            fs::resize_file(file, kMaxReadFileSize + 1);
            break;
        case ReadSetup::AtLimit:
            test::writeText(file, "");
            fs::resize_file(file, kMaxReadFileSize);
            content.assign(kMaxReadFileSize, '\0');
            break;
        case ReadSetup::Binary:
            // A zero byte, high bytes and CR LF check that nothing is translated or cut short.
            content = std::string("\x30\x82\0\x01\xFF\r\n", 7);
            test::writeText(file, content);
            break;
        case ReadSetup::OtherName:
            content = "abc";
            test::writeText(file, content);
            break;
    }
    if (GetParam().readable) {
        EXPECT_EQ(ReadFileToString(file), content);
    } else {
        // Every refused case carries the same message as a missing file.
        EXPECT_EQ(ErrorOf([&] { ReadFileToString(file); }),
                  Ansi("Не могу открыть файл ") + DisplayPath(file));
    }
}

// Over the limit raises FileTooLarge, while a missing file raises an Error that must not be caught
// as FileTooLarge.
TEST(ReadFile, OverTheLimitIsTooLargeRatherThanUnopenable) {
    TempDir dir;
    test::writeText(dir.path() / "big.cer", "");
    fs::resize_file(dir.path() / "big.cer", kMaxReadFileSize + 1);
    EXPECT_THROW(ReadFileToString(dir.path() / "big.cer"), FileTooLarge);
    try {
        ReadFileToString(dir.path() / "missing.cer");
        FAIL() << "a missing file was read";
    } catch (const FileTooLarge&) {
        FAIL() << "a missing file is no large one";
    } catch (const Error&) {
    }
}

// The last case checks that a missing name outside Windows-1251 still fails with the open message.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFileTable,
    ::testing::Values(ReadCase{"missing", ReadSetup::Missing, false},
                      ReadCase{"directory", ReadSetup::Directory, false},
                      ReadCase{"fifo_does_not_hang", ReadSetup::Fifo, false},
                      ReadCase{"over_64_mib", ReadSetup::OverLimit, false},
                      ReadCase{"exactly_64_mib", ReadSetup::AtLimit, true},
                      ReadCase{"bytes_unchanged", ReadSetup::Binary, true},
                      ReadCase{"cyrillic_name", ReadSetup::OtherName, true, "Сертификат.cer"},
                      ReadCase{"kazakh_name", ReadSetup::OtherName, true, "ә-сертификат.cer"},
                      ReadCase{"japanese_name", ReadSetup::OtherName, true, "日本.cer"},
                      ReadCase{"accented_latin_name", ReadSetup::OtherName, true, "Zoë.cer"},
                      ReadCase{"name_not_utf8", ReadSetup::OtherName, true, "\xFF\xFE.cer"},
                      ReadCase{"missing_name_not_cp1251", ReadSetup::Missing, false, "ә.cer"}),
    test::CaseName());

// WriteFileConfirm and the event log

class WriteFileConfirmTest : public ::testing::Test {
  protected:
    // Each test logs to its own folder, so Log() sees only that test's lines.
    void SetUp() override { SetEventLogPath(logDir_.path() / "error.log"); }
    // Every queued answer must have been used by the end of the test.
    void TearDown() override { EXPECT_TRUE(answers_.empty()) << "a question was never asked"; }

    // Answers the overwrite question from the queue, noting each question asked.
    ConfirmOverwrite Confirm() {
        // Records each question, then pops the next answer; a question with nothing queued fails
        // the test and is answered no.
        return [this](const std::string& question) {
            asked_.push_back(question);
            if (answers_.empty()) {
                ADD_FAILURE() << "unexpected question: " << Utf8FromAnsi(question);
                return false;
            }
            const bool yes = answers_.front();
            answers_.pop_front();
            return yes;
        };
    }

    // Must match WriteFileConfirm's question byte for byte, CR LF included.
    std::string Question(const fs::path& file) const {
        return Ansi("Файл с именем ") + DisplayPath(file) + Ansi(" уже существует.") + "\r\n" +
               Ansi("Перезаписать?");
    }
    bool WriteFileConfirmWith(const fs::path& file, std::string_view content) {
        return WriteFileConfirm(file, content, Confirm());
    }
    // A log that was never created reads as empty.
    std::string Log() const {
        return fs::exists(logDir_.path() / "error.log")
                   ? test::readText(logDir_.path() / "error.log")
                   : "";
    }
    // The folder holds only the target: no temporary file was left behind.
    void ExpectOnlyTarget() const {
        // Exactly one entry, the target; a leftover hidden temporary file would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);
    }

    TempDir dir_;
    TempDir logDir_;
    std::deque<bool> answers_;
    std::vector<std::string> asked_;
};

TEST_F(WriteFileConfirmTest, NewFileIsWrittenWithoutQuestionOrLog) {
    const fs::path name = dir_.path() / "Запрос.req";
    // The content holds a zero byte, so a write that stopped at NUL would show.
    EXPECT_TRUE(WriteFileConfirmWith(name, std::string("req\0uest", 8)));
    EXPECT_EQ(test::readText(dir_.path() / "Запрос.req"), std::string("req\0uest", 8));
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(Log(), "");
    ExpectOnlyTarget();
}

struct OverwriteCase {
    const char* name;
    bool replaced;
};

class OverwriteTable : public WriteFileConfirmTest,
                       public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTable, AsksAndLogsOnlyAReplacement) {
    const fs::path file = dir_.path() / "a.req";
    test::writeText(file, "old");
    ::chmod(file.c_str(), 0640);
    answers_.push_back(GetParam().replaced);

    EXPECT_EQ(WriteFileConfirm(file, "new content", Confirm()), GetParam().replaced);

    EXPECT_EQ(asked_, std::vector<std::string>{Question(file)});
    EXPECT_EQ(test::readText(file), GetParam().replaced ? "new content" : "old");
    const std::string log = Log();
    if (GetParam().replaced) {
        // The tail follows the time stamp; when the path is ASCII, its escaped and displayed forms
        // are equal.
        const std::string tail =
            Ansi(" [EVENT] Файл ") + DisplayPath(file) + Ansi(" перезаписан") + "\n";
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        // Exactly one line shows that only the overwrite was logged.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    } else {
        EXPECT_EQ(log, "");
    }
    ExpectOnlyTarget();
}

INSTANTIATE_TEST_SUITE_P(Answers, OverwriteTable,
                         ::testing::Values(OverwriteCase{"yes", true}, OverwriteCase{"no", false}),
                         test::CaseName());

TEST_F(WriteFileConfirmTest, FolderThatIsMissingCannotBeCreated) {
    // The parent folder does not exist, so mkostemp fails and the create message is raised.
    const fs::path name = dir_.path() / "missing" / "a.req";
    EXPECT_EQ(ErrorOf([&] { WriteFileConfirmWith(name, "x"); }),
              Ansi("Не могу создать файл ") + DisplayPath(name));
}

TEST_F(WriteFileConfirmTest, WriteThroughALinkKeepsTheLink) {
    test::writeText(dir_.path() / "real.req", "old");
    // The relative link target checks that resolution starts from the link's own folder.
    fs::create_symlink("real.req", dir_.path() / "link.req");
    const fs::path name = dir_.path() / "link.req";
    answers_.push_back(true);
    EXPECT_TRUE(WriteFileConfirmWith(name, "new"));
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.req"));
    EXPECT_EQ(test::readText(dir_.path() / "real.req"), "new");
}

// A write that fails half-way (the file size limit standing in for a full disk) must leave the
// old content and no partial file.
TEST_F(WriteFileConfirmTest, FailedWriteKeepsTheOldFile) {
    const fs::path file = dir_.path() / "a.req";
    // 3000 bytes fits under the 4096-byte limit set below, and the file is written before the
    // limit applies.
    const std::string old(3000, 'o');
    test::writeText(file, old);
    const fs::path name = file;
    answers_.push_back(true);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message =
        ErrorOf([&] { WriteFileConfirmWith(name, std::string(100000, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(message, Ansi("Не могу создать файл ") + DisplayPath(name));
    EXPECT_EQ(test::readText(file), old);
    // Nothing is logged, because the overwrite never completed.
    EXPECT_EQ(Log(), "");
    ExpectOnlyTarget();
}

// Two names that Windows-1251 shows alike are two files: saving one never touches the other,
// and the log names the file overwritten exactly.
TEST_F(WriteFileConfirmTest, NamesTheCodePageLacksStayApart) {
    // ә and ӛ both show as "?" in Windows-1251, and \xFF is no UTF-8; each must still become its
    // own file.
    const fs::path kazakh = dir_.path() / "ә-запрос.req";
    const fs::path other = dir_.path() / "ӛ-запрос.req";
    const fs::path notUtf8 = dir_.path() / "\xFF-запрос.req";
    EXPECT_TRUE(WriteFileConfirmWith(kazakh, "first"));
    EXPECT_TRUE(WriteFileConfirmWith(other, "second"));
    EXPECT_TRUE(WriteFileConfirmWith(notUtf8, "third"));
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(test::readText(kazakh), "first");
    EXPECT_EQ(test::readText(other), "second");
    EXPECT_EQ(test::readText(notUtf8), "third");

    answers_.push_back(true);
    EXPECT_TRUE(WriteFileConfirmWith(kazakh, "again"));
    // The question uses DisplayPath, so ә shows as "?".
    EXPECT_EQ(Utf8FromAnsi(asked_.back()), "Файл с именем " +
                                               Utf8FromAnsi(DisplayPath(dir_.path())) +
                                               "/?-запрос.req уже существует.\r\nПерезаписать?");
    EXPECT_EQ(test::readText(kazakh), "again");
    EXPECT_EQ(test::readText(other), "second");
    const std::string log = Log();
    // The log uses EscapedPath, which writes ә as its two UTF-8 bytes, so the file overwritten is
    // named exactly.
    EXPECT_NE(log.find(Ansi("\\xD3\\x99-запрос.req перезаписан")), std::string::npos) << log;
}

struct EventLineCase {
    const char* name;
    std::string message;
    std::string source;
    std::string expected;
};

class EventLineTable : public ::testing::TestWithParam<EventLineCase> {};

TEST_P(EventLineTable, FormatsOneLine) {
    // Fixed time fields keep the expected stamp constant; an empty source adds no bracket.
    EXPECT_EQ(EventLine(GetParam().message, GetParam().source, 2026, 3, 7, 9, 5, 4, 42),
              GetParam().expected);
}

// Each CR LF pair becomes byte 0x07, so an event stays on one line, while a lone CR or LF passes
// through.
INSTANTIATE_TEST_SUITE_P(
    Lines, EventLineTable,
    ::testing::Values(
        EventLineCase{"plain", "x", "", "07.03.26 09:05:04:042 [EVENT] x\n"},
        EventLineCase{"source", "x", "src", "07.03.26 09:05:04:042 [EVENT] [src] x\n"},
        EventLineCase{"crlf", "a\r\nb\r\n", "",
                      "07.03.26 09:05:04:042 [EVENT] a\x07"
                      "b\x07\n"},
        EventLineCase{"lone_cr_lf_kept", "a\rb\nc", "", "07.03.26 09:05:04:042 [EVENT] a\rb\nc\n"}),
    test::CaseName());

TEST(LogEvent, AppendsLinesAndCreatesTheFolder) {
    TempDir dir;
    // Neither the state folder nor CertDesk exists yet; LogEvent must create both.
    const fs::path log = dir.path() / "state" / "CertDesk" / "error.log";
    SetEventLogPath(log);
    LogEvent("first\r\nsecond");
    LogEvent("third", "src");
    const std::string text = test::readText(log);
    const std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_NE(text.find(" [EVENT] first\x07second\n"), std::string::npos);
    // " [EVENT] [src] third\n" is 21 bytes, so finding it at size minus 21 shows it is the last
    // line.
    EXPECT_EQ(text.find(" [EVENT] [src] third\n"), text.size() - 21);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(LogEvent, FailureIsIgnored) {
    TempDir dir;
    test::writeText(dir.path() / "file", "");
    // The log's parent is a regular file, so the log cannot be created; LogEvent must swallow the
    // failure.
    SetEventLogPath(dir.path() / "file" / "error.log");
    EXPECT_NO_THROW(LogEvent("x"));
}

TEST(EventLogPath, BesideTheProgramOrInTheStateFolder) {
    TempDir dir;
    // A plain writable folder keeps the log beside the program.
    EXPECT_EQ(EventLogPathFor(dir.path()), dir.path() / "error.log");

    // Installed: bin/ beside lib/certdesk, writable or not, is not written to.
    fs::create_directories(dir.path() / "usr" / "bin");
    fs::create_directories(dir.path() / "usr" / "lib" / "certdesk");
    {
        // ScopedEnv sets XDG_STATE_HOME for this block only.
        const test::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
        EXPECT_EQ(EventLogPathFor(dir.path() / "usr" / "bin"),
                  dir.path() / "state" / "CertDesk" / "error.log");
    }

    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::path locked = dir.path() / "locked";
    // Running as root ignores the mode, so /proc/self, which the kernel keeps unwritable, is tried
    // next.
    if (::access(locked.c_str(), W_OK) == 0)
        locked = "/proc/self";  // permissions do not stop root; procfs does
    if (::access(locked.c_str(), W_OK) == 0)
        GTEST_SKIP() << "no folder here is closed to writing";
    // Here the variable is saved and restored by hand around the call.
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    EXPECT_EQ(EventLogPathFor(locked), dir.path() / "state" / "CertDesk" / "error.log");
    if (old)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// ListFiles

class ListFilesTest : public ::testing::Test {
  protected:
    // Each entry tests one rule: a hidden name, case, non-ASCII and non-UTF-8 names, a wrong
    // extension, a folder, a link to a file, a dangling link and a pipe.
    void SetUp() override {
        for (const char* name :
             {"a.cer", "b.CER", ".h.cer", "c.txt", "Ж.CER", "张.cer", "ab.cerx", "\xFF.cer"})
            test::writeText(dir_.path() / name, "x");
        fs::create_directory(dir_.path() / "x.cer");
        fs::create_symlink("a.cer", dir_.path() / "l.cer");
        fs::create_symlink("gone", dir_.path() / "d.cer");
        ASSERT_EQ(::mkfifo((dir_.path() / "p.cer").c_str(), 0600), 0);
    }
    TempDir dir_;
};

struct ListCase {
    const char* name;
    std::string mask;
    unsigned attributes;
    std::vector<fs::path> expected;
};

class ListFilesTable : public ListFilesTest, public ::testing::WithParamInterface<ListCase> {};

// The mask is folded like the names: "ж.*" finds "Ж.CER", since U+0416 plus 0x20 is U+0436. "?"
// takes exactly one character, so "ab.cerx" fails "?.C?R". faDirectory does not bring folders in.
TEST_P(ListFilesTable, FiltersAndSorts) {
    EXPECT_EQ(ListFiles(dir_.path(), Ansi(GetParam().mask), GetParam().attributes),
              GetParam().expected);
}

// Order follows folded code points: '.' first, then Latin, then ж (U+0436), then 张 (U+5F20), and
// the 0xFF name last as U+DCFF. The archive set drops the hidden name, the folder, the dangling
// link and the pipe; faSysFile adds only the pipe, since d.cer's target is gone.
INSTANTIATE_TEST_SUITE_P(
    Folder, ListFilesTable,
    ::testing::Values(
        ListCase{"archive",
                 "*.cer",
                 faArchive,
                 {"a.cer", "b.CER", "l.cer", "Ж.CER", "张.cer", "\xFF.cer"}},
        ListCase{"hidden",
                 "*.cer",
                 faArchive | faHidden,
                 {".h.cer", "a.cer", "b.CER", "l.cer", "Ж.CER", "张.cer", "\xFF.cer"}},
        ListCase{"system",
                 "*.cer",
                 faArchive | faSysFile,
                 {"a.cer", "b.CER", "l.cer", "p.cer", "Ж.CER", "张.cer", "\xFF.cer"}},
        ListCase{"directory_never", "x*", faArchive | faDirectory, {}},
        ListCase{"cyrillic_case", "ж.*", faArchive, {"Ж.CER"}},
        ListCase{"question_mark",
                 "?.C?R",
                 faArchive,
                 {"a.cer", "b.CER", "l.cer", "Ж.CER", "张.cer", "\xFF.cer"}},
        ListCase{"star_in_middle", "a*r", faArchive, {"a.cer"}},
        ListCase{"everything",
                 "*",
                 faArchive,
                 {"a.cer", "ab.cerx", "b.CER", "c.txt", "l.cer", "Ж.CER", "张.cer", "\xFF.cer"}}),
    test::CaseName());

TEST_F(ListFilesTest, FolderWithTrailingSlashAndMissingFolder) {
    // A path already ending in "/" gets no second slash; a missing folder lists nothing rather
    // than throwing.
    EXPECT_EQ(ListFiles(dir_.path() / "", "*.txt", faArchive), std::vector<fs::path>{"c.txt"});
    EXPECT_TRUE(ListFiles(dir_.path() / "none", "*", faArchive).empty());
}

}  // namespace
}  // namespace certdesk
