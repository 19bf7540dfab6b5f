// What the offline cache stores: eight kinds of objects, each kept as the Protocol Buffers encoding of its
// wire message, one row per (entry type, lookup id).
//
//     entry type  CacheObject kind    stored as           purged after 3 days
//     0           Account             RAccount            yes
//     1           User                RUser               yes
//     2           InputPort           RInputPort          yes
//     3           OutputPort          ROutputPort         yes
//     4           Document            RDocument           no: the document queue
//     5           EncryptionKey       REncryptionKey      yes (filed in memory only)
//     6           TriggerResponse     RTriggerResponse    yes
//     7           AuditLogEvent       RAuditLogEventType  no: the event queue
//     8           SignInVerifier      its own text form   yes (filed beside the user, same lookup id)
//
//     auto bytes = encode(CacheObject(account));                     // the wire message's bytes, nothing else
//     VORTA_TRY_ASSIGN(CacheObject object, decode(row_type, bytes));  // UnknownEntryType, ProtobufError
//
// Lookup ids are texts chosen by the writer: decimal for numeric identifiers, lower-case hyphenated
// UUIDs, "node-42" for the account behind a container node, "5/alice" for a user, "5/17" for a key, and a
// fresh random UUID per queued event.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/result.h"
#include "domain/model/accounts.h"
#include "domain/model/audit.h"
#include "domain/model/document.h"
#include "domain/model/ports.h"
#include "domain/model/triggers.h"
#include "morvik/offlinecache/error.h"

namespace morvik::offlinecache {

enum class EntryType : std::uint32_t {
    Account = 0,
    User = 1,
    InputPort = 2,
    OutputPort = 3,
    Document = 4,
    EncryptionKey = 5,
    TriggerResponse = 6,
    AuditLogEvent = 7,
    SignInVerifier = 8,
};

inline constexpr std::uint32_t type_number(EntryType type) noexcept {
    return static_cast<std::uint32_t>(type);
}

// The key of one entry; with an empty lookup id, the kind of a get-all.
struct CacheIndex {
    std::uint32_t entry_type = 0;
    std::string lookup_id;

    CacheIndex() = default;
    CacheIndex(EntryType type, std::string id) : entry_type(type_number(type)), lookup_id(std::move(id)) {}
    CacheIndex(std::uint32_t type, std::string id) : entry_type(type), lookup_id(std::move(id)) {}

    friend bool operator==(const CacheIndex&, const CacheIndex&) = default;
};
BOOST_DESCRIBE_STRUCT(CacheIndex, (), (entry_type, lookup_id))

// An account's trigger list as the server answered it, in its order.
struct TriggerResponse {
    std::vector<domain::Trigger> triggers;

    friend bool operator==(const TriggerResponse&, const TriggerResponse&) = default;
};

// The salted verifier of a password or PIN that signed in online, filed under the user's own lookup id so
// that an offline sign-in can be checked without the secret ever being stored. Stored as the text
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; a new entry type, so cache files written before it
// read unchanged. Made and checked by morvik/offlinecache/verifier.h.
struct SignInVerifier {
    std::uint32_t iterations = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;

    friend bool operator==(const SignInVerifier&, const SignInVerifier&) = default;
};

// One cached object; the member's index is its entry type. Special members are defined in entry.cpp, so
// that the union's code is generated once.
struct CacheObject
    : std::variant<domain::Account, domain::User, domain::InputPort, domain::OutputPort, domain::Document,
                   domain::EncryptionKey, TriggerResponse, domain::AuditLogEvent, SignInVerifier> {
    using variant::variant;

    CacheObject(const CacheObject&);
    CacheObject(CacheObject&&) noexcept;
    CacheObject& operator=(const CacheObject&);
    CacheObject& operator=(CacheObject&&) noexcept;
    ~CacheObject();

    std::uint32_t entry_type() const noexcept { return static_cast<std::uint32_t>(index()); }

    friend bool operator==(const CacheObject& a, const CacheObject& b);
};

// The Protocol Buffers encoding of the object's wire message, in a buffer of exactly its length.
std::vector<std::uint8_t> encode(const CacheObject& object);

// The object a stored row holds: UnknownEntryType for a type above 8, ProtobufError for bytes that are not
// the wire message of the type.
commons::Result<CacheObject, OfflineCacheError> decode(std::uint32_t entry_type, std::span<const std::uint8_t> bytes);

// "CacheIndex { entry_type: 3, lookup_id: \"7\" }". The lookup id of a user and of a verifier is masked: it is
// the identifying text of a sign-in, an ID token among them.
std::string debug_text(const CacheIndex& index);

}  // namespace morvik::offlinecache

template <>
struct commons::fields::FieldRules<morvik::offlinecache::CacheIndex> : commons::fields::Defaults {
    static constexpr Shown shown(const morvik::offlinecache::CacheIndex& index, std::string_view field) {
        using morvik::offlinecache::EntryType;
        return field == "lookup_id" && (index.entry_type == type_number(EntryType::User) ||
                                        index.entry_type == type_number(EntryType::SignInVerifier))
                   ? Shown::Masked
                   : Shown::Plain;
    }
};

template <>
struct fmt::formatter<morvik::offlinecache::CacheIndex> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const morvik::offlinecache::CacheIndex& index, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(morvik::offlinecache::debug_text(index), ctx);
    }
};
