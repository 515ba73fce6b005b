/*
 * Asks a line at /dev/tty, which is opened on each call, so the prompt and the answer reach the
 * controlling terminal even when standard input and output are redirected. Terminal owns the
 * descriptor and the saved settings. Its destructor puts the saved settings back before it closes
 * the descriptor, so every return from AskTerminalLine leaves the echo as it found it.
 */
#include "certdesk/terminal_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace certdesk {
namespace {

class Terminal {
  public:
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
    ~Terminal() {
        if (quiet_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Open() const { return fd_ >= 0; }
    void EchoOff() {
        // If the settings cannot be read, the echo stays on and quiet_ stays false, so the
        // destructor restores nothing.
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        struct termios noEcho = saved_;
        noEcho.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet_ = ::tcsetattr(fd_, TCSAFLUSH, &noEcho) == 0;
    }
    void Write(const std::string& text) const { (void)!::write(fd_, text.data(), text.size()); }
    std::string ReadLine() const {
        std::string line;
        char c = 0;
        // Reading stops at a newline, at end of input or at an error, and returns whatever came
        // before it.
        while (::read(fd_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

  private:
    int fd_;
    struct termios saved_ {};
    bool quiet_ = false;
};

}  // namespace

std::optional<std::string> AskTerminalLine(const std::string& prompt, bool secret) {
    Terminal tty;
    if (!tty.Open())
        return std::nullopt;
    if (secret)
        tty.EchoOff();
    tty.Write(prompt);
    std::string line = tty.ReadLine();
    // The Enter that ended a secret line was not echoed either.
    if (secret)
        tty.Write("\n");
    return line;
}

}  // namespace certdesk
