/*
 * Prepares the software token by running softtoken-util from the program folder once per
 * partition, gost then pki, feeding the default user PIN on standard input and gathering its
 * output. Run spawns the child over two pipes and waits for it; PrepareSoftwareToken turns each
 * run into a PartitionSetup and pulls the new SO PIN from successful output;
 * TellSoftwareTokenSetup then shows one dialog for the partitions that produced an SO PIN and one
 * for those that failed.
 */
#include "certdesk/software_token.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "certdesk/codec.h"
#include "certdesk/file_descriptor.h"
#include "certdesk/workflows.h"

extern char** environ;

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// Owns one posix_spawn file-action list; copying is deleted so the list is destroyed exactly once.
class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    void Dup(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

struct RunResult {
    int status = -1;  // the exit status; -1 when the program did not run to its end
    std::string output;
};

// Runs the program with the input on its standard input and both its streams gathered.
RunResult Run(const fs::path& program, const std::vector<std::string>& args,
              const std::string& input) {
    RunResult result;
    int inFds[2];
    int outFds[2];
    // Both pipes are close-on-exec, so the child keeps only the copies the dup2 actions place on
    // descriptors 0, 1 and 2.
    if (::pipe2(inFds, O_CLOEXEC) != 0) {
        // A setup failure reports the error text as output, with status left at -1.
        result.output = std::strerror(errno);
        return result;
    }
    FileDescriptor inRead(inFds[0]);
    FileDescriptor inWrite(inFds[1]);
    if (::pipe2(outFds, O_CLOEXEC) != 0) {
        result.output = std::strerror(errno);
        return result;
    }
    FileDescriptor outRead(outFds[0]);
    FileDescriptor outWrite(outFds[1]);
    // The input is written whole before the child starts, while this process still holds the
    // pipe's reading end: a child that exits without reading it cannot make the write fail, or
    // end this process with SIGPIPE. One short line fits the pipe, so the write cannot block.
    if (!WriteAll(inWrite.Get(), input) || !inWrite.Close()) {
        result.output = std::strerror(errno);
        return result;
    }
    SpawnActions actions;
    actions.Dup(inRead.Get(), STDIN_FILENO);
    actions.Dup(outWrite.Get(), STDOUT_FILENO);
    actions.Dup(outWrite.Get(), STDERR_FILENO);
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), actions.Get(), nullptr, pointers.data(), environ);
    // The parent closes its copies of the child's ends at once: while outWrite stays open here,
    // the read loop below would never see end of file.
    inRead.Close();
    outWrite.Close();
    if (spawned != 0) {
        // posix_spawn returns its error number instead of setting errno.
        result.output = std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // Reads until end of file, which comes once every holder of the output pipe has closed it; an
    // interrupted read is retried, and any other error stops gathering with what was read.
    for (ssize_t n; (n = ::read(outRead.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it, so the child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves status at -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// The SO PIN softtoken-util prints for a token it has just made: "<partition> slot N: SO PIN X".
std::string NewSoPin(const std::string& output) {
    static constexpr std::string_view kMarker = ": SO PIN ";
    // "gost slot 0: SO PIN 12345678\n" yields "12345678"; without a following newline the rest of
    // the output is taken, and without the marker the result is empty.
    const std::size_t at = output.find(kMarker);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + kMarker.size();
    return output.substr(begin, output.find('\n', begin) - begin);
}

std::string PartitionName(const std::string& partition) {
    // Any partition other than "gost" is named as the PKI one.
    return partition == "gost" ? "ГОСТ-раздел" : "PKI-раздел";
}

}  // namespace

std::vector<PartitionSetup> PrepareSoftwareToken(const fs::path& programFolder) {
    const fs::path util = programFolder / "softtoken-util";
    std::vector<PartitionSetup> setups;
    // Without a folder or an executable utility nothing runs and the empty list makes
    // TellSoftwareTokenSetup show nothing.
    if (programFolder.empty() || ::access(util.c_str(), X_OK) != 0)
        return setups;
    for (const char* partition : {"gost", "pki"}) {
        const RunResult run = Run(
            util,
            {"--partition", partition, "init", "--keep-existing", "--random-so-pin", "--pins", "-"},
            std::string(kDefaultPin) + "\n");
        PartitionSetup setup;
        setup.partition = partition;
        setup.ok = run.status == 0;
        setup.output = run.output;
        if (setup.ok)
            setup.soPin = NewSoPin(run.output);
        setups.push_back(std::move(setup));
    }
    return setups;
}

void TellSoftwareTokenSetup(Dialogs& dialogs, const std::vector<PartitionSetup>& setups) {
    std::string made;
    std::string failed;
    for (const PartitionSetup& setup : setups) {
        // A partition that succeeded without an SO PIN is left out of both messages.
        if (!setup.ok)
            failed += "\r\n" + PartitionName(setup.partition) + ": " + setup.output;
        else if (!setup.soPin.empty())
            made += "\r\n" + PartitionName(setup.partition) + ": " + setup.soPin;
    }
    if (!made.empty())
        dialogs.ShowMessageBox(
            Ansi("Программный носитель подготовлен к работе.\r\n\r\nPIN пользователя: " +
                 std::string(kDefaultPin) +
                 " (программа подставляет его сама).\r\nPIN администратора (SO PIN):" + made +
                 "\r\n\r\nЗапишите PIN администратора: он показан только сейчас и нигде не "
                 "хранится в открытом виде. Он нужен, чтобы разблокировать PIN пользователя."),
            MessageKind::Information, ButtonSet{Button::OK});
    if (!failed.empty())
        dialogs.ShowMessageBox(Ansi("Не удалось подготовить программный носитель:" + failed),
                               MessageKind::Warning, ButtonSet{Button::OK});
}

}  // namespace certdesk
