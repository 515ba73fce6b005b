// Objects: who may see them, their sealed values and MACs, and the PKCS#11 object functions.
//
// Token objects get handles from the store, unique within the partition and increasing in
// creation order, so they stay the same across processes. Session objects get handles from
// kSessionObjectBase on and are listed after the token objects. A token object is written only
// by a process that holds the token key (someone is logged in), since its MAC needs it.
#include <algorithm>
#include <cstdio>

#include "error.h"
#include "gost_crypto.h"
#include "module.h"

namespace softtoken {

namespace {

// Writes an 8-byte big-endian length before the bytes, so bytes cannot move between neighbouring
// fields without changing the MAC input. For example, a 3-byte field becomes seven zero bytes,
// then 03, then its 3 bytes.
void AppendField(Bytes& out, const Bytes& field) {
    const std::uint64_t size = field.size();
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(size >> shift));
    }
    out.insert(out.end(), field.begin(), field.end());
}

// Writes a fixed 8 bytes, most significant first. For example, 0x102 becomes 00 00 00 00 00 00 01
// 02.
void AppendNumber(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// The order iterations, salt, verifier, wrappedKey is part of the MAC input. Changing it would
// make every stored token record fail its check.
void AppendPin(Bytes& out, const PinRecord& pin) {
    AppendNumber(out, pin.iterations);
    AppendField(out, pin.salt);
    AppendField(out, pin.verifier);
    AppendField(out, pin.wrappedKey);
}

// Writes the count, then type and value pairs in the container's iteration order. The MAC only
// matches if that order is the same when it is written and when it is checked.
void AppendAttributes(Bytes& out, const Attributes& attributes) {
    AppendNumber(out, attributes.size());
    for (const auto& [type, value] : attributes) {
        AppendNumber(out, type);
        AppendField(out, value);
    }
}

// Returns empty bytes for an attribute the object lacks, so "absent" and "empty" look the same to
// callers.
Bytes Attribute(const ObjectRecord& object, CK_ATTRIBUTE_TYPE type) {
    auto it = object.attributes.find(type);
    return it == object.attributes.end() ? Bytes{} : it->second;
}

// UlongOf yields an optional, and a missing class or key type compares unequal, so such an object
// is not treated as a GOST private key.
bool IsGostPrivateKey(const Attributes& attributes) {
    return UlongOf(attributes, CKA_CLASS) == CKO_PRIVATE_KEY &&
           UlongOf(attributes, CKA_KEY_TYPE) == CKK_GOSTR3410;
}

}  // namespace

// Returns a copy, so the key stays usable inside a Modify callback even if the login changes
// meanwhile.
Bytes Module::LoggedInTokenKey(const Session& session) const {
    const Bytes* key = TokenKey(session.slot);
    if (key == nullptr) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    return *key;
}

// Covers the label, the token id and both PIN records. The MAC key is a subkey with its own label,
// so a token-record MAC can never pass as an object MAC.
Bytes Module::TokenMac(const Bytes& tokenKey, const TokenRecord& token) const {
    Bytes input;
    AppendField(input, Bytes(token.label.begin(), token.label.end()));
    AppendField(input, token.id);
    AppendPin(input, token.so);
    AppendPin(input, token.user);
    return crypto::Mac(crypto::SubKey(tokenKey, "softtoken token record"), input);
}

// Binds the object to its token id and handle, so an object copied into another token, or
// renumbered, fails its check. Sealed attributes are covered in their sealed form.
Bytes Module::ObjectMac(const Bytes& tokenKey, const Bytes& tokenId,
                        const ObjectRecord& object) const {
    Bytes input;
    AppendField(input, tokenId);
    AppendNumber(input, object.handle);
    AppendAttributes(input, object.attributes);
    AppendAttributes(input, object.sealed);
    return crypto::Mac(crypto::SubKey(tokenKey, "softtoken object"), input);
}

