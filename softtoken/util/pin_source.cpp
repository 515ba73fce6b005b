#include "pin_source.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "gost_crypto.h"

namespace softtoken::util {
namespace {

std::string AskAtTerminal(const std::string& prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw UsageError("no terminal to ask for the PINs at; give them with --pins FILE");
    }
    struct termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    if (isTerminal) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    return line;
}

}  // namespace

PinSource::PinSource(const Options& options) {
    if (!options.Has("pins")) {
        return;
    }
    const std::string name = options.Get("pins", "");
    std::ifstream file;
    if (name != "-") {
        file.open(name);
        if (!file) {
            throw UsageError("cannot read " + name);
        }
    }
    std::istream& in = name == "-" ? std::cin : file;
    lines_.emplace();
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_->push_back(line);
    }
}

std::string PinSource::Next(const std::string& prompt, bool isNew) {
    if (lines_) {
        if (next_ >= lines_->size()) {
            throw UsageError("--pins gives too few PINs: " + prompt + " is missing");
        }
        return (*lines_)[next_++];
    }
    std::string pin = AskAtTerminal(prompt + ": ");
    if (isNew && AskAtTerminal(prompt + " again: ") != pin) {
        throw UsageError("the two entries of the " + prompt + " differ");
    }
    return pin;
}

std::string RandomSoPin() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const crypto::Bytes random = crypto::RandomBytes(24);
    std::string pin;
    for (std::size_t i = 0; i < random.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            pin += '-';
        }
        pin += alphabet[random[i] % 32];
    }
    return pin;
}

}  // namespace softtoken::util
