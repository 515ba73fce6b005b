// The store of one partition is the directory <root>/<partition> (0700) holding:
//   store  the state, replaced as a whole on every change (0600)
//   lock   the file whose flock serialises changes between processes (0600)
// A change takes the lock, rereads "store", writes the new state to "store.new", fsyncs it,
// renames it over "store" and fsyncs the directory, so a reader sees the old or the new state
// and never a part of one.
//
// "store" is text, one record a line, fields separated by one space, byte strings in upper-case
// hex with "-" for an empty one:
//   softtoken-store <format version>
//   next-handle <decimal>
//   slot <present 0|1>                              a slot; the lines below belong to it
//   token <initialized 0|1> <label> <id>
//   so <iterations> <salt> <verifier> <wrapped token key> <wrong PINs in a row>
//   user <iterations> <salt> <verifier> <wrapped token key> <wrong PINs in a row>
//   token-mac <MAC>
//   object <handle> <MAC>                            an object of the token above
//   attr <type hex> <value>                          an attribute in the clear
//   sealed <type hex> <value>                        an attribute sealed under the token key
//   checksum <CRC-32 of every byte before this line, 8 hex digits>
// A PIN's key is PBKDF2(PIN, salt, iterations); the verifier is Streebog-256 of that key and
// the token key is sealed (AES-256-GCM) under it. The MACs are the module's business (they need
// the token key); the checksum only catches accidents. Format 1, written by earlier versions,
// lacks the id, the wrong SO PINs, token-mac and the objects' MACs; it is read and written
// back as format 2. A later format version is refused, and so is a file that does not parse or
// whose checksum does not match; neither is ever overwritten.
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string_view>

#include "error.h"

namespace softtoken {

namespace {

constexpr unsigned kFormatVersion = 2;
constexpr const char* kMagic = "softtoken-store";

// CRC-32 (IEEE), a byte at a time from a table: it runs over the whole store on every change.
std::uint32_t Crc32(std::string_view text) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc = table[(crc ^ c) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

[[noreturn]] void Damaged(const std::string& why) {
    throw Error(CKR_DEVICE_ERROR, "the token store is damaged: " + why);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Bytes Unhex(const std::string& text) {
    if (text == "-") {
        return {};
    }
    if (text.empty() || text.size() % 2 != 0) {
        Damaged("bad byte string");
    }
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(text[2 * i]);
        int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            Damaged("bad byte string");
        }
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return out;
}

unsigned long long Number(const std::string& text, int base = 10) {
    if (text.empty() || text.size() > 20) {
        Damaged("bad number");
    }
    for (char c : text) {
        if (base == 10 ? !(c >= '0' && c <= '9') : HexDigit(c) < 0) {
            Damaged("bad number");
        }
    }
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, base);
    if (errno != 0) {
        Damaged("bad number");
    }
    return value;
}

bool Flag(const std::string& text) {
    if (text != "0" && text != "1") {
        Damaged("bad flag");
    }
    return text == "1";
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string::npos) {
            return fields;
        }
        start = space + 1;
    }
}

void Expect(const std::vector<std::string>& fields, std::size_t count) {
    if (fields.size() != count) {
        Damaged("bad record \"" + fields[0] + "\"");
    }
}

PinRecord ReadPin(const std::vector<std::string>& f) {
    PinRecord pin;
    pin.iterations = static_cast<unsigned>(Number(f[1]));
    pin.salt = Unhex(f[2]);
    pin.verifier = Unhex(f[3]);
    pin.wrappedKey = Unhex(f[4]);
    return pin;
}

// A file descriptor closed on every path.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

[[noreturn]] void SystemFailure(const std::string& what, const std::filesystem::path& path) {
    std::string message = what + " " + path.string() + ": " + std::strerror(errno);
    throw Error(CKR_DEVICE_ERROR, message);
}

void MakeDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            SystemFailure("cannot create the token store folder", partial);
        }
    }
}