Module::Integrity Module::IntegrityOf(const Session& session, const ObjectRecord& object) {
    const Bytes* key = TokenKey(session.slot);
    // Without a login there is no key to check with. Session objects (handles from
    // kSessionObjectBase up) carry no MAC, because they never leave memory.
    if (key == nullptr || object.handle >= kSessionObjectBase) {
        return Integrity::Unchecked;
    }
    if (crypto::SameBytes(object.mac, ObjectMac(*key, session.tokenId, object))) {
        return Integrity::Sound;
    }
    // Each changed handle is reported on stderr once per Initialize, since reportedChanged_ is
    // emptied in Finalize.
    if (reportedChanged_.insert(object.handle).second) {
        std::fprintf(stderr,
                     "softtoken: token object %lu was changed outside the module and is refused\n",
                     static_cast<unsigned long>(object.handle));
    }
    return Integrity::Changed;
}

// Only private keys are touched. A clear CKA_VALUE is sealed under the token key. A sealed value
// that does not open yields empty bytes, and an Error from deriving the public value leaves the
// object without one.
void Module::BringUpToDate(ObjectRecord& object, const Bytes& tokenKey) const {
    if (UlongOf(object.attributes, CKA_CLASS) != CKO_PRIVATE_KEY) {
        return;
    }
    Bytes value;
    if (auto clear = object.attributes.find(CKA_VALUE); clear != object.attributes.end()) {
        value = clear->second;
        object.attributes.erase(clear);
        object.sealed[CKA_VALUE] = crypto::Seal(tokenKey, value);
    } else if (auto sealed = object.sealed.find(CKA_VALUE); sealed != object.sealed.end()) {
        value = crypto::Open(tokenKey, sealed->second).value_or(Bytes{});
    }
    if (IsGostPrivateKey(object.attributes) && !object.attributes.count(kPublicValueAttribute)) {
        try {
            object.attributes[kPublicValueAttribute] =
                crypto::PublicValueOf(Attribute(object, CKA_GOSTR3410_PARAMS), value);
        } catch (const Error&) {
            // A key the token cannot use keeps what it has.
        }
    }
}

ObjectRecord Module::Seal(const Session& session, Attributes attributes) {
    ObjectRecord record;
    // Only CKA_VALUE, and only when IsSealed says so, is moved out of the clear. This needs a user
    // login specifically: an SO login holds a token key but is refused.
    if (IsSealed(attributes, CKA_VALUE)) {
        const Bytes* key = TokenKey(session.slot);
        if (key == nullptr || !sessions_.UserLoggedIn(session.slot)) {
            throw Error(CKR_USER_NOT_LOGGED_IN);
        }
        record.sealed[CKA_VALUE] = crypto::Seal(*key, attributes[CKA_VALUE]);
        attributes.erase(CKA_VALUE);
    }
    record.attributes = std::move(attributes);
    return record;
}

std::vector<CK_OBJECT_HANDLE> Module::Keep(const Session& session,
                                           std::vector<ObjectRecord> records) {
    std::vector<CK_OBJECT_HANDLE> handles(records.size());
    bool anyToken = false;
    // Every record is checked before anything is written, so one refused record leaves both the
    // store and the session objects untouched.
    for (const ObjectRecord& record : records) {
        bool token = BoolOf(record.attributes, CKA_TOKEN);
        if (token && !session.readWrite) {
            throw Error(CKR_SESSION_READ_ONLY);
        }
        if (BoolOf(record.attributes, CKA_PRIVATE) && !sessions_.UserLoggedIn(session.slot)) {
            throw Error(CKR_USER_NOT_LOGGED_IN);
        }
        anyToken = anyToken || token;
    }
    if (anyToken) {
        // Reaching here means a token record is being written. Its MAC needs the token key, so
        // with nobody logged in this throws CKR_USER_NOT_LOGGED_IN.
        const Bytes tokenKey = LoggedInTokenKey(session);
        store_->Modify([&](StoreData& data) {
            TokenRecord& token = InitializedToken(data, session.slot);
            // The token was re-initialised after this session opened, so the session is treated as
            // invalid rather than writing into the new token.
            if (token.id != session.tokenId) {
                throw Error(CKR_SESSION_HANDLE_INVALID);
            }
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (BoolOf(records[i].attributes, CKA_TOKEN)) {
                    // The handle is assigned before the MAC is computed, because the handle is
                    // part of the MAC input. Handles keep the order of the input records: for
                    // example, {token, session} gives {nextHandle, kSessionObjectBase + k}.
                    records[i].handle = handles[i] = data.nextHandle++;
                    records[i].mac = ObjectMac(tokenKey, token.id, records[i]);
                    token.objects.push_back(records[i]);
                }
            }
        });
    }
    // Session objects are added only after the store write has succeeded. If Modify throws, no
    // session object is left behind.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!BoolOf(records[i].attributes, CKA_TOKEN)) {
            records[i].handle = handles[i] = nextSessionObject_++;
            sessionObjects_.push_back(SessionObject{session.slot, session.handle, records[i]});
        }
    }
    return handles;
}

