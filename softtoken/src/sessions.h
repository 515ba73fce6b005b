// The sessions of this process and who is logged in on each slot: PKCS#11 logs a user in on a
// slot, for all of that slot's sessions at once. Nothing here touches the store.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "attributes.h"
#include "gost_crypto.h"

namespace softtoken {

enum class Operation { None, Find, Sign, Verify, Digest };

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    bool readWrite = false;
    // The initialisation of the token the session was opened on; another one ends it.
    Bytes tokenId;

    Operation operation = Operation::None;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t foundNext = 0;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
    std::unique_ptr<crypto::Digest> digest;  // of a hashing mechanism, fed part by part
    Bytes data;                              // of a mechanism that takes its input whole

    void EndOperation();
};

struct LoginState {
    CK_USER_TYPE user = CKU_USER;
    Bytes tokenKey;
};

class Sessions {
  public:
    Session& Open(CK_SLOT_ID slot, bool readWrite, Bytes tokenId);
    // Null when there is no such session.
    Session* Find(CK_SESSION_HANDLE handle);
    // The handles closed; closing a slot's last session logs it out.
    void Close(CK_SESSION_HANDLE handle);
    std::vector<CK_SESSION_HANDLE> CloseAll(CK_SLOT_ID slot);
    void Clear();
    std::size_t Count(CK_SLOT_ID slot, bool readWriteOnly = false) const;
    // Whether a session of the slot was opened on another initialisation of its token.
    bool AnyStale(CK_SLOT_ID slot, const Bytes& tokenId) const;

    const LoginState* LoginOn(CK_SLOT_ID slot) const;
    bool UserLoggedIn(CK_SLOT_ID slot) const;
    void LogIn(CK_SLOT_ID slot, LoginState login);
    // Logs the slot out and ends the operations of its sessions; false when nobody was in.
    bool LogOut(CK_SLOT_ID slot);

  private:
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE next_ = 1;
    std::map<CK_SLOT_ID, LoginState> logins_;
};

}  // namespace softtoken
