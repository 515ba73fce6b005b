// softtoken-util: sets up and inspects the software token's store through the module's own
// token layers, so the store is only ever written in its one format.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "attributes.h"
#include "error.h"
#include "gost_crypto.h"
#include "module.h"
#include "options.h"
#include "pin_source.h"

namespace {

using softtoken::Bytes;
using softtoken::Error;
using softtoken::Module;
using softtoken::util::Options;
using softtoken::util::ParseArguments;
using softtoken::util::PinSource;
using softtoken::util::RandomSoPin;
using softtoken::util::SlotOption;
using softtoken::util::UsageError;

// Printed by --help; the tests look for the lines "import-cert FILE" and "delete (--handle H", so
// rewording them breaks those cases.
const char* kUsage = R"(Usage: softtoken-util [--partition gost|pki] COMMAND [OPTIONS]

Manages the software token's store ($SOFTTOKEN_DIR/<partition>, or
${XDG_DATA_HOME:-~/.local/share}/softtoken/<partition>). --partition defaults to gost.

PINs are never taken from the command line, where other users of the machine see them. On a
terminal a command asks for the PINs it needs without showing what is typed; with --pins FILE
it reads them from FILE, one a line, in the order given below ("--pins -": standard input).

Commands:
  init [--slot N] [--label L] [--keep-existing] [--random-so-pin] [--pins FILE]
      Initialises the token in slot N (default 0) with the label L (default "CertDesk"):
      PINs: the SO PIN, then the user PIN. A token that is already initialised is made anew
      only with its current SO PIN (which it keeps), and every object on it is removed.
      With --random-so-pin a new token gets an SO PIN made at random, printed once and
      stored nowhere in the clear; only the user PIN is read. With --keep-existing a token
      that is already initialised is left as it is.
  set-pin [--so] [--slot N] [--pins FILE]
      Changes the user PIN (with --so the SO PIN). PINs: the current one, then the new one.
  init-pin [--slot N] [--pins FILE]
      The SO sets a new user PIN, also to unlock a user PIN locked by wrong tries. PINs: the
      SO PIN, then the new user PIN.
  slots
      Lists the slots and the state of their tokens and PINs.
  add-slot
      Adds a slot holding a new, uninitialised token.
  remove-token [--slot N]
      Takes the token out of slot N (default 0); it keeps its objects and PINs.
  insert-token [--slot N]
      Puts the token of slot N (default 0) back.
  list [--slot N] [--login] [--pins FILE]
      Lists the objects of the token: handle, class, label, CKA_ID in hex, value length,
      and for certificates the subject and validity. With --login (PIN: the user PIN) the
      private objects too.
  import-cert FILE [--slot N] [--label L] [--id ID] [--pins FILE]
      Writes the certificate in FILE (DER or PEM) as a token object with CKA_CLASS,
      CKA_TOKEN, CKA_LABEL (default: the file name without extension), CKA_ID (default:
      the label) and CKA_VALUE. PIN: the user PIN.
  delete (--handle H | --label L [--class certificate|public-key|private-key|data])
         [--slot N] [--pins FILE]
      Removes the object with handle H, or every object with label L (of that class).
      PIN: the user PIN.
  move-damaged-store
      When the store cannot be read (damaged, or written by a later version), renames it to
      store.damaged-<date and time> beside it, kept and never deleted, so that a fresh store
      starts; the token is then initialised again with init. Refused while the store is sound.

Exit status: 0 on success, 1 on any failure.
)";

// Only these codes are printed by name in main; any other code is printed in hex.
const std::map<CK_RV, const char*> kResultNames = {
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
};

