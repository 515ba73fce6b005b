// The PINs of a token: initialisation, setting and changing them, logging in and out. A guess
// is counted in the store, under its lock, before PBKDF2 judges it, so however many processes
// guess at once no more guesses are judged than the limit allows, and a guess the store
// cannot count is not judged at all.
#include "pins.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "gost_crypto.h"
#include "module.h"

namespace softtoken {

namespace {

// Used when SOFTTOKEN_KDF_ITERATIONS is unset, empty or refused.
constexpr unsigned kDefaultIterations = 200000;
// The first byte of a wrapped token key this version wrote; an earlier one wrapped the bare key.
constexpr unsigned char kKeyMarker = 2;
// UnwrapWithPin tells the two layouts apart by this size: an unmarked key opens to 32 bytes, a
// marked one to 33.
constexpr std::size_t kTokenKeySize = 32;

// Reads the variable on every call, so each new PIN record takes the value set at that moment. It
// accepts a decimal from 1 to 100000000 with nothing after the digits. For example "500x" leaves
// end on 'x', so a warning is printed and 200000 is used.
unsigned KdfIterations() {
    const char* text = std::getenv("SOFTTOKEN_KDF_ITERATIONS");
    if (text == nullptr || *text == '\0') {
        return kDefaultIterations;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // strtoul takes a leading '-' and negates the result, so the sign is refused outright rather
    // than left to the range test.
    if (*end != '\0' || value == 0 || value > 100000000UL || text[0] == '-') {
        std::fprintf(stderr, "softtoken: SOFTTOKEN_KDF_ITERATIONS=\"%s\" ignored\n", text);
        return kDefaultIterations;
    }
    return static_cast<unsigned>(value);
}

// Each call draws a new 16-byte salt, so two records for the same PIN differ. The verifier lets a
// wrong PIN be told from a right one without opening the seal. The marker byte goes in front, so a
// 32-byte key is sealed as 33 bytes. The iterations are a parameter so that UpgradeLegacyToken can
// keep a record's old count.
PinRecord WrapKey(const std::string& pin, const Bytes& tokenKey, unsigned iterations) {
    PinRecord record;
    record.iterations = iterations;
    record.salt = crypto::RandomBytes(16);
    Bytes key = crypto::DeriveKey(pin, record.salt, record.iterations);
    record.verifier = crypto::Streebog256(key.data(), key.size());
    Bytes marked(1 + tokenKey.size(), kKeyMarker);
    std::copy(tokenKey.begin(), tokenKey.end(), marked.begin() + 1);
    record.wrappedKey = crypto::Seal(key, marked);
    return record;
}

// Any user type other than CKU_SO maps to the user counter. The result is a reference into the
// token, so writes through it change the store's state.
unsigned& FailuresOf(TokenRecord& token, CK_USER_TYPE user) {
    return user == CKU_SO ? token.soFailures : token.userFailures;
}

PinRecord& RecordOf(TokenRecord& token, CK_USER_TYPE user) {
    return user == CKU_SO ? token.so : token.user;
}

}  // namespace

// A null PIN with length 0 passes the first test and is then refused by the range test, since
// kMinPin is 4.
void CheckPinLength(const unsigned char* pin, CK_ULONG length) {
    if (pin == nullptr && length > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    if (length < kMinPin || length > kMaxPin) {
        throw Error(CKR_PIN_LEN_RANGE);
    }
}

// Length 0 gives an empty string without touching pin, so a null pointer with zero length is read
// as the empty PIN.
std::string PinText(const unsigned char* pin, CK_ULONG length) {
    return length ? std::string(reinterpret_cast<const char*>(pin), length) : std::string{};
}

PinRecord MakePin(const std::string& pin, const Bytes& tokenKey) {
    return WrapKey(pin, tokenKey, KdfIterations());
}

// An unset record gives nothing, just as a wrong PIN does. The opened plaintext decides the
// layout: 32 bytes is an unmarked key, and 33 bytes starting with kKeyMarker is a marked one with
// the marker stripped. Any other plaintext under a key whose verifier matched is reported as
// damage, not as a wrong PIN.
std::optional<UnwrappedKey> UnwrapWithPin(const PinRecord& record, const std::string& pin) {
    if (!record.IsSet()) {
        return std::nullopt;
    }
    Bytes key = crypto::DeriveKey(pin, record.salt, record.iterations);
    if (!crypto::SameBytes(crypto::Streebog256(key.data(), key.size()), record.verifier)) {
        return std::nullopt;
    }
    std::optional<Bytes> opened = crypto::Open(key, record.wrappedKey);
    if (opened && opened->size() == kTokenKeySize) {
        return UnwrappedKey{std::move(*opened), true};
    }
    if (!opened || opened->size() != kTokenKeySize + 1 || opened->front() != kKeyMarker) {
        throw Error(CKR_DEVICE_ERROR, "the wrapped token key is damaged");
    }
    return UnwrappedKey{Bytes(opened->begin() + 1, opened->end()), false};
}

// With kMaxWrongPins at 10: 0 failures give no flags, 1 to 8 give countLow, 9 gives countLow and
// finalTry, and 10 or more give locked alone.
CK_FLAGS PinFlags(unsigned failures, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked) {
    if (failures >= kMaxWrongPins) {
        return locked;
    }
    if (failures == kMaxWrongPins - 1) {
        return countLow | finalTry;
    }
    return failures > 0 ? countLow : 0;
}

// Runs in two store changes with the slow PBKDF2 between them, outside the lock. The record and
// token id are copied out so the derivation works on a snapshot. If the first change cannot be
// written, Modify throws before the PIN is judged. A process that dies during the derivation
// leaves the guess counted.
Bytes Module::JudgePin(CK_SLOT_ID slot, CK_USER_TYPE user, const std::string& pin) {
    PinRecord record;
    Bytes tokenId;
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, slot);
        if (!RecordOf(token, user).IsSet()) {
            throw Error(CKR_USER_PIN_NOT_INITIALIZED);
        }
        unsigned& failures = FailuresOf(token, user);
        if (failures >= kMaxWrongPins) {
            throw Error(CKR_PIN_LOCKED);
        }
        // Counted and written to the store before the guess is judged; a right PIN clears the
        // count again below.
        ++failures;
        record = RecordOf(token, user);
        tokenId = token.id;
    });
    std::optional<UnwrappedKey> key = UnwrapWithPin(record, pin);
    if (!key) {
        throw Error(CKR_PIN_INCORRECT);
    }
    // The count is cleared only on the same initialisation of the token; a token made anew in
    // between has its own count.
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, slot);
        if (token.id != tokenId) {
            throw Error(CKR_DEVICE_REMOVED, "the token was initialised again meanwhile");
        }
        FailuresOf(token, user) = 0;
    });
    // The upgrade follows the count reset, so a failure in it leaves the right guess already
    // uncounted.
    if (key->legacy) {
        UpgradeLegacyToken(slot, user, pin, key->tokenKey);
    }
    return key->tokenKey;
}

