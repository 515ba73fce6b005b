// The mechanisms the token offers, each under its own number: GOST R 34.11-94 under PKCS#11
// v2.40's numbers, Streebog under TC26's vendor-defined ones.
#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>
#include <vector>

#include "gost_crypto.h"

namespace softtoken {

struct MechanismEntry {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
    // What a digest or sign-with-hash mechanism hashes with; none for CKM_GOSTR3410, which
    // signs a 32-byte digest it is given, and for key generation.
    std::optional<crypto::DigestAlgorithm> digest;
};

const std::vector<MechanismEntry>& Mechanisms();
// Null for a mechanism the token does not offer.
const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type);

}  // namespace softtoken