// PKCS#11 takes non-const pointers, so const is cast away; the pointer stays usable only while the
// string lives unchanged.
CK_UTF8CHAR_PTR Text(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// Two uppercase hex digits a byte; digits holds the two characters and snprintf's NUL.
std::string Hex(const Bytes& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// Formats seconds since the epoch as UTC text with the POSIX gmtime_r, so the output does not
// depend on the local time zone.
std::string Date(long long seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// A release step on leaving a scope: a failure there leaves nothing the command could act on.
template <class Step>
void ReleaseQuietly(Step&& step) noexcept {
    // Only Error is swallowed; any other exception leaving step reaches the noexcept boundary and
    // ends the program through std::terminate.
    try {
        step();
    } catch (const Error&) {
    }
}

// A session on one slot, closed on every path; the module is finalised by its owner.
class Session {
  public:
    // If OpenSession throws, the constructor does not complete and the destructor never tries to
    // close a handle.
    Session(Module& module, CK_SLOT_ID slot) : module_(module) {
        module_.OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, &handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        ReleaseQuietly([this] { module_.CloseSession(handle_); });
    }
    CK_SESSION_HANDLE handle() const { return handle_; }
    void Login(CK_USER_TYPE user, const std::string& pin) {
        module_.Login(handle_, user, Text(pin), pin.size());
    }

    // Every object the search finds; the search is closed also when a step of it fails.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> search) {
        // An empty search matches every object, which is how List reads the whole token.
        module_.FindObjectsInit(handle_, search.data(), search.size());
        // A scope guard, not an owner: its deleter calls FindObjectsFinal when Find returns or
        // throws, and never deletes the Session.
        const std::unique_ptr<Session, SearchCloser> open(this);
        std::vector<CK_OBJECT_HANDLE> found;
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG count = 0;
        // Batches of 64 are read until a call returns none; 130 objects take four calls, returning
        // 64, 64, 2 and 0.
        do {
            module_.FindObjects(handle_, batch, 64, &count);
            found.insert(found.end(), batch, batch + count);
        } while (count > 0);
        return found;
    }

    // The first call asks only for the length and the second fills a buffer of that size; a
    // failure in either gives nullopt, which List prints as unreadable or as an empty label or id.
    std::optional<Bytes> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (module_.GetAttributeValue(handle_, object, &a, 1) != CKR_OK) {
            return std::nullopt;
        }
        Bytes value(a.ulValueLen);
        a.pValue = value.data();
        if (module_.GetAttributeValue(handle_, object, &a, 1) != CKR_OK) {
            return std::nullopt;
        }
        return value;
    }

  private:
    struct SearchCloser {
        void operator()(Session* session) const {
            ReleaseQuietly([session] { session->module_.FindObjectsFinal(session->handle_); });
        }
    };

    Module& module_;
    CK_SESSION_HANDLE handle_ = 0;
};

// The module initialised for one command and finalised after it.
class Initialized {
  public:
    // Run builds this before any command, so every command runs between Initialize and Finalize.
    explicit Initialized(Module& module) : module_(module) { module_.Initialize(nullptr); }
    Initialized(const Initialized&) = delete;
    Initialized& operator=(const Initialized&) = delete;
    ~Initialized() {
        ReleaseQuietly([this] { module_.Finalize(nullptr); });
    }

  private:
    Module& module_;
};

bool TokenInitialized(Module& module, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info;
    module.GetTokenInfo(slot, &info);
    return (info.flags & CKF_TOKEN_INITIALIZED) != 0;
}

int Init(Module& module, const Options& options) {
    CK_SLOT_ID slot = SlotOption(options);
    const bool initialized = TokenInitialized(module, slot);
    // Returns before the label is checked or any PIN is read, so --keep-existing needs no PINs for
    // an initialised token.
    if (options.Flag("keep-existing") && initialized) {
        std::cout << options.partition << " slot " << slot << ": token already initialised\n";
        return 0;
    }
    std::string label = options.Get("label", "CertDesk");
    // The PKCS#11 token label is a fixed 32-byte field, so longer labels are refused rather than
    // cut.
    if (label.size() > 32) {
        throw UsageError("the label has at most 32 bytes");
    }
    PinSource pins(options);
    std::string so;
    if (options.Flag("random-so-pin")) {
        if (initialized) {
            throw UsageError("the token is initialised already and keeps its SO PIN");
        }
        so = RandomSoPin();
    } else {
        // A new token's SO PIN is asked for twice at a terminal. An initialised token is asked
        // only for its current SO PIN, once, and keeps it, because that same PIN is passed to
        // InitToken.
        so = pins.Next(initialized ? "current SO PIN" : "SO PIN", !initialized);
    }
    const std::string user = pins.Next("user PIN", true);
    // Padded with blanks to the field's 32 bytes, so "Mine" becomes "Mine" followed by 28 spaces;
    // Slots trims them again.
    std::string padded = label + std::string(32 - label.size(), ' ');
    // The user PIN is read before InitToken runs, so running out of PINs leaves the token
    // untouched.
    module.InitToken(slot, Text(so), so.size(), Text(padded));
    Session session(module, slot);
    // After InitToken the token has no user PIN, so the SO logs in with the PIN just used and sets
    // it in the same session.
    session.Login(CKU_SO, so);
    module.InitPIN(session.handle(), Text(user), user.size());
    module.Logout(session.handle());
    std::cout << options.partition << " slot " << slot << ": token \"" << label
              << "\" initialised\n";
    // The random SO PIN is printed only after the whole setup has succeeded, and nowhere else.
    if (options.Flag("random-so-pin")) {
        std::cout << options.partition << " slot " << slot << ": SO PIN " << so
                  << "\n    It is shown only now and kept nowhere in the clear. Write it down: "
                     "it unlocks a locked user PIN.\n";
    }
    return 0;
}

int SetPin(Module& module, const Options& options) {
    PinSource pins(options);
    const bool so = options.Flag("so");
    const std::string who = so ? "SO PIN" : "user PIN";
    // Both PINs are read before the session opens, so a missing PIN is reported before the module
    // is used.
    const std::string current = pins.Next("current " + who);
    const std::string fresh = pins.Next("new " + who, true);
    Session session(module, SlotOption(options));
    // C_SetPIN changes the PIN of the user logged in, or the user PIN in a session with no login,
    // so only the SO case needs a login first.
    if (so) {
        session.Login(CKU_SO, current);
    }
    module.SetPIN(session.handle(), Text(current), current.size(), Text(fresh), fresh.size());
    std::cout << options.partition << " slot " << SlotOption(options) << ": " << who
              << " changed\n";
    return 0;
}

int InitPin(Module& module, const Options& options) {
    PinSource pins(options);
    const std::string so = pins.Next("SO PIN");
    const std::string user = pins.Next("new user PIN", true);
    Session session(module, SlotOption(options));
    // C_InitPIN needs an SO login; per the usage text this also unlocks a locked user PIN.
    session.Login(CKU_SO, so);
    module.InitPIN(session.handle(), Text(user), user.size());
    std::cout << options.partition << " slot " << SlotOption(options) << ": user PIN set\n";
    return 0;
}

int Slots(Module& module, const Options& options) {
    CK_ULONG count = 0;
    // The first call only counts; CK_FALSE lists slots with and without tokens, so empty slots are
    // printed as "no token".
    module.GetSlotList(CK_FALSE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    module.GetSlotList(CK_FALSE, slots.data(), &count);
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO slotInfo;
        module.GetSlotInfo(slot, &slotInfo);
        std::cout << options.partition << " slot " << slot << ": ";
        if (!(slotInfo.flags & CKF_TOKEN_PRESENT)) {
            std::cout << "no token\n";
            continue;
        }
        CK_TOKEN_INFO info;
        module.GetTokenInfo(slot, &info);
        if (!(info.flags & CKF_TOKEN_INITIALIZED)) {
            std::cout << "token not initialised\n";
            continue;
        }
        // The token label is blank-padded and not NUL-terminated, so it is copied at its full size
        // and then trimmed; an all-blank label yields npos + 1 == 0 and becomes empty.
        std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
        label.erase(label.find_last_not_of(' ') + 1);
        std::cout << "token \"" << label << "\"";
        // Only the gravest user PIN state is printed, in order: not set, locked, one try left,
        // wrong tries; the SO PIN states are reported the same way.
        if (!(info.flags & CKF_USER_PIN_INITIALIZED)) {
            std::cout << ", user PIN not set";
        } else if (info.flags & CKF_USER_PIN_LOCKED) {
            std::cout << ", user PIN locked";
        } else if (info.flags & CKF_USER_PIN_FINAL_TRY) {
            std::cout << ", one user PIN try left";
        } else if (info.flags & CKF_USER_PIN_COUNT_LOW) {
            std::cout << ", wrong user PINs entered";
        }
        if (info.flags & CKF_SO_PIN_LOCKED) {
            std::cout << ", SO PIN locked";
        } else if (info.flags & CKF_SO_PIN_FINAL_TRY) {
            std::cout << ", one SO PIN try left";
        } else if (info.flags & CKF_SO_PIN_COUNT_LOW) {
            std::cout << ", wrong SO PINs entered";
        }
        std::cout << "\n";
    }
    return 0;
}

// Used both to print classes in List and to turn Delete's --class text into a class.
const std::map<CK_OBJECT_CLASS, std::string> kClassNames = {
    {CKO_DATA, "data"},
    {CKO_CERTIFICATE, "certificate"},
    {CKO_PUBLIC_KEY, "public-key"},
    {CKO_PRIVATE_KEY, "private-key"},
};

// The bytes are printed raw, with no escaping.
std::string Quoted(const Bytes& bytes) {
    return "\"" + std::string(bytes.begin(), bytes.end()) + "\"";
}

int List(Module& module, const Options& options) {
    Session session(module, SlotOption(options));
    if (options.Flag("login")) {
        PinSource pins(options);
        // The PIN is read only with --login; without it no PIN source is built, so a wrong --pins
        // file is not noticed.
        session.Login(CKU_USER, pins.Next("user PIN"));
    }
    for (CK_OBJECT_HANDLE object : session.Find({})) {
        Bytes classValue = session.Attribute(object, CKA_CLASS).value_or(Bytes{});
        std::optional<CK_ULONG> objectClass =
            softtoken::UlongOf({{CKA_CLASS, classValue}}, CKA_CLASS);
        // An object whose class cannot be read or is not in kClassNames is printed as "other".
        auto name = objectClass ? kClassNames.find(*objectClass) : kClassNames.end();
        std::cout << "handle " << object << ": "
                  << (name == kClassNames.end() ? "other" : name->second) << " label "
                  << Quoted(session.Attribute(object, CKA_LABEL).value_or(Bytes{})) << " id "
                  << Hex(session.Attribute(object, CKA_ID).value_or(Bytes{}));
        if (std::optional<Bytes> value = session.Attribute(object, CKA_VALUE)) {
            std::cout << " value " << value->size() << " bytes";
            // For certificates the value is decoded to subject and validity; the test relies on
            // the "\n    subject ...\n    valid " layout.
            if (objectClass == CKO_CERTIFICATE) {
                if (auto fields = softtoken::crypto::DecodeCertificate(*value)) {
                    std::cout << "\n    subject " << fields->subjectText << "\n    valid "
                              << Date(fields->notBefore) << " to " << Date(fields->notAfter);
                } else {
                    std::cout << "\n    not a certificate that decodes";
                }
            }
        } else {
            std::cout << " value not readable";
        }
        std::cout << "\n";
    }
    return 0;
}

// Collects 6 bits for each character and puts out a byte whenever 8 are gathered, so "QUJD" (24
// bits) gives the three bytes of "ABC". Padding and whitespace are skipped wherever they stand,
// and leftover bits below 8 are dropped. An empty text gives empty bytes, not nullopt.
std::optional<Bytes> FromBase64(const std::string& text) {
    Bytes out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return std::nullopt;
        // Older bits are shifted out of buffer, which unsigned arithmetic allows, and the mask
        // keeps only the byte just completed.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// DER as it is; PEM's first certificate block decoded.
Bytes ReadCertificateFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + path);
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    std::size_t start = content.find(begin);
    // No BEGIN marker: the whole file is taken as DER, and its content is not checked here.
    if (start == std::string::npos) {
        return Bytes(content.begin(), content.end());
    }
    start += begin.size();
    // Only the first block is used; a BEGIN without an END is refused like bad Base64.
    std::size_t stop = content.find(end, start);
    std::optional<Bytes> der =
        stop == std::string::npos ? std::nullopt : FromBase64(content.substr(start, stop - start));
    if (!der) {
        throw UsageError(path + " holds a damaged PEM certificate");
    }
    return *der;
}

