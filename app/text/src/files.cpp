/*
 * Reads and writes whole files for the program and builds the messages its errors carry.
 * ReadFileToString accepts only regular files no larger than kMaxReadFileSize and returns their
 * bytes unchanged. WriteFileConfirm asks before replacing an existing name. It then writes the
 * content to a hidden temporary file in the target's folder and renames it over the target only
 * after the data is synced, so a failed write leaves the old file. TemporaryFile deletes that
 * partial file on every early exit, and a completed overwrite is recorded with LogEvent.
 */
#include "certdesk/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "certdesk/codec.h"
#include "certdesk/event_log.h"
#include "certdesk/file_descriptor.h"
#include "certdesk/paths.h"

namespace certdesk {
namespace {

namespace fs = std::filesystem;

// Shared by the open failure and the size failure, so both carry the same message text.
std::string CannotOpen(const fs::path& file) {
    return Ansi("Не могу открыть файл ") + DisplayPath(file);
}

[[noreturn]] void ThrowCannotOpen(const fs::path& file) {
    throw Error(CannotOpen(file));
}

[[noreturn]] void ThrowCannotCreate(const fs::path& file) {
    throw Error(Ansi("Не могу создать файл ") + DisplayPath(file));
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // An empty path means the file has been renamed into place or was never made, so nothing is
    // unlinked.
    ~TemporaryFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // Called only after rename succeeds; from then on the temporary name no longer exists and the
    // destructor must not touch it.
    void Release() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

std::string ReadFileToString(const fs::path& file) {
    // Non-blocking open, so a named pipe picked by mistake cannot hang the program.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // Open, fstat and type failures share one message, so a missing file, a folder and a pipe all
    // raise the same error.
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        ThrowCannotOpen(file);
    // The size from fstat is checked before any read; a file of exactly kMaxReadFileSize bytes is
    // still accepted.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxReadFileSize)
        throw FileTooLarge(CannotOpen(file));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;
            ThrowCannotOpen(file);
        }
        // A read of zero bytes is end of file.
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (content.size() > kMaxReadFileSize)
            throw FileTooLarge(CannotOpen(file));
    }
    return content;
}

bool WriteFileConfirm(const fs::path& file, std::string_view content,
                      const ConfirmOverwrite& confirm) {
    fs::path target = file;
    std::error_code ec;
    // A dangling link counts as existing: symlink_status sees the link itself even when the check
    // on its target fails.
    const bool existed = fs::exists(fs::symlink_status(target, ec)) || fs::exists(target, ec);
    if (existed) {
        const std::string question = Ansi("Файл с именем ") + DisplayPath(file) +
                                     Ansi(" уже существует.") + "\r\n" + Ansi("Перезаписать?");
        // A declined question returns false before anything on disk is changed.
        if (!confirm(question))
            return false;
    }
    // A link is written through, as opening it would: the link itself stays.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        // weakly_canonical follows the link, so the temporary file is made beside the real file
        // and the rename replaces that file rather than the link.
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            ThrowCannotCreate(file);
        target = resolved;
    }
    struct stat old {};
    const bool haveOld = ::stat(target.c_str(), &old) == 0;
    // An existing folder, pipe or device at the target is refused instead of being replaced.
    if (haveOld && !S_ISREG(old.st_mode))
        ThrowCannotCreate(file);

    // The new content goes to a file beside the target and replaces it only when complete.
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // Keeping the temporary file in the same folder keeps the rename within one file system. For
    // a.req the template is ".a.req.XXXXXX", and mkostemp fills in the six X.
    std::string temp = (folder / ("." + target.filename().native() + ".XXXXXX")).native();
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid())
        ThrowCannotCreate(file);
    TemporaryFile cleanup(temp);
    // An existing file keeps its mode bits, so 0640 stays 0640 after the overwrite.
    if (haveOld) {
        ::fchmod(fd.Get(), old.st_mode & 07777);
    } else {
        // The umask can only be read by setting it, so it is set to zero and restored at once; a
        // new file gets 0666 minus the umask, as a plain create would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.Get(), 0666 & ~mask);
    }
    // Close is checked as well, since a write error can first show up there.
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || !fd.Close())
        ThrowCannotCreate(file);
    // The rename swaps the complete file in; if it fails, cleanup removes the temporary file.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        ThrowCannotCreate(file);
    cleanup.Release();
    // Syncing the folder records the rename itself; a failure here is ignored.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());

    // The log names the file exactly, whatever its letters.
    if (existed)
        LogEvent(Ansi("Файл ") + EscapedPath(file) + Ansi(" перезаписан"));
    return true;
}

}  // namespace certdesk