// Rewraps the key with the marker while keeping the record's iteration count. An empty token MAC
// marks a token read from format 1, whose objects get their MACs here. The token MAC is then
// computed, so Login's check after JudgePin finds it matching.
void Module::UpgradeLegacyToken(CK_SLOT_ID slot, CK_USER_TYPE user, const std::string& pin,
                                const Bytes& tokenKey) {
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, slot);
        PinRecord& record = RecordOf(token, user);
        record = WrapKey(pin, tokenKey, record.iterations);
        // The first login since the update takes the objects as they are; after it, an object
        // without its MAC is one changed behind the module's back.
        if (token.mac.empty()) {
            for (ObjectRecord& object : token.objects) {
                BringUpToDate(object, tokenKey);
                object.mac = ObjectMac(tokenKey, token.id, object);
            }
        }
        token.mac = TokenMac(tokenKey, token);
    });
}

// Refuses while this process has any session on the slot, and does so before the SO PIN is judged.
void Module::InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength,
                       CK_UTF8CHAR_PTR label) {
    RequireInitialized();
    if (label == nullptr || pin == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    const SlotRecord& current = SlotOf(slot);
    if (!current.present) {
        throw Error(CKR_TOKEN_NOT_PRESENT);
    }
    CheckPinLength(pin, pinLength);
    if (sessions_.Count(slot) > 0) {
        throw Error(CKR_SESSION_EXISTS);
    }
    std::string text(reinterpret_cast<const char*>(label), 32);
    // The label is 32 space-padded bytes. An all-space label makes find_last_not_of return npos,
    // npos + 1 wraps to 0, and the whole label is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    const std::string soPin = PinText(pin, pinLength);
    // The SO PIN of a token in use is judged, and counted, before anything is made anew.
    if (current.token.initialized) {
        JudgePin(slot, CKU_SO, soPin);
    }
    // The fresh record replaces the whole token: objects, user PIN and counts are dropped, and the
    // new id makes sessions on the old one stale.
    const Bytes tokenKey = crypto::RandomBytes(kTokenKeySize);
    TokenRecord fresh;
    fresh.initialized = true;
    fresh.label = text;
    fresh.id = crypto::RandomBytes(16);
    fresh.so = MakePin(soPin, tokenKey);
    fresh.mac = TokenMac(tokenKey, fresh);
    store_->Modify([&](StoreData& data) {
        // Rechecked under the lock, since the store may have changed since SlotOf was read.
        if (slot >= data.slots.size() || !data.slots[slot].present) {
            throw Error(CKR_DEVICE_REMOVED);
        }
        data.slots[slot].token = fresh;
    });
}

// Needs the SO logged in on the slot through a read-write session. The token key comes from the
// login, so no PIN is judged. Clearing userFailures also unlocks a locked user PIN.
void Module::InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    Session& session = SessionOf(handle);
    const LoginState* login = sessions_.LoginOn(session.slot);
    if (login == nullptr || login->user != CKU_SO) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    if (!session.readWrite) {
        throw Error(CKR_SESSION_READ_ONLY);
    }
    CheckPinLength(pin, pinLength);
    const Bytes tokenKey = login->tokenKey;
    PinRecord user = MakePin(PinText(pin, pinLength), tokenKey);
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, session.slot);
        token.user = user;
        token.userFailures = 0;
        // Any change to the PIN records is followed by a new token MAC, which Login checks.
        token.mac = TokenMac(tokenKey, token);
    });
}