void WriteAll(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SystemFailure("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Appends straight to one string: the store is written whole on every change, so this runs
// once per change over every object.
class Writer {
  public:
    explicit Writer(std::size_t expected) { text_.reserve(expected); }
    Writer& Word(std::string_view word) {
        text_ += word;
        return *this;
    }
    Writer& Space() {
        text_ += ' ';
        return *this;
    }
    Writer& Number(unsigned long long value) {
        char digits[24];
        const auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, end);
        return *this;
    }
    Writer& HexNumber(unsigned long long value) {
        char digits[24];
        const auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, value, 16);
        for (char* c = digits; c != end; ++c) {
            text_ += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        return *this;
    }
    Writer& Bytes(const std::vector<unsigned char>& bytes) {
        if (bytes.empty()) {
            text_ += '-';
            return *this;
        }
        static const char* digits = "0123456789ABCDEF";
        const std::size_t at = text_.size();
        text_.resize(at + bytes.size() * 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text_[at + 2 * i] = digits[bytes[i] >> 4];
            text_[at + 2 * i + 1] = digits[bytes[i] & 15];
        }
        return *this;
    }
    Writer& Pin(const char* name, const PinRecord& pin) {
        return Word(name)
            .Space()
            .Number(pin.iterations)
            .Space()
            .Bytes(pin.salt)
            .Space()
            .Bytes(pin.verifier)
            .Space()
            .Bytes(pin.wrappedKey);
    }
    void End() { text_ += '\n'; }
    std::string& Text() { return text_; }

  private:
    std::string text_;
};

std::size_t ExpectedSize(const StoreData& data) {
    std::size_t size = 4096;
    for (const SlotRecord& slot : data.slots) {
        for (const ObjectRecord& object : slot.token.objects) {
            size += 128;
            for (const auto& [type, value] : object.attributes) {
                size += 24 + 2 * value.size();
            }
            for (const auto& [type, value] : object.sealed) {
                size += 24 + 2 * value.size();
            }
        }
    }
    return size;
}

}  // namespace