int ImportCert(Module& module, const Options& options) {
    if (options.arguments.size() != 1) {
        throw UsageError("import-cert takes one certificate file");
    }
    const std::string& path = options.arguments[0];
    Bytes der = ReadCertificateFile(path);
    // "/tmp/holder.der" gives "holder" and "a.tar.der" gives "a.tar". A path with no '/' keeps its
    // whole name, since npos + 1 is 0, and a name with no '.' is kept whole.
    std::string stem = path.substr(path.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    std::string label = options.Get("label", stem);
    std::string id = options.Get("id", label);
    // The file is read before the PIN source is built, so an unreadable certificate is reported
    // before any PIN is read.
    PinSource pins(options);
    Session session(module, SlotOption(options));
    session.Login(CKU_USER, pins.Next("user PIN"));
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    // CKA_TOKEN true makes the object persist in the store; CKA_LABEL and CKA_ID point into label
    // and id, which live until the end of the function.
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_TOKEN, &yes, 1},
        {CKA_LABEL, label.data(), label.size()},       {CKA_ID, id.data(), id.size()},
        {CKA_VALUE, der.data(), der.size()},
    };
    CK_OBJECT_HANDLE object = 0;
    module.CreateObject(session.handle(), attributes, std::size(attributes), &object);
    std::cout << "handle " << object << ": certificate label \"" << label << "\" written\n";
    return 0;
}