void Module::SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                    CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    Session& session = SessionOf(handle);
    if (!session.readWrite) {
        throw Error(CKR_SESSION_READ_ONLY);
    }
    if (oldPin == nullptr && oldLength > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    CheckPinLength(newPin, newLength);
    const LoginState* login = sessions_.LoginOn(session.slot);
    // The SO when the SO is logged in; otherwise the user, including when nobody is logged in.
    const CK_USER_TYPE user = login != nullptr && login->user == CKU_SO ? CKU_SO : CKU_USER;
    // The old PIN goes through JudgePin, so a wrong one counts towards the lock like a failed
    // login.
    const Bytes tokenKey = JudgePin(session.slot, user, PinText(oldPin, oldLength));
    PinRecord fresh = MakePin(PinText(newPin, newLength), tokenKey);
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, session.slot);
        RecordOf(token, user) = fresh;
        FailuresOf(token, user) = 0;
        token.mac = TokenMac(tokenKey, token);
    });
}

void Module::Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG pinLength) {
    Session& session = SessionOf(handle);
    if (user != CKU_USER && user != CKU_SO) {
        throw Error(CKR_USER_TYPE_INVALID);
    }
    if (pin == nullptr && pinLength > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    if (const LoginState* login = sessions_.LoginOn(session.slot)) {
        throw Error(login->user == user ? CKR_USER_ALREADY_LOGGED_IN
                                        : CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    }
    // The SO cannot log in while any read-only session is open on the slot: for example, 3
    // sessions of which 2 are read-write gives 3 != 2, so the login is refused.
    if (user == CKU_SO && sessions_.Count(session.slot) != sessions_.Count(session.slot, true)) {
        throw Error(CKR_SESSION_READ_ONLY_EXISTS);
    }
    const CK_SLOT_ID slot = session.slot;
    Bytes tokenKey = JudgePin(slot, user, PinText(pin, pinLength));
    const TokenRecord& token = TokenOf(slot);
    // A right PIN over a token record whose MAC does not match is refused rather than logged in.
    if (!crypto::SameBytes(token.mac, TokenMac(tokenKey, token))) {
        throw Error(CKR_DEVICE_ERROR, "the token's record was changed outside the module");
    }
    sessions_.LogIn(slot, LoginState{user, std::move(tokenKey)});
}

void Module::Logout(CK_SESSION_HANDLE handle) {
    Session& session = SessionOf(handle);
    // Fails when nobody is logged in on the session's slot.
    if (!sessions_.LogOut(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
}

}  // namespace softtoken
