/*
 * Supplies the PINs a command needs and makes random SO PINs. When --pins is given, the
 * constructor reads every line of the file or of standard input at once, and each call to Next
 * hands out the next line. Without --pins, Next asks at the terminal and, for a new PIN, asks a
 * second time and compares the two. Because lines are used strictly in order, each command must
 * call Next in the order its usage text gives.
 */
#include "pin_source.h"

#include <fstream>
#include <iostream>

#include "certdesk/terminal_line.h"
#include "gost_crypto.h"

namespace softtoken::util {
namespace {

std::string AskAtTerminal(const std::string& prompt) {
    std::optional<std::string> line = certdesk::AskTerminalLine(prompt, true);
    // No line back is taken to mean there is no terminal to ask at, and the message points to
    // --pins instead.
    if (!line) {
        throw UsageError("no terminal to ask for the PINs at; give them with --pins FILE");
    }
    return std::move(*line);
}

}  // namespace

PinSource::PinSource(const Options& options) {
    // Without --pins, lines_ stays empty and every Next call goes to the terminal.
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
    // Engaged even when the file has no lines, so an empty file makes Next report too few PINs
    // instead of falling back to the terminal.
    lines_.emplace();
    for (std::string line; std::getline(in, line);) {
        // Lines ending in CRLF lose only the carriage return; all other characters, spaces
        // included, stay part of the PIN, and an empty line gives an empty PIN.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_->push_back(line);
    }
}

std::string PinSource::Next(const std::string& prompt, bool isNew) {
    if (lines_) {
        // With the prompt "user PIN" this reads "--pins gives too few PINs: user PIN is missing";
        // a line from the file is never asked for twice, even for a new PIN.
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

// 24 random bytes, each reduced modulo 32; since 256 is a multiple of 32, every letter is equally
// likely, and each gives 5 bits, 120 bits in all. A dash is placed before indexes 4, 8, 12, 16 and
// 20, giving six groups of four and 29 characters.
std::string RandomSoPin() {
    // 32 characters without I, O, 0 and 1, so the index random[i] % 32 always falls inside the
    // letters and never reaches the terminating NUL.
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