int Delete(Module& module, const Options& options) {
    PinSource pins(options);
    Session session(module, SlotOption(options));
    // The login comes before the options are checked, so even a usage error such as a missing
    // target costs a PIN read.
    session.Login(CKU_USER, pins.Next("user PIN"));
    std::vector<CK_OBJECT_HANDLE> targets;
    // --handle takes precedence over --label when both are given.
    if (options.Has("handle")) {
        std::string text = options.Get("handle", "");
        // At most 18 digits, so std::stoull cannot overflow.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 18) {
            throw UsageError("the handle is a number, not \"" + text + "\"");
        }
        targets.push_back(std::stoull(text));
    } else if (options.Has("label")) {
        std::string label = options.Get("label", "");
        std::vector<CK_ATTRIBUTE> search = {{CKA_LABEL, label.data(), label.size()}};
        // Declared outside the if because search points at it until Find has run.
        CK_OBJECT_CLASS objectClass = 0;
        if (options.Has("class")) {
            auto it = std::find_if(kClassNames.begin(), kClassNames.end(), [&](const auto& entry) {
                return entry.second == options.Get("class", "");
            });
            if (it == kClassNames.end()) {
                throw UsageError("unknown class " + options.Get("class", ""));
            }
            objectClass = it->first;
            search.push_back({CKA_CLASS, &objectClass, sizeof objectClass});
        }
        // Every object with the label (and class) is a target, not only the first.
        targets = session.Find(search);
        if (targets.empty()) {
            throw UsageError("no object has the label \"" + label + "\"");
        }
    } else {
        throw UsageError("delete needs --handle or --label");
    }
    // Objects are destroyed one by one; if one fails, those before it are already gone.
    for (CK_OBJECT_HANDLE object : targets) {
        module.DestroyObject(session.handle(), object);
        std::cout << "handle " << object << ": deleted\n";
    }
    return 0;
}

