// The GOST engine and the GOST keys it handles. The engine interface and the EC_KEY access the
// engine's keys need are deprecated in OpenSSL 3, and Debian's GOST provider cannot sign.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

#include "openssl_util.h"

namespace softtoken::crypto::detail {
namespace {

// Frees the reference an EngineRef holds; both a failed search and a failed ENGINE_init hand their
// engine back through it.
void ReleaseEngine(ENGINE* e) {
    ENGINE_free(e);
}
using EngineRef = Owned<ENGINE, ReleaseEngine>;

// Loads the module at path through OpenSSL's dynamic engine, and the ID step makes the load fail
// unless the module names itself "gost". On any failed step EngineRef frees the dynamic engine and
// the caller gets null; on success the loaded engine is released to the caller.
ENGINE* LoadDynamic(const std::string& path) {
    EngineRef dynamic(ENGINE_by_id("dynamic"));
    if (!dynamic || !ENGINE_ctrl_cmd_string(dynamic.get(), "SO_PATH", path.c_str(), 0) ||
        !ENGINE_ctrl_cmd_string(dynamic.get(), "ID", "gost", 0) ||
        !ENGINE_ctrl_cmd_string(dynamic.get(), "LOAD", nullptr, 0)) {
        return nullptr;
    }
    return dynamic.release();
}

// Where the engine module may lie: the process's own engine folder first, then OpenSSL's.
ENGINE* FindEngine() {
    // An engine this process already knows by the id "gost" wins, and no module is loaded from
    // disk.
    if (ENGINE* e = ENGINE_by_id("gost")) {
        return e;
    }
    // The failed lookup leaves an error queued; clearing it keeps a later Fail from naming it.
    ERR_clear_error();
    std::string folders;
    // OPENSSL_ENGINES may itself be a colon-separated list; its folders are tried first.
    if (const char* env = std::getenv("OPENSSL_ENGINES")) {
        folders = env;
    }
    // The build's engine folder is the text between the first and the last double quote of this
    // string; without two quotes it is left out.
    std::string built = OpenSSL_version(OPENSSL_ENGINES_DIR);  // ENGINESDIR: "..."
    auto open = built.find('"');
    auto close = built.rfind('"');
    if (open != std::string::npos && close > open) {
        if (!folders.empty()) {
            folders += ':';
        }
        folders.append(built, open + 1, close - open - 1);
    }
    // The leading colon ends the previous entry; when folders was still empty, the empty first
    // entry is skipped below.
    folders += ":/usr/lib/x86_64-linux-gnu/engines-3:/usr/lib/engines-3";
    std::size_t start = 0;
    // The test is <= so the entry after the last colon is read too. For ":/a:/b" the entries are
    // "", "/a" and "/b", and the empty one is skipped.
    while (start <= folders.size()) {
        auto end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            if (ENGINE* e = LoadDynamic(folder + "/gost.so")) {
                return e;
            }
            // Each failed attempt queues errors; dropping them lets the next folder start clean
            // and a later Fail name only its own error.
            ERR_clear_error();
        }
        start = end + 1;
    }
    return nullptr;
}

// Null until a load succeeds, and written only inside the call_once below.
ENGINE* engine = nullptr;
// call_once runs the search once even when it fails, so a failed load is never retried and each
// later call throws.
std::once_flag engineOnce;

// The engine is loaded once and kept for the life of the process; the process may be a
// foreign program with an OpenSSL setup of its own, so nothing global is reset or made default.
ENGINE* Engine() {
    std::call_once(engineOnce, [] {
        EngineRef found(FindEngine());
        // ENGINE_init takes the functional reference the engine needs before use; on failure
        // EngineRef frees the found engine.
        if (!found || !ENGINE_init(found.get())) {
            ERR_clear_error();
            return;
        }
        // Registration lets certificate, request and CMS code find the GOST methods by NID.
        ENGINE_register_pkey_asn1_meths(found.get());
        ENGINE_register_pkey_meths(found.get());
        ENGINE_register_digests(found.get());
        // Released from EngineRef so the engine is never freed; Engine returns it on every later
        // call.
        engine = found.release();
    });
    if (engine == nullptr) {
        throw Error(CKR_DEVICE_ERROR, "the GOST engine of OpenSSL cannot be loaded");
    }
    return engine;
}

// One supported curve: its OpenSSL NID and the DER of its OID, compared byte for byte with
// CKA_GOSTR3410_PARAMS.
struct ParamSet {
    int nid;
    std::array<unsigned char, 9> der;
};
// CryptoPro A, B, C, XchA and XchB; TC26 256 A has a longer OID.
constexpr std::array<ParamSet, 5> kParamSets{{
    {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, {6, 7, 0x2A, 0x85, 3, 2, 2, 0x23, 1}},
    {NID_id_GostR3410_2001_CryptoPro_B_ParamSet, {6, 7, 0x2A, 0x85, 3, 2, 2, 0x23, 2}},
    {NID_id_GostR3410_2001_CryptoPro_C_ParamSet, {6, 7, 0x2A, 0x85, 3, 2, 2, 0x23, 3}},
    {NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, {6, 7, 0x2A, 0x85, 3, 2, 2, 0x24, 0}},
    {NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, {6, 7, 0x2A, 0x85, 3, 2, 2, 0x24, 1}},
}};
// Kept outside kParamSets because its DER does not fit the 9-byte array of a ParamSet.
constexpr std::array<unsigned char, 11> kTc26A{6, 9, 0x2A, 0x85, 3, 7, 1, 2, 1, 1, 1};

// Bytes of one coordinate and of the private scalar; a public value is two coordinates, 64 bytes.
constexpr std::size_t kCoordinate = 32;

// A key of the parameter set with no value yet.
PKey EmptyKey(int curve) {
    // Parameter generation only fixes the curve, named by its OpenSSL short name; the key gets its
    // private and public parts afterwards through its EC_KEY.
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, Engine()));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", OBJ_nid2sn(curve)) <= 0 ||
        EVP_PKEY_paramgen(ctx.get(), &raw) <= 0) {
        Fail("GOST key parameters");
    }
    return PKey(raw);
}