// Private objects need a user login. Token objects whose MAC fails are dropped, while session
// objects are never checked. Token objects come before session objects, so searches list them in
// that order.
std::vector<ObjectRecord> Module::VisibleObjects(const Session& session) {
    const bool user = sessions_.UserLoggedIn(session.slot);
    std::vector<ObjectRecord> visible;
    for (const ObjectRecord& object : TokenOf(session.slot).objects) {
        if ((user || !BoolOf(object.attributes, CKA_PRIVATE)) &&
            IntegrityOf(session, object) != Integrity::Changed) {
            visible.push_back(object);
        }
    }
    for (const SessionObject& object : sessionObjects_) {
        if (object.slot == session.slot &&
            (user || !BoolOf(object.record.attributes, CKA_PRIVATE))) {
            visible.push_back(object.record);
        }
    }
    return visible;
}

ObjectRecord Module::FindObject(const Session& session, CK_OBJECT_HANDLE handle) {
    const bool user = sessions_.UserLoggedIn(session.slot);
    auto visible = [&](const ObjectRecord& o) {
        // A private object hidden from the caller gets the same CKR_OBJECT_HANDLE_INVALID as one
        // that does not exist.
        return o.handle == handle && (user || !BoolOf(o.attributes, CKA_PRIVATE));
    };
    if (handle >= kSessionObjectBase) {
        for (const SessionObject& object : sessionObjects_) {
            if (object.slot == session.slot && visible(object.record)) {
                return object.record;
            }
        }
    } else {
        for (const ObjectRecord& object : TokenOf(session.slot).objects) {
            if (visible(object)) {
                // A changed object gives CKR_DEVICE_ERROR rather than an invalid handle.
                // DestroyObject relies on this difference.
                if (IntegrityOf(session, object) == Integrity::Changed) {
                    throw Error(CKR_DEVICE_ERROR);
                }
                return object;
            }
        }
    }
    throw Error(CKR_OBJECT_HANDLE_INVALID);
}

