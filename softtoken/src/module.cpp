// Slots are numbered from 0 in the order of the store. A partition nobody has written to yet
// has one slot holding a present token that is not initialised: C_GetSlotList(CK_TRUE) lists
// it, C_GetTokenInfo reports it without CKF_TOKEN_INITIALIZED, and C_InitToken (or
// softtoken-util init) makes it usable. A removed token keeps its objects and PINs; its slot is
// left out of C_GetSlotList(CK_TRUE) until the token is inserted again.
//
// A store that cannot be read (damaged, or written by a later version) is never touched: the
// partition shows one slot with a token present that is not recognised, so every client still
// initialises and learns why from the calls that may say so, and softtoken-util can move the
// store aside.
#include "module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "error.h"
#include "gost_crypto.h"
#include "mechanisms.h"
#include "pins.h"

namespace softtoken {

namespace {

// Blank-pads a fixed-size PKCS#11 text field and copies the text over its start, cutting it at the
// field's size and writing no terminating NUL. For example, "CertDesk" in the 32-byte
// manufacturerID leaves 24 trailing spaces.
void Pad(unsigned char* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A list handed out as PKCS#11 hands out lists: without room, only its length; with too
// little, its length and CKR_BUFFER_TOO_SMALL.
template <class T>
void HandOut(const std::vector<T>& values, T* list, CK_ULONG_PTR count) {
    // A list that is too small gets only the needed length, and nothing is copied into it. For
    // example, with 3 ids and *count 2, *count becomes 3 and CKR_BUFFER_TOO_SMALL is thrown. With
    // a null list, the length is written and no error is raised.
    if (list != nullptr && *count < values.size()) {
        *count = values.size();
        throw Error(CKR_BUFFER_TOO_SMALL);
    }
    if (list != nullptr) {
        std::copy(values.begin(), values.end(), list);
    }
    *count = values.size();
}

}  // namespace

// The store is not opened here; Initialize creates it.
Module::Module(std::string partition) : partition_(std::move(partition)) {}

void Module::RequireInitialized() const {
    if (!initialized_) {
        throw Error(CKR_CRYPTOKI_NOT_INITIALIZED);
    }
}

// Every call asks the store for its current contents, so a store repaired or damaged by another
// process is noticed on the next call. A success clears the recorded damage. A failure is printed
// only on the first of a run of failures, kept for StoreDamage, and any store Error becomes
// CKR_TOKEN_NOT_RECOGNIZED.
const StoreData& Module::Data() {
    try {
        const StoreData& data = store_->Current();
        damage_.reset();
        return data;
    } catch (const Error& e) {
        if (!damage_) {
            std::fprintf(stderr, "softtoken: %s\n", e.what());
        }
        damage_ = e.what();
        throw Error(CKR_TOKEN_NOT_RECOGNIZED);
    }
}

// A slot id is the index of its record in the store, so ids run from 0 without gaps. An unusable
// store throws CKR_TOKEN_NOT_RECOGNIZED before the bounds are checked.
const SlotRecord& Module::SlotOf(CK_SLOT_ID slot) {
    const StoreData& data = Data();
    if (slot >= data.slots.size()) {
        throw Error(CKR_SLOT_ID_INVALID);
    }
    return data.slots[slot];
}

const SlotRecord& Module::PresentSlot(CK_SLOT_ID slot) {
    const SlotRecord& record = SlotOf(slot);
    if (!record.present) {
        throw Error(CKR_TOKEN_NOT_PRESENT);
    }
    return record;
}

const TokenRecord& Module::TokenOf(CK_SLOT_ID slot) {
    const SlotRecord& record = PresentSlot(slot);
    if (!record.token.initialized) {
        throw Error(CKR_TOKEN_NOT_RECOGNIZED);
    }
    return record.token;
}

// Checks the handle against this process's sessions, then checks the slot as the store holds it
// now. A slot that cannot be looked up (unusable store, or an id past the end) closes every
// session of that slot, along with their session objects.
Session& Module::SessionOf(CK_SESSION_HANDLE handle) {
    RequireInitialized();
    Session* session = sessions_.Find(handle);
    if (session == nullptr) {
        throw Error(CKR_SESSION_HANDLE_INVALID);
    }
    const CK_SLOT_ID slot = session->slot;
    const SlotRecord* record = nullptr;
    try {
        record = &SlotOf(slot);
    } catch (const Error&) {
        CloseSessionsOf(slot);
        throw Error(CKR_DEVICE_REMOVED);
    }
    // A token marked removed reports CKR_DEVICE_REMOVED, but its sessions stay open here, so they
    // work again once the token is inserted.
    if (!record->present) {
        throw Error(CKR_DEVICE_REMOVED);
    }
    // Another process initialised the token again: what this process knew of it is void.
    if (!record->token.initialized || record->token.id != session->tokenId) {
        CloseSessionsOf(slot);
        throw Error(CKR_SESSION_HANDLE_INVALID);
    }
    return *session;
}

// Sessions.CloseAll returns the handles it closed. The session objects owned by each of them are
// dropped, so none outlives its session.
void Module::CloseSessionsOf(CK_SLOT_ID slot) {
    for (CK_SESSION_HANDLE closed : sessions_.CloseAll(slot)) {
        std::erase_if(sessionObjects_, [&](const SessionObject& o) { return o.owner == closed; });
    }
}

// Null while nobody is logged in on the slot. The pointer refers into the login state held by
// sessions_ and is not copied.
const Bytes* Module::TokenKey(CK_SLOT_ID slot) const {
    const LoginState* login = sessions_.LoginOn(slot);
    return login == nullptr ? nullptr : &login->tokenKey;
}

// Initializing twice without a Finalize in between is refused. pReserved must be null whenever
// args are given.
void Module::Initialize(CK_VOID_PTR args) {
    if (initialized_) {
        throw Error(CKR_CRYPTOKI_ALREADY_INITIALIZED);
    }
    if (args != nullptr) {
        const auto* a = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
        if (a->pReserved != nullptr) {
            throw Error(CKR_ARGUMENTS_BAD);
        }
        // PKCS#11 requires either all four mutex callbacks or none of them. Any other count is
        // CKR_ARGUMENTS_BAD.
        int given = (a->CreateMutex != nullptr) + (a->DestroyMutex != nullptr) +
                    (a->LockMutex != nullptr) + (a->UnlockMutex != nullptr);
        // When all four callbacks are given, the caller must also allow the operating system's
        // locking, because the callbacks are never called; otherwise the result is CKR_CANT_LOCK.
        if (given != 0 && given != 4) {
            throw Error(CKR_ARGUMENTS_BAD);
        }
        // Only the system's own locking is used.
        if (given == 4 && !(a->flags & CKF_OS_LOCKING_OK)) {
            throw Error(CKR_CANT_LOCK);
        }
    }
    // Where the store lies is all that must be known; whether it can be read is reported per
    // slot.
    store_ = std::make_unique<FileStore>(StoreDirectory(partition_));
    // Clearing the damage here means the first failure after a new Initialize is printed again.
    damage_.reset();
    initialized_ = true;
}

// The reserved argument is checked before initialisation, so a non-null one is CKR_ARGUMENTS_BAD
// even when the module is not initialised. Clearing reportedChanged_ lets a changed object be
// reported again after the next Initialize.
void Module::Finalize(CK_VOID_PTR reserved) {
    if (reserved != nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    RequireInitialized();
    sessions_.Clear();
    sessionObjects_.clear();
    reportedChanged_.clear();
    store_.reset();
    initialized_ = false;
}

void Module::GetInfo(CK_INFO_PTR info) {
    RequireInitialized();
    if (info == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    Pad(info->manufacturerID, sizeof info->manufacturerID, "CertDesk");
    Pad(info->libraryDescription, sizeof info->libraryDescription, "CertDesk software token");
    info->libraryVersion = {0, 2};
}

// Unlike most calls, this does not fail on an unusable store: slot 0 is listed whatever
// tokenPresent asks for, so clients can still reach the call that reports why the store cannot be
// used.
void Module::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    RequireInitialized();
    if (count == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    std::vector<CK_SLOT_ID> ids;
    try {
        const StoreData& data = Data();
        for (CK_SLOT_ID i = 0; i < data.slots.size(); ++i) {
            if (!tokenPresent || data.slots[i].present) {
                ids.push_back(i);
            }
        }
    } catch (const Error&) {
        ids = {0};  // the unusable store's one token
    }
    HandOut(ids, list, count);
}

void Module::GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    RequireInitialized();
    if (info == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    bool present = true;
    std::string description = "CertDesk software token slot " + std::to_string(slot);
    try {
        present = SlotOf(slot).present;
    } catch (const Error& e) {
        // With an unusable store, only slot 0 answers, reported as present with "(store unusable)"
        // in its description. For example, slot 1 then gives CKR_SLOT_ID_INVALID. Errors from a
        // sound store, such as an id past the end, pass through unchanged.
        if (e.rv() != CKR_TOKEN_NOT_RECOGNIZED || slot != 0) {
            throw Error(e.rv() == CKR_TOKEN_NOT_RECOGNIZED ? CKR_SLOT_ID_INVALID : e.rv());
        }
        description += " (store unusable)";
    }
    std::memset(info, 0, sizeof *info);
    Pad(info->slotDescription, sizeof info->slotDescription, description);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "CertDesk");
    info->flags = CKF_REMOVABLE_DEVICE | (present ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {0, 1};
    info->firmwareVersion = {0, 1};
}

void Module::GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    RequireInitialized();
    if (info == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // PresentSlot rather than TokenOf, so a token that is not initialised is still described, only
    // without CKF_TOKEN_INITIALIZED.
    const TokenRecord& token = PresentSlot(slot).token;
    std::memset(info, 0, sizeof *info);
    Pad(info->label, sizeof info->label, token.label);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "CertDesk");
    Pad(info->model, sizeof info->model, "softtoken");
    Pad(info->serialNumber, sizeof info->serialNumber, partition_ + "-" + std::to_string(slot));
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED;
    if (token.initialized) {
        flags |= CKF_TOKEN_INITIALIZED;
    }
    if (token.user.IsSet()) {
        flags |= CKF_USER_PIN_INITIALIZED;
    }
    // The PIN flags come from the wrong-guess counts kept in the store, so they also reflect
    // guesses made in other processes.
    flags |= PinFlags(token.userFailures, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                      CKF_USER_PIN_LOCKED);
    flags |=
        PinFlags(token.soFailures, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    info->flags = flags;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    // sessions_ holds only this process's sessions, so both counts leave out those of other
    // processes.
    info->ulSessionCount = sessions_.Count(slot);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = sessions_.Count(slot, true);
    info->ulMaxPinLen = kMaxPin;
    info->ulMinPinLen = kMinPin;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {0, 1};
    info->firmwareVersion = {0, 2};
    // With no clock on the token, utcTime is all spaces.
    Pad(info->utcTime, sizeof info->utcTime, "");
}

void Module::GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    RequireInitialized();
    if (count == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // Only checks that the slot has a token. Every present slot, initialised or not, offers the
    // same mechanisms.
    PresentSlot(slot);
    std::vector<CK_MECHANISM_TYPE> types;
    for (const MechanismEntry& mechanism : Mechanisms()) {
        types.push_back(mechanism.type);
    }
    HandOut(types, list, count);
}

void Module::GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    RequireInitialized();
    if (info == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    PresentSlot(slot);
    const MechanismEntry* entry = FindMechanism(type);
    if (entry == nullptr) {
        throw Error(CKR_MECHANISM_INVALID);
    }
    *info = entry->info;
}

void Module::OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
    RequireInitialized();
    if (session == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    if (!(flags & CKF_SERIAL_SESSION)) {
        throw Error(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    }
    const TokenRecord& token = TokenOf(slot);
    // Another process initialised the token again: the sessions and login of the one before
    // are void.
    if (sessions_.AnyStale(slot, token.id)) {
        CloseSessionsOf(slot);
    }
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    const LoginState* login = sessions_.LoginOn(slot);
    // While the SO is logged in, PKCS#11 allows no read-only session on the slot.
    if (!readWrite && login != nullptr && login->user == CKU_SO) {
        throw Error(CKR_SESSION_READ_WRITE_SO_EXISTS);
    }
    *session = sessions_.Open(slot, readWrite, token.id).handle;
}

void Module::CloseSession(CK_SESSION_HANDLE handle) {
    RequireInitialized();
    // Looks the handle up directly rather than through SessionOf, so a session on a removed or
    // re-initialised token can still be closed.
    if (sessions_.Find(handle) == nullptr) {
        throw Error(CKR_SESSION_HANDLE_INVALID);
    }
    sessions_.Close(handle);
    std::erase_if(sessionObjects_, [&](const SessionObject& o) { return o.owner == handle; });
}

void Module::CloseAllSessions(CK_SLOT_ID slot) {
    RequireInitialized();
    // Only validates the slot. An unusable store makes this throw CKR_TOKEN_NOT_RECOGNIZED, and
    // nothing is closed.
    SlotOf(slot);
    CloseSessionsOf(slot);
}

void Module::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    Session& session = SessionOf(handle);
    if (info == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    std::memset(info, 0, sizeof *info);
    info->slotID = session.slot;
    info->flags = CKF_SERIAL_SESSION | (session.readWrite ? CKF_RW_SESSION : 0);
    // Login is per slot, so every session on the slot reports the same user. An SO login is always
    // reported as read-write, since OpenSession refuses read-only sessions while the SO is logged
    // in.
    const LoginState* login = sessions_.LoginOn(session.slot);
    if (login == nullptr) {
        info->state = session.readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    } else if (login->user == CKU_SO) {
        info->state = CKS_RW_SO_FUNCTIONS;
    } else {
        info->state = session.readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    }
}

CK_SLOT_ID Module::AddSlot() {
    RequireInitialized();
    CK_SLOT_ID slot = 0;
    // Data() runs first so that an unusable store is refused with CKR_TOKEN_NOT_RECOGNIZED before
    // Modify writes to it. The new slot's id is its index: with 2 slots, 2 is returned.
    Data();
    store_->Modify([&](StoreData& data) {
        slot = data.slots.size();
        data.slots.emplace_back();
    });
    return slot;
}

void Module::SetTokenPresent(CK_SLOT_ID slot, bool present) {
    RequireInitialized();
    SlotOf(slot);
    store_->Modify([&](StoreData& data) {
        // The bound is checked again inside Modify, against the data Modify holds, not only
        // against what SlotOf saw earlier.
        if (slot >= data.slots.size()) {
            throw Error(CKR_SLOT_ID_INVALID);
        }
        data.slots[slot].present = present;
    });
    // Removing the token also ends this process's sessions on it. Inserting it leaves sessions
    // closed; new ones must be opened.
    if (!present) {
        CloseSessionsOf(slot);
    }
}

std::optional<std::string> Module::StoreDamage() const {
    return damage_;
}

std::filesystem::path Module::MoveDamagedStoreAside() {
    RequireInitialized();
    try {
        // Only an unusable store is moved. Slot 0, the only slot such a store shows, loses its
        // sessions first, and the cleared damage lets the fresh store's first failure be printed.
        Data();
    } catch (const Error&) {
        CloseSessionsOf(0);
        std::filesystem::path aside = store_->MoveAside();
        damage_.reset();
        return aside;
    }
    throw Error(CKR_FUNCTION_FAILED, "the token store is sound; nothing was moved");
}

}  // namespace softtoken
