// Writers killed at random moments and writers side by side leave a store that loads and holds
// exactly the objects of a complete state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "token_fixture.h"

namespace softtoken {
namespace {

// The value each writer gives its n-th object: large enough that writes take a while.
Bytes ValueFor(int writer, int n) {
    // Every byte depends on the writer, the object number and its position. A value mixed from two
    // objects, or one cut short, therefore differs from ValueFor of its label. For example, writer
    // 1, object 2, byte 0 gives 31 + 14 = 45.
    Bytes value(2000);
    for (std::size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<unsigned char>(writer * 31 + n * 7 + i);
    }
    return value;
}

// A label such as "w1-2" carries the writer and the object number, which CheckStore reads back
// with "w%d-%d".
std::string LabelFor(int writer, int n) {
    return "w" + std::to_string(writer) + "-" + std::to_string(n);
}

// Runs in a child: creates objects from number `first` on, `count` of them (-1: until killed).
[[noreturn]] void Writer(int writer, int first, int count) {
    // If the session cannot be built, the child ends with _exit(2) rather than letting the
    // exception travel back into the forked copy of the test.
    std::optional<test::ModuleSession> session;
    try {
        session.emplace(SOFTTOKEN_MODULE_PATH, kUserPin);
    } catch (const std::exception&) {
        _exit(2);
    }
    CK_FUNCTION_LIST* p = session->functions();
    const CK_SESSION_HANDLE s = session->handle();
    // With count -1 the loop has no end and the child stops only when killed; otherwise it creates
    // objects first to first + count - 1.
    for (int n = first; count < 0 || n < first + count; ++n) {
        CK_OBJECT_CLASS c = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string label = LabelFor(writer, n);
        Bytes value = ValueFor(writer, n);
        // CKA_TOKEN true makes each object part of the stored token, so it must survive the writer
        // being killed. The label and value point into locals that live until the call returns.
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &c, sizeof c},
                            {CKA_TOKEN, &yes, 1},
                            {CKA_LABEL, label.data(), label.size()},
                            {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE object;
        // Exit code 3 marks a refused create, which the side-by-side test sees as a non-zero exit
        // status.
        if (p->C_CreateObject(s, t, 4, &object) != CKR_OK) {
            _exit(3);
        }
    }
    // _exit rather than exit, so the child skips the atexit handlers and static destructors it
    // inherited through fork.
    _exit(0);
}

class CrashTest : public TokenTest {
  protected:
    // The store must hold, for each writer, objects 0..n-1 with their exact values.
    std::map<int, int> CheckStore() {
        // The tests finalize the module before forking, so initializing here loads the store as
        // the writers left it.
        EXPECT_EQ(gost->C_Initialize(nullptr), CKR_OK);
        CK_SESSION_HANDLE s = Open();
        std::map<int, int> next;
        // An empty template finds every object. Because the store keeps creation order, each
        // writer's numbers must come back as 0, 1, 2… A lost, repeated or reordered object shows
        // up as n differing from next[writer], which starts at 0 through map default.
        for (CK_OBJECT_HANDLE object : Find(s, {})) {
            Bytes label = Attribute(s, object, CKA_LABEL);
            std::string text(label.begin(), label.end());
            int writer = 0, n = 0;
            EXPECT_EQ(std::sscanf(text.c_str(), "w%d-%d", &writer, &n), 2) << text;
            EXPECT_EQ(n, next[writer]) << "objects of writer " << writer << " out of order";
            EXPECT_EQ(Attribute(s, object, CKA_VALUE), ValueFor(writer, n)) << text;
            next[writer] = n + 1;
        }
        EXPECT_EQ(gost->C_Finalize(nullptr), CKR_OK);
        return next;
    }
};

// In each round two writers resume at the count the last check found. They are killed after 1 to
// 60 ms, and then the store is reloaded and checked.
TEST_F(CrashTest, WritersKilledAtRandomLeaveACompleteState) {
    InitToken();
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    // Seeded from random_device, so each run kills the writers at different moments.
    std::mt19937 random(std::random_device{}());
    std::map<int, int> next;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    int rounds = 0;
    // Runs at most 40 rounds and stops at the 12-second deadline, whichever comes first.
    while (rounds < 40 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pid_t> children;
        for (int writer = 0; writer < 2; ++writer) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            // Writer never returns, so a child never reaches push_back or goes on with the loop.
            if (pid == 0) {
                Writer(writer, next[writer], -1);
            }
            children.push_back(pid);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 60000)(random)));
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            // The writers have no end of their own, so any status other than death by signal means
            // a writer exited with code 2 or 3.
            EXPECT_TRUE(WIFSIGNALED(status)) << "a writer stopped on its own: " << status;
        }
        std::map<int, int> now = CheckStore();
        for (int writer = 0; writer < 2; ++writer) {
            // Counts may only grow: a kill may stop a write in progress but must never undo one
            // that completed.
            EXPECT_GE(now[writer], next[writer]) << "lost objects of writer " << writer;
        }
        // The next round's writers continue numbering from what was actually stored, which keeps
        // each writer's labels consecutive.
        next = now;
        ++rounds;
    }
    EXPECT_GE(rounds, 5);
    EXPECT_GT(next[0] + next[1], 0) << "the writers never wrote";
}

// Three writers each create 15 objects at once. All 45 must be present, so no writer's change may
// overwrite another's.
TEST_F(CrashTest, WritersSideBySideLoseNothing) {
    InitToken();
    ASSERT_EQ(gost->C_Finalize(nullptr), CKR_OK);
    constexpr int kWriters = 3, kEach = 15;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Writer(writer, 0, kEach);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<int, int> counts = CheckStore();
    for (int writer = 0; writer < kWriters; ++writer) {
        EXPECT_EQ(counts[writer], kEach) << writer;
    }
}

}  // namespace
}  // namespace softtoken