Bytes Module::SealedValue(const Session& session, const ObjectRecord& object) {
    auto it = object.sealed.find(CKA_VALUE);
    // A value that was never sealed is read from the clear attributes. If absent there too, the
    // result is empty.
    if (it == object.sealed.end()) {
        return Attribute(object, CKA_VALUE);
    }
    const Bytes* key = TokenKey(session.slot);
    if (key == nullptr || !sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    std::optional<Bytes> value = crypto::Open(*key, it->second);
    if (!value) {
        throw Error(CKR_DEVICE_ERROR, "a sealed value does not open with the token key");
    }
    return *value;
}

std::optional<Bytes> Module::ReadAttribute(const Session& session, const ObjectRecord& object,
                                           CK_ATTRIBUTE_TYPE type) {
    // Sensitivity is checked first. A sealed attribute is also refused without a user login,
    // reported as CKR_ATTRIBUTE_SENSITIVE rather than as a missing login.
    if (IsSensitive(object.attributes, type)) {
        throw Error(CKR_ATTRIBUTE_SENSITIVE);
    }
    if (object.sealed.count(type)) {
        if (!sessions_.UserLoggedIn(session.slot)) {
            throw Error(CKR_ATTRIBUTE_SENSITIVE);
        }
        return SealedValue(session, object);
    }
    auto it = object.attributes.find(type);
    if (it == object.attributes.end()) {
        return std::nullopt;
    }
    return it->second;
}

void Module::CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                          CK_OBJECT_HANDLE_PTR object) {
    Session& session = SessionOf(handle);
    if (object == nullptr) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    Attributes requested = ReadTemplate(attributes, count);
    // The class is required. A missing key type falls back to CKK_GOSTR3410 when picking the
    // defaults, which the template then overrides.
    std::optional<CK_ULONG> objectClass = UlongOf(requested, CKA_CLASS);
    if (!objectClass) {
        throw Error(CKR_TEMPLATE_INCOMPLETE);
    }
    CK_KEY_TYPE keyType = UlongOf(requested, CKA_KEY_TYPE).value_or(CKK_GOSTR3410);
    Attributes result = DefaultsFor(*objectClass, keyType, Origin::Created);
    ApplyTemplate(result, requested);
    if (*objectClass == CKO_CERTIFICATE) {
        if (UlongOf(result, CKA_CERTIFICATE_TYPE) != CKC_X_509) {
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        if (!requested.count(CKA_VALUE)) {
            throw Error(CKR_TEMPLATE_INCOMPLETE);
        }
        // A value that does not decode is still kept, without the derived attributes.
        if (auto fields = crypto::DecodeCertificate(result[CKA_VALUE])) {
            for (auto [type, derived] :
                 {std::pair{CKA_SUBJECT, &fields->subject}, std::pair{CKA_ISSUER, &fields->issuer},
                  std::pair{CKA_SERIAL_NUMBER, &fields->serialNumber}}) {
                // Derived fields fill only the attributes the template did not give, so a caller's
                // own subject, issuer or serial number wins.
                if (!requested.count(type)) {
                    result[type] = *derived;
                }
            }
        }
    } else if (*objectClass == CKO_PRIVATE_KEY) {
        // A private key must be a 32-byte value under a supported parameter set. Its public value
        // is derived and stored now, so that later matching need not open the sealed value.
        if (result[CKA_VALUE].size() != 32 ||
            !crypto::IsSupportedParamSet(result[CKA_GOSTR3410_PARAMS])) {
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        try {
            result[kPublicValueAttribute] =
                crypto::PublicValueOf(result[CKA_GOSTR3410_PARAMS], result[CKA_VALUE]);
        } catch (const Error&) {
            throw Error(CKR_ATTRIBUTE_VALUE_INVALID);
        }
    }
    *object = Keep(session, {Seal(session, std::move(result))}).front();
}

void Module::DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    Session& session = SessionOf(handle);
    // An object changed behind the module's back may still be removed.
    try {
        FindObject(session, object);
    } catch (const Error& e) {
        if (e.rv() != CKR_DEVICE_ERROR) {
            throw;
        }
    }
    // Session objects are removed from memory with no read-write check.
    if (object >= kSessionObjectBase) {
        std::erase_if(sessionObjects_,
                      [&](const SessionObject& o) { return o.record.handle == object; });
        return;
    }
    if (!session.readWrite) {
        throw Error(CKR_SESSION_READ_ONLY);
    }
    // Deleting needs no token key, since no MAC is written. Finding nothing to erase, for example
    // when another process already deleted the object, gives CKR_OBJECT_HANDLE_INVALID.
    store_->Modify([&](StoreData& data) {
        auto& objects = InitializedToken(data, session.slot).objects;
        if (std::erase_if(objects, [&](const ObjectRecord& o) { return o.handle == object; }) ==
            0) {
            throw Error(CKR_OBJECT_HANDLE_INVALID);
        }
    });
}

CK_RV Module::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Session& session = SessionOf(handle);
    if (attributes == nullptr && count > 0) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    ObjectRecord record = FindObject(session, object);
    // Every attribute is answered; the first failure is the one reported.
    CK_RV rv = CKR_OK;
    // A missing attribute gets CK_UNAVAILABLE_INFORMATION. A null pValue gets the length, a large
    // enough buffer gets the copy, and a short one gets the needed length. For example, a
    // sensitive attribute followed by a short buffer reports CKR_ATTRIBUTE_SENSITIVE.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        std::optional<Bytes> value;
        try {
            value = ReadAttribute(session, record, a.type);
        } catch (const Error& e) {
            if (e.rv() != CKR_ATTRIBUTE_SENSITIVE) {
                // Any error other than sensitivity ends the whole call, so attributes after it are
                // left as they were.
                throw;
            }
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = rv == CKR_OK ? CKR_ATTRIBUTE_SENSITIVE : rv;
            continue;
        }
        if (!value) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = rv == CKR_OK ? CKR_ATTRIBUTE_TYPE_INVALID : rv;
        } else if (a.pValue == nullptr) {
            a.ulValueLen = value->size();
        } else if (a.ulValueLen >= value->size()) {
            std::copy(value->begin(), value->end(), static_cast<unsigned char*>(a.pValue));
            a.ulValueLen = value->size();
        } else {
            a.ulValueLen = value->size();
            rv = rv == CKR_OK ? CKR_BUFFER_TOO_SMALL : rv;
        }
    }
    return rv;
}

