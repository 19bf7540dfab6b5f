/*
 * Renders an offline cache error as display text or as a diagnostic form that names its kind, both
 * driven by the kind and the detail stored with it.
 */
#include "morvik/offlinecache/error.h"

namespace morvik::offlinecache {

// Each std::get relies on the factories pairing the kind with its own alternative; any other pair
// would throw std::bad_variant_access.
std::string OfflineCacheError::text() const {
    switch (kind_) {
        case Kind::DatabaseError: return "Database error";
        case Kind::ProtobufError: return std::get<wire::DecodeError>(detail_).to_string();
        case Kind::SqlError: return std::get<sqlite::Error>(detail_).message;
        case Kind::ChannelError: return "Channel error";
        case Kind::UnknownEntryType: return fmt::format("Unknown entry type: {}", std::get<std::uint32_t>(detail_));
    }
    // Reached only by a value outside the enumerators, which all return above.
    return "Database error";
}

std::string OfflineCacheError::debug_text() const {
    switch (kind_) {
        case Kind::DatabaseError: return "DatabaseError";
        case Kind::ProtobufError:
            return fmt::format("ProtobufError({})", std::get<wire::DecodeError>(detail_).to_string());
        case Kind::SqlError: return fmt::format("SqlError({})", std::get<sqlite::Error>(detail_).debug_text());
        case Kind::ChannelError: return "ChannelError";
        case Kind::UnknownEntryType: return fmt::format("UnknownEntryType({})", std::get<std::uint32_t>(detail_));
    }
    return "DatabaseError";
}

}  // namespace morvik::offlinecache