// The engine keeps its GOST keys as an EC_KEY; the pointer belongs to key and is valid only while
// key lives.
EC_KEY* EcKey(EVP_PKEY* key) {
    auto* ec = static_cast<EC_KEY*>(EVP_PKEY_get0(key));
    if (ec == nullptr) {
        Fail("GOST key");
    }
    return ec;
}

// Writes n as exactly 32 little-endian bytes, padded with zeros at the high end: the value 1 gives
// 0x01 and then 31 zero bytes. A number wider than 32 bytes makes the call fail.
Bytes LittleEndian(const BIGNUM* n) {
    Bytes out(kCoordinate);
    if (BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size())) < 0) {
        Fail("GOST key value");
    }
    return out;
}

}  // namespace

ENGINE* GostEngine() {
    return Engine();
}

// The size is compared first, so std::equal never reads past a shorter paramSet. The lookup needs
// no engine.
int CurveNid(const Bytes& paramSet) {
    for (const auto& p : kParamSets) {
        if (paramSet.size() == p.der.size() &&
            std::equal(p.der.begin(), p.der.end(), paramSet.begin())) {
            return p.nid;
        }
    }
    if (paramSet.size() == kTc26A.size() &&
        std::equal(kTc26A.begin(), kTc26A.end(), paramSet.begin())) {
        return NID_id_tc26_gost_3410_2012_256_paramSetA;
    }
    return NID_undef;
}

int RequireCurve(const Bytes& paramSet) {
    int nid = CurveNid(paramSet);
    if (nid == NID_undef) {
        throw Error(CKR_DOMAIN_PARAMS_INVALID, "unsupported GOST parameter set");
    }
    return nid;
}

// A valid value is exactly 32 bytes and lies in 1 .. order-1; anything else is
// CKR_KEY_TYPE_INCONSISTENT rather than an OpenSSL failure.
PKey PrivateKey(const Bytes& paramSet, const Bytes& privateKey) {
    PKey key = EmptyKey(RequireCurve(paramSet));
    EC_KEY* ec = EcKey(key.get());
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    BigNum d(BN_lebin2bn(privateKey.data(), static_cast<int>(privateKey.size()), nullptr));
    if (!d) {
        Fail("GOST private key");
    }
    if (privateKey.size() != kCoordinate || BN_is_zero(d.get()) ||
        BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) {
        throw Error(CKR_KEY_TYPE_INCONSISTENT, "the GOST private key value is not valid");
    }
    // The public point d·G is computed and stored with d, so the key can both sign and give its
    // public value.
    Owned<EC_POINT, EC_POINT_free> q(EC_POINT_new(group));
    if (!q || !EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, nullptr) ||
        !EC_KEY_set_private_key(ec, d.get()) || !EC_KEY_set_public_key(ec, q.get())) {
        Fail("GOST private key");
    }
    return key;
}

