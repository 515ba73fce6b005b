// The terminal line through a real pseudo-terminal: what the person types is returned, a secret
// is not echoed, and the echo is back on afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "certdesk/terminal_line.h"

namespace certdesk {
namespace {

// What the child read and whether its terminal echoed afterwards, written as "line|echo".
std::string RunAtTerminal(bool secret, const std::string& typed, std::string& shown) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        return "no pty";
    if (child == 0) {
        ::close(report[0]);
        const std::optional<std::string> line = AskTerminalLine("PIN: ", secret);
        struct termios after {};
        ::tcgetattr(STDIN_FILENO, &after);
        const std::string out =
            line.value_or("<none>") + ((after.c_lflag & ECHO) != 0 ? "|echo" : "|quiet");
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    // Read what the terminal shows until the prompt, type the line, then read until the
    // child's end closes the terminal (the read fails with EIO once all is drained).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool typedIn = false;
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        if (!typedIn && shown.find("PIN: ") != std::string::npos) {
            (void)!::write(master, typed.data(), typed.size());
            typedIn = true;
        }
    }
    std::string result;
    while (true) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    ::close(master);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return result;
}

TEST(TerminalLine, ASecretIsNotEchoedAndTheEchoComesBack) {
    std::string shown;
    EXPECT_EQ(RunAtTerminal(true, "12345678\n", shown), "12345678|echo");
    EXPECT_EQ(shown.find("12345678"), std::string::npos) << shown;
}

TEST(TerminalLine, AnOrdinaryLineIsEchoed) {
    std::string shown;
    EXPECT_EQ(RunAtTerminal(false, "да\n", shown), "да|echo");
    EXPECT_NE(shown.find("да"), std::string::npos) << shown;
}

TEST(TerminalLine, NoTerminalNoLine) {
    // A child without a controlling terminal, as under a service or CI.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        ::_exit(AskTerminalLine("PIN: ", true).has_value() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace certdesk
