/*
 * Keeps this process's open sessions by handle and one login per slot, shared by all of that
 * slot's sessions. Handles come from a counter starting at 1 that Clear does not reset. Closing a
 * slot's last session drops its login. Logging out ends the current operation of every session on
 * the slot.
 */
#include "sessions.h"

#include <algorithm>
#include <utility>

namespace softtoken {

// Clears the search results and the digest or buffered input; mechanism and key are left as they
// were.
void Session::EndOperation() {
    operation = Operation::None;
    found.clear();
    foundNext = 0;
    digest.reset();
    data.clear();
}

// operator[] makes a new entry under the next counter value, and its fields are then set.
Session& Sessions::Open(CK_SLOT_ID slot, bool readWrite, Bytes tokenId) {
    const CK_SESSION_HANDLE handle = next_++;
    Session& session = sessions_[handle];
    session.handle = handle;
    session.slot = slot;
    session.readWrite = readWrite;
    session.tokenId = std::move(tokenId);
    return session;
}

Session* Sessions::Find(CK_SESSION_HANDLE handle) {
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : &it->second;
}

// An unknown handle is ignored; removing the slot's last session also drops its login.
void Sessions::Close(CK_SESSION_HANDLE handle) {
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) {
        return;
    }
    const CK_SLOT_ID slot = it->second.slot;
    sessions_.erase(it);
    if (Count(slot) == 0) {
        logins_.erase(slot);
    }
}

// The handles are gathered before erasing, since erase_if leaves nothing to list afterwards. The
// login is dropped even when no session matched.
std::vector<CK_SESSION_HANDLE> Sessions::CloseAll(CK_SLOT_ID slot) {
    std::vector<CK_SESSION_HANDLE> closed;
    for (const auto& [handle, session] : sessions_) {
        if (session.slot == slot) {
            closed.push_back(handle);
        }
    }
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.slot == slot; });
    logins_.erase(slot);
    return closed;
}

void Sessions::Clear() {
    sessions_.clear();
    logins_.clear();
}

// Login compares the count of all sessions with the count of read-write ones to find read-only
// sessions.
std::size_t Sessions::Count(CK_SLOT_ID slot, bool readWriteOnly) const {
    return static_cast<std::size_t>(
        std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
            return entry.second.slot == slot && (!readWriteOnly || entry.second.readWrite);
        }));
}

// True when a session of the slot carries a token id other than the one given.
bool Sessions::AnyStale(CK_SLOT_ID slot, const Bytes& tokenId) const {
    return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
        return entry.second.slot == slot && entry.second.tokenId != tokenId;
    });
}

const LoginState* Sessions::LoginOn(CK_SLOT_ID slot) const {
    auto it = logins_.find(slot);
    return it == logins_.end() ? nullptr : &it->second;
}

bool Sessions::UserLoggedIn(CK_SLOT_ID slot) const {
    const LoginState* login = LoginOn(slot);
    return login != nullptr && login->user == CKU_USER;
}

void Sessions::LogIn(CK_SLOT_ID slot, LoginState login) {
    logins_[slot] = std::move(login);
}

// Only a slot that had a login ends its sessions' operations.
bool Sessions::LogOut(CK_SLOT_ID slot) {
    if (logins_.erase(slot) == 0) {
        return false;
    }
    for (auto& [handle, session] : sessions_) {
        if (session.slot == slot) {
            session.EndOperation();
        }
    }
    return true;
}

}  // namespace softtoken