FileStore::Identity FileStore::IdentityOf(const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

StoreData FreshStore() {
    StoreData data;
    data.slots.emplace_back();
    return data;
}

TokenRecord& InitializedToken(StoreData& data, CK_SLOT_ID slot) {
    if (slot >= data.slots.size() || !data.slots[slot].present ||
        !data.slots[slot].token.initialized) {
        throw Error(CKR_DEVICE_REMOVED);
    }
    return data.slots[slot].token;
}

std::string Serialize(const StoreData& data) {
    Writer out(ExpectedSize(data));
    out.Word(kMagic).Space().Number(kFormatVersion).End();
    out.Word("next-handle ").Number(data.nextHandle).End();
    for (const SlotRecord& slot : data.slots) {
        const TokenRecord& t = slot.token;
        out.Word("slot ").Number(slot.present ? 1 : 0).End();
        out.Word("token ").Number(t.initialized ? 1 : 0).Space();
        out.Bytes(::softtoken::Bytes(t.label.begin(), t.label.end())).Space().Bytes(t.id).End();
        out.Pin("so", t.so).Space().Number(t.soFailures).End();
        out.Pin("user", t.user).Space().Number(t.userFailures).End();
        out.Word("token-mac ").Bytes(t.mac).End();
        for (const ObjectRecord& object : t.objects) {
            out.Word("object ").Number(object.handle).Space().Bytes(object.mac).End();
            for (const auto& [type, value] : object.attributes) {
                out.Word("attr ").HexNumber(type).Space().Bytes(value).End();
            }
            for (const auto& [type, value] : object.sealed) {
                out.Word("sealed ").HexNumber(type).Space().Bytes(value).End();
            }
        }
    }
    std::string& text = out.Text();
    char checksum[32];
    std::snprintf(checksum, sizeof checksum, "checksum %08X\n", Crc32(text));
    text += checksum;
    return std::move(text);
}

StoreData Parse(const std::string& text) {
    std::size_t firstEnd = text.find('\n');
    std::vector<std::string> header = Fields(text.substr(0, firstEnd));
    if (header.size() != 2 || header[0] != kMagic) {
        Damaged("not a token store");
    }
    unsigned long long version = Number(header[1]);
    if (version > kFormatVersion) {
        throw Error(CKR_TOKEN_NOT_RECOGNIZED,
                    "the token store was written by a later version (format " + header[1] + ")");
    }
    if (version != 1 && version != kFormatVersion) {
        Damaged("unknown format " + header[1]);
    }
    const bool v1 = version == 1;
    if (text.empty() || text.back() != '\n') {
        Damaged("truncated");
    }
    std::size_t lastStart = text.rfind('\n', text.size() - 2);
    lastStart = lastStart == std::string::npos ? 0 : lastStart + 1;
    std::vector<std::string> last = Fields(text.substr(lastStart, text.size() - 1 - lastStart));
    if (last.size() != 2 || last[0] != "checksum" || last[1].size() != 8 ||
        Number(last[1], 16) != Crc32(text.substr(0, lastStart))) {
        Damaged("checksum mismatch");
    }

    StoreData data;
    bool sawHandle = false;
    std::istringstream lines(text.substr(firstEnd + 1, lastStart - firstEnd - 1));
    std::string line;
    // Each slot's "token", "so", "user" (and from format 2 "token-mac") come in this order
    // before its objects.
    int expected = 0;  // 0 slot or object, 1 token, 2 so, 3 user, 4 token-mac
    while (std::getline(lines, line)) {
        std::vector<std::string> f = Fields(line);
        const std::string& kind = f[0];
        if (kind == "next-handle" && !sawHandle && data.slots.empty()) {
            Expect(f, 2);
            data.nextHandle = Number(f[1]);
            sawHandle = true;
        } else if (kind == "slot" && expected == 0 && sawHandle) {
            Expect(f, 2);
            data.slots.emplace_back();
            data.slots.back().present = Flag(f[1]);
            expected = 1;
        } else if (kind == "token" && expected == 1) {
            Expect(f, v1 ? 3 : 4);
            TokenRecord& t = data.slots.back().token;
            t.initialized = Flag(f[1]);
            Bytes label = Unhex(f[2]);
            t.label.assign(label.begin(), label.end());
            if (!v1) {
                t.id = Unhex(f[3]);
            }
            expected = 2;
        } else if (kind == "so" && expected == 2) {
            Expect(f, v1 ? 5 : 6);
            TokenRecord& t = data.slots.back().token;
            t.so = ReadPin(f);
            if (!v1) {
                t.soFailures = static_cast<unsigned>(Number(f[5]));
            }
            expected = 3;
        } else if (kind == "user" && expected == 3) {
            Expect(f, 6);
            TokenRecord& t = data.slots.back().token;
            t.user = ReadPin(f);
            t.userFailures = static_cast<unsigned>(Number(f[5]));
            expected = v1 ? 0 : 4;
        } else if (kind == "token-mac" && expected == 4) {
            Expect(f, 2);
            data.slots.back().token.mac = Unhex(f[1]);
            expected = 0;
        } else if (kind == "object" && expected == 0 && !data.slots.empty()) {
            Expect(f, v1 ? 2 : 3);
            ObjectRecord object;
            object.handle = Number(f[1]);
            if (object.handle == 0 || object.handle >= data.nextHandle) {
                Damaged("bad object handle");
            }
            if (!v1) {
                object.mac = Unhex(f[2]);
            }
            data.slots.back().token.objects.push_back(object);
        } else if ((kind == "attr" || kind == "sealed") && expected == 0 && !data.slots.empty() &&
                   !data.slots.back().token.objects.empty()) {
            Expect(f, 3);
            ObjectRecord& object = data.slots.back().token.objects.back();
            Attributes& target = kind == "attr" ? object.attributes : object.sealed;
            if (!target.emplace(Number(f[1], 16), Unhex(f[2])).second) {
                Damaged("repeated attribute");
            }
        } else {
            Damaged("unexpected record \"" + kind + "\"");
        }
    }
    if (!sawHandle || data.slots.empty() || expected != 0) {
        Damaged("incomplete");
    }
    return data;
}

std::filesystem::path StoreDirectory(const std::string& partition) {
    if (const char* root = std::getenv("SOFTTOKEN_DIR"); root && *root) {
        return std::filesystem::path(root) / partition;
    }
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        throw Error(CKR_DEVICE_ERROR, "neither SOFTTOKEN_DIR nor HOME is set");
    }
    return data / "softtoken" / partition;
}