PKey PublicKey(const Bytes& paramSet, const Bytes& publicValue) {
    PKey key = EmptyKey(RequireCurve(paramSet));
    EC_KEY* ec = EcKey(key.get());
    if (publicValue.size() != 2 * kCoordinate) {
        throw Error(CKR_KEY_TYPE_INCONSISTENT, "a GOST public value has 64 bytes");
    }
    // The first 32 bytes are X and the next 32 are Y, each little-endian, the layout
    // GostPublicValue writes.
    BigNum x(BN_lebin2bn(publicValue.data(), kCoordinate, nullptr));
    BigNum y(BN_lebin2bn(publicValue.data() + kCoordinate, kCoordinate, nullptr));
    if (!x || !y) {
        Fail("GOST public key");
    }
    // Also rejects a point off the curve.
    if (!EC_KEY_set_public_key_affine_coordinates(ec, x.get(), y.get())) {
        ERR_clear_error();
        throw Error(CKR_KEY_TYPE_INCONSISTENT, "the GOST public value is not a curve point");
    }
    return key;
}

// Takes 2012-256 and 2001 keys alike. Any other key, or one without a public point, yields empty
// bytes instead of an error, so callers can simply compare the result.
Bytes GostPublicValue(const EVP_PKEY* key) {
    int id = EVP_PKEY_get_base_id(key);
    if (id != NID_id_GostR3410_2012_256 && id != NID_id_GostR3410_2001) {
        return {};
    }
    const auto* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(key));
    const EC_POINT* q = ec == nullptr ? nullptr : EC_KEY_get0_public_key(ec);
    if (q == nullptr) {
        return {};
    }
    BigNum x(BN_new());
    BigNum y(BN_new());
    if (!x || !y ||
        !EC_POINT_get_affine_coordinates(EC_KEY_get0_group(ec), q, x.get(), y.get(), nullptr)) {
        Fail("GOST public key");
    }
    Bytes out = LittleEndian(x.get());
    Bytes high = LittleEndian(y.get());
    // X first, then Y, giving 64 bytes.
    out.insert(out.end(), high.begin(), high.end());
    return out;
}

// Gost94 and Streebog256 map to their own NIDs and every other value maps to Streebog-512; the
// EVP_MD is taken from the engine itself.
const EVP_MD* DigestMd(DigestAlgorithm algorithm) {
    const int nid = algorithm == DigestAlgorithm::Gost94        ? NID_id_GostR3411_94
                    : algorithm == DigestAlgorithm::Streebog256 ? NID_id_GostR3411_2012_256
                                                                : NID_id_GostR3411_2012_512;
    const EVP_MD* md = ENGINE_get_digest(Engine(), nid);
    if (md == nullptr) {
        Fail(std::string("the digest ") + OBJ_nid2sn(nid));
    }
    return md;
}

const EVP_MD* Streebog256Md() {
    return DigestMd(DigestAlgorithm::Streebog256);
}

}  // namespace softtoken::crypto::detail

namespace softtoken::crypto {

// Needs no engine, so it answers even when the engine cannot be loaded.
bool IsSupportedParamSet(const Bytes& paramSet) {
    return detail::CurveNid(paramSet) != NID_undef;
}

// The private value is checked and its public point computed as in PrivateKey; the temporary key
// is freed on return.
Bytes PublicValueOf(const Bytes& paramSet, const Bytes& privateKey) {
    return detail::GostPublicValue(detail::PrivateKey(paramSet, privateKey).get());
}

KeyPair GenerateKeyPair(const Bytes& paramSet) {
    // Checked before the engine is touched, so an unknown set gives CKR_DOMAIN_PARAMS_INVALID even
    // with no engine.
    int curve = detail::RequireCurve(paramSet);
    detail::PKeyCtx ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, detail::GostEngine()));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", OBJ_nid2sn(curve)) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
        detail::Fail("GOST key generation");
    }
    detail::PKey key(raw);
    const auto* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(key.get()));
    const BIGNUM* d = ec == nullptr ? nullptr : EC_KEY_get0_private_key(ec);
    if (d == nullptr) {
        detail::Fail("GOST key generation");
    }
    // Both are in the token's layout: the scalar as 32 little-endian bytes, the point as 64 bytes
    // X || Y.
    return KeyPair{detail::LittleEndian(d), detail::GostPublicValue(key.get())};
}

}  // namespace softtoken::crypto