int MoveDamagedStore(Module& module, const Options& options) {
    // The module decides whether the store may be moved; the test shows a sound store being
    // refused with an error.
    std::cout << options.partition << ": the store that cannot be used is kept as "
              << module.MoveDamagedStoreAside().string() << "; a fresh one starts\n";
    return 0;
}

int AddSlot(Module& module, const Options& options) {
    std::cout << options.partition << " slot " << module.AddSlot() << ": added\n";
    return 0;
}

int SetTokenPresence(Module& module, const Options& options) {
    // One handler serves both remove-token and insert-token, told apart by the command's name.
    const bool insert = options.command == "insert-token";
    CK_SLOT_ID slot = SlotOption(options);
    module.SetTokenPresent(slot, insert);
    std::cout << options.partition << " slot " << slot << ": token "
              << (insert ? "inserted" : "removed") << "\n";
    return 0;
}

int RunCommand(Module& module, const Options& options) {
    using Command = int (*)(Module&, const Options&);
    static const std::map<std::string_view, Command> commands{
        {"init", Init},
        {"set-pin", SetPin},
        {"init-pin", InitPin},
        {"move-damaged-store", MoveDamagedStore},
        {"slots", Slots},
        {"add-slot", AddSlot},
        {"remove-token", SetTokenPresence},
        {"insert-token", SetTokenPresence},
        {"list", List},
        {"import-cert", ImportCert},
        {"delete", Delete}};
    // Only names listed in commands are run; any other name, such as "frobnicate", is a usage
    // error.
    const auto command = commands.find(options.command);
    if (command == commands.end())
        throw UsageError("unknown command \"" + options.command + "\"");
    return command->second(module, options);
}