FileStore::FileStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

FileStore::~FileStore() {
    Hold(-1);
}

void FileStore::Hold(int fd) {
    if (heldFd_ >= 0) {
        ::close(heldFd_);
    }
    heldFd_ = fd;
}

std::optional<FileStore::Identity> FileStore::FileIdentity() const {
    struct stat st;
    if (::stat((directory_ / "store").c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        SystemFailure("cannot examine", directory_ / "store");
    }
    return IdentityOf(st);
}

void FileStore::ReadFile() {
    valid_ = false;
    std::filesystem::path path = directory_ / "store";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            SystemFailure("cannot open", path);
        }
        data_ = FreshStore();
        loaded_.reset();
        Hold(-1);
        valid_ = true;
        return;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SystemFailure("cannot read", path);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        SystemFailure("cannot examine", path);
    }
    try {
        data_ = Parse(text);
    } catch (const Error& e) {
        throw Error(e.rv(), path.string() + ": " + e.what());
    }
    loaded_ = IdentityOf(st);
    Hold(fd.release());
    valid_ = true;
}

void FileStore::Reload() {
    ReadFile();
}

const StoreData& FileStore::Current() {
    if (!valid_ || FileIdentity() != loaded_) {
        ReadFile();
    }
    return data_;
}

void FileStore::Modify(const std::function<void(StoreData&)>& change) {
    MakeDirectories(directory_);
    std::filesystem::path lockPath = directory_ / "lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        SystemFailure("cannot open", lockPath);
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SystemFailure("cannot lock", lockPath);
        }
    }
    // What this process read or wrote last is still the file unless another replaced it.
    if (!valid_ || FileIdentity() != loaded_) {
        ReadFile();
    }
    // Changed in place: on any failure the state in memory is dropped and the next use reads
    // the file again, which still holds the state before.
    try {
        change(data_);
        WriteFile();
    } catch (...) {
        valid_ = false;
        throw;
    }
}

void FileStore::WriteFile() {
    std::filesystem::path path = directory_ / "store";
    std::filesystem::path temporary = directory_ / "store.new";
    std::string text = Serialize(data_);
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        SystemFailure("cannot create", temporary);
    }
    try {
        WriteAll(fd.get(), text, temporary);
        if (::fsync(fd.get()) != 0) {
            SystemFailure("cannot flush", temporary);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            SystemFailure("cannot replace", path);
        }
    } catch (const Error&) {
        // A part written to a full disk is given back; the store stays as it was.
        ::unlink(temporary.c_str());
        throw;
    }
    Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        SystemFailure("cannot flush", directory_);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        SystemFailure("cannot examine", path);
    }
    loaded_ = IdentityOf(st);
    Hold(fd.release());
    valid_ = true;
}

std::filesystem::path FileStore::MoveAside() {
    Fd lock(::open((directory_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        SystemFailure("cannot open", directory_ / "lock");
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SystemFailure("cannot lock", directory_ / "lock");
        }
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::filesystem::path aside = directory_ / (std::string("store.damaged-") + stamp);
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = directory_ / (std::string("store.damaged-") + stamp + "-" + std::to_string(n));
    }
    if (::rename((directory_ / "store").c_str(), aside.c_str()) != 0) {
        SystemFailure("cannot move aside", directory_ / "store");
    }
    valid_ = false;
    return aside;
}

}  // namespace softtoken