void Module::ChangeTokenObject(const Session& session, CK_OBJECT_HANDLE handle,
                               const std::function<void(ObjectRecord&)>& change) {
    if (!session.readWrite) {
        throw Error(CKR_SESSION_READ_ONLY);
    }
    // Read-only sessions are refused before the key is needed, and changing a token object needs a
    // login, since its MAC must be rewritten.
    const Bytes tokenKey = LoggedInTokenKey(session);
    store_->Modify([&](StoreData& data) {
        TokenRecord& token = InitializedToken(data, session.slot);
        for (ObjectRecord& o : token.objects) {
            if (o.handle == handle) {
                // Only an object as the module left it is changed, and it is sealed anew.
                if (!crypto::SameBytes(o.mac, ObjectMac(tokenKey, token.id, o))) {
                    throw Error(CKR_DEVICE_ERROR);
                }
                change(o);
                o.mac = ObjectMac(tokenKey, token.id, o);
                return;
            }
        }
        throw Error(CKR_OBJECT_HANDLE_INVALID);
    });
}

void Module::SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Session& session = SessionOf(handle);
    Attributes requested = ReadTemplate(attributes, count);
    ObjectRecord record = FindObject(session, object);
    // CKA_MODIFIABLE counts as true when the object lacks it.
    if (!BoolOf(record.attributes, CKA_MODIFIABLE, true)) {
        throw Error(CKR_ACTION_PROHIBITED);
    }
    // Only CKA_LABEL and CKA_ID that the object already has may be set. Every attribute is checked
    // before any is applied, so a refused template changes nothing.
    for (const auto& [type, value] : requested) {
        if (!record.attributes.count(type)) {
            throw Error(CKR_ATTRIBUTE_TYPE_INVALID);
        }
        if (type != CKA_LABEL && type != CKA_ID) {
            throw Error(CKR_ATTRIBUTE_READ_ONLY);
        }
    }
    auto apply = [&](ObjectRecord& target) {
        for (const auto& [type, value] : requested) {
            target.attributes[type] = value;
        }
    };
    // Session objects are changed in memory, with no read-write check and no MAC.
    if (object >= kSessionObjectBase) {
        for (SessionObject& o : sessionObjects_) {
            if (o.record.handle == object) {
                apply(o.record);
            }
        }
        return;
    }
    ChangeTokenObject(session, object, apply);
}

