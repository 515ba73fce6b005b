// PINs as the store keeps them: a salted PBKDF2 key, its check value, and the token key
// wrapped under it; and the limits and flags of wrong PINs.
#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>

#include "store.h"

namespace softtoken {

inline constexpr unsigned kMaxWrongPins = 10;
inline constexpr CK_ULONG kMinPin = 4;
inline constexpr CK_ULONG kMaxPin = 64;

// Throws Error(CKR_ARGUMENTS_BAD / CKR_PIN_LEN_RANGE).
void CheckPinLength(const unsigned char* pin, CK_ULONG length);
std::string PinText(const unsigned char* pin, CK_ULONG length);

// A PIN record wrapping the token key; PBKDF2 iterations from SOFTTOKEN_KDF_ITERATIONS.
PinRecord MakePin(const std::string& pin, const Bytes& tokenKey);

// What a right PIN opens: the token key, and whether it was wrapped by an earlier version,
// which neither marked it nor kept MACs.
struct UnwrappedKey {
    Bytes tokenKey;
    bool legacy = false;
};
// Nothing when the PIN is wrong.
std::optional<UnwrappedKey> UnwrapWithPin(const PinRecord& record, const std::string& pin);

// The token info flags for a count of wrong PINs in a row.
CK_FLAGS PinFlags(unsigned failures, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked);

}  // namespace softtoken