int Run(const Options& options) {
    // The module is built for the checked partition, and Initialized keeps it initialised for the
    // whole command.
    Module module(options.partition);
    Initialized initialized(module);
    try {
        return RunCommand(module, options);
    } catch (const Error& e) {
        // A store that cannot be used says why, and how to start afresh without losing it.
        if (e.rv() == CKR_TOKEN_NOT_RECOGNIZED && module.StoreDamage()) {
            throw Error(e.rv(), *module.StoreDamage() + "; \"softtoken-util --partition " +
                                    options.partition +
                                    " move-damaged-store\" keeps it aside and starts afresh");
        }
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // --help or -h anywhere on the line wins before parsing, so help is printed even beside
        // unknown options.
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::cout << kUsage;
                return 0;
            }
        }
        Options options = ParseArguments(argc, argv);
        if (options.command.empty()) {
            throw UsageError("no command given");
        }
        return Run(options);
    } catch (const UsageError& e) {
        std::cerr << "softtoken-util: " << e.what() << "\n(see softtoken-util --help)\n";
    } catch (const Error& e) {
        // Known codes are printed by name; any other is printed in hex, for example an rv of 1 as
        // 0x00000001.
        auto name = kResultNames.find(e.rv());
        char code[32];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e.rv()));
        std::cerr << "softtoken-util: failed with "
                  << (name == kResultNames.end() ? code : name->second);
        // The detail follows the code only when the Error carries a message.
        if (*e.what() != '\0') {
            std::cerr << ": " << e.what();
        }
        std::cerr << "\n";
    } catch (const std::exception& e) {
        std::cerr << "softtoken-util: " << e.what() << "\n";
    }
    // Every failure path reaches here, giving exit status 1.
    return 1;
}