void Module::FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes,
                             CK_ULONG count) {
    Session& session = SessionOf(handle);
    if (session.operation != Operation::None) {
        throw Error(CKR_OPERATION_ACTIVE);
    }
    Attributes requested = ReadTemplate(attributes, count);
    std::vector<CK_OBJECT_HANDLE> found;
    // The result is fixed here, and objects created or changed later are not seen by FindObjects.
    // Each template attribute must be present and byte-equal. A sensitive one never matches, and
    // an empty template matches every visible object.
    for (const ObjectRecord& object : VisibleObjects(session)) {
        bool matches = true;
        for (const auto& [type, wanted] : requested) {
            try {
                std::optional<Bytes> value = ReadAttribute(session, object, type);
                matches = value && *value == wanted;
            } catch (const Error& e) {
                if (e.rv() != CKR_ATTRIBUTE_SENSITIVE) {
                    throw;
                }
                matches = false;
            }
            if (!matches) {
                break;
            }
        }
        if (matches) {
            found.push_back(object.handle);
        }
    }
    session.operation = Operation::Find;
    session.found = std::move(found);
    session.foundNext = 0;
}

void Module::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maximum,
                         CK_ULONG_PTR count) {
    Session& session = SessionIn(handle, Operation::Find);
    if (count == nullptr || (objects == nullptr && maximum > 0)) {
        throw Error(CKR_ARGUMENTS_BAD);
    }
    // Hands out the next batch of results. For example, with 5 found, foundNext 3 and maximum 10,
    // n is 2; calls after that return 0. When n is 0, a null objects pointer is never written.
    std::size_t n = std::min<std::size_t>(maximum, session.found.size() - session.foundNext);
    std::copy_n(session.found.begin() + static_cast<std::ptrdiff_t>(session.foundNext), n, objects);
    session.foundNext += n;
    *count = n;
}

void Module::FindObjectsFinal(CK_SESSION_HANDLE handle) {
    SessionIn(handle, Operation::Find).EndOperation();
}

std::optional<ObjectRecord> Module::MatchingPrivateKey(const Session& session, const Bytes& id,
                                                       const Bytes& publicValue) {
    if (!sessions_.UserLoggedIn(session.slot)) {
        throw Error(CKR_USER_NOT_LOGGED_IN);
    }
    // Compared first, checked after: only the key that matches is worth its MAC.
    const auto matches = [&](const ObjectRecord& object) {
        // Public values are compared before any MAC check. A key with a stored public value is
        // judged on it; otherwise the value is derived from the unsealed private value.
        if (!IsGostPrivateKey(object.attributes) || Attribute(object, CKA_ID) != id) {
            return false;
        }
        auto known = object.attributes.find(kPublicValueAttribute);
        if (known != object.attributes.end()) {
            return known->second == publicValue;
        }
        try {
            return crypto::PublicValueOf(Attribute(object, CKA_GOSTR3410_PARAMS),
                                         SealedValue(session, object)) == publicValue;
        } catch (const Error& e) {
            if (e.rv() == CKR_USER_NOT_LOGGED_IN) {
                throw;
            }
            return false;  // a key the token cannot use belongs to no public key
        }
    };
    // The first match wins, token keys before session keys. A token key whose MAC fails is
    // skipped, and the search goes on past it.
    for (const ObjectRecord& object : TokenOf(session.slot).objects) {
        if (matches(object) && IntegrityOf(session, object) != Integrity::Changed) {
            return object;
        }
    }
    for (const SessionObject& object : sessionObjects_) {
        if (object.slot == session.slot && matches(object.record)) {
            return object.record;
        }
    }
    return std::nullopt;
}

ObjectRecord Module::KeyObject(const Session& session, CK_OBJECT_HANDLE key) {
    try {
        return FindObject(session, key);
    } catch (const Error& e) {
        // Only an unknown handle is renamed, to CKR_KEY_HANDLE_INVALID. Every other error, such as
        // CKR_DEVICE_ERROR for a changed object, passes through unchanged.
        throw Error(e.rv() == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : e.rv());
    }
}

}  // namespace softtoken
