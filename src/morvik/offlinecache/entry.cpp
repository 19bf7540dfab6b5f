/*
 * Turns cached records into the bytes of a row and back again. Encoding goes by the type the
 * object holds: a sign-in verifier becomes a text of four parts split by '$', any other record its
 * wire message. The bytes do not say which type they are, so decoding has to be given the entry
 * type number filed with them, and the two directions must agree on the message for each type.
 * Bytes that do not parse and numbers without a case come back as errors.
 */
#include "morvik/offlinecache/entry.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "com/kls/trqng/domain/responses.wire.h"
#include "commons/hex.h"
#include "wire/codec.h"
#include "wire/described_text.h"

namespace morvik::offlinecache {
namespace {

// Wire is named by the caller and Make deduced from the lambda. The conversion runs only on a
// message that decoded; a decoding error is passed on inside the cache's own error type.
template <class Wire, class Make>
commons::Result<CacheObject, OfflineCacheError> decode_as(std::span<const std::uint8_t> bytes, Make make) {
    auto wire = wire::decode<Wire>(bytes);
    if (!wire) return commons::Err{OfflineCacheError::protobuf(std::move(wire).error())};
    return CacheObject(make(*wire));
}

constexpr std::string_view kVerifierScheme = "pbkdf2-sha256";

// Exactly two digits a byte, at least one byte.
bool parse_hex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    // Two digits make one byte, so "a0a1" needs room for 2; the buffer gets its size before the
    // decoder is given it to fill.
    out.resize(text.size() / 2);
    return commons::hex::decode(text, out);
}

// Example: 1000 rounds, salt 10 11 and hash 00 11 give "pbkdf2-sha256$1000$1011$0011". No part can
// contain a '$' itself, which is what lets decode_verifier split on it.
std::vector<std::uint8_t> encode_verifier(const SignInVerifier& v) {
    std::string text(kVerifierScheme);
    text += '$';
    text += std::to_string(v.iterations);
    text += '$';
    text += commons::hex::encode(v.salt);
    text += '$';
    text += commons::hex::encode(v.hash);
    return {text.begin(), text.end()};
}

commons::Result<CacheObject, OfflineCacheError> decode_verifier(std::span<const std::uint8_t> bytes) {
    // A view of the row's bytes, not a copy. The parts cut from it below point into the same
    // bytes, while the verifier gets its own salt and hash.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto bad = [] {
        return commons::Err{OfflineCacheError::protobuf(wire::DecodeError("not a sign-in verifier"))};
    };
    std::string_view parts[4];
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const auto dollar = rest.find('$');
        // The first three parts must be followed by a '$' and the fourth must not.
        // "pbkdf2-sha256$1000$a0a1" fails at i = 2, where no '$' is left; a fifth part fails at i
        // = 3, where one is still found.
        if ((i < 3) == (dollar == std::string_view::npos)) return bad();
        parts[i] = rest.substr(0, dollar);
        rest = i < 3 ? rest.substr(dollar + 1) : std::string_view();
    }
    SignInVerifier v;
    // from_chars stops at the first character that is no digit without calling it an error:
    // "1000x" reads as 1000. Hence the check that it reached the end of the part; a number too
    // large for the field shows in ec.
    const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), v.iterations);
    if (parts[0] != kVerifierScheme || ec != std::errc() || end != parts[1].data() + parts[1].size() ||
        v.iterations == 0 || !parse_hex(parts[2], v.salt) || !parse_hex(parts[3], v.hash))
        return bad();
    return CacheObject(std::move(v));
}

}  // namespace

CacheObject::CacheObject(const CacheObject&) = default;
// Being noexcept lets a std::vector of these objects move its elements when it grows instead of
// copying them.
CacheObject::CacheObject(CacheObject&&) noexcept = default;
CacheObject& CacheObject::operator=(const CacheObject&) = default;
CacheObject& CacheObject::operator=(CacheObject&&) noexcept = default;
CacheObject::~CacheObject() = default;

bool operator==(const CacheObject& a, const CacheObject& b) {
    using Base = CacheObject::variant;
    // Compares as the variant base. Comparing a and b as they are would choose this same operator
    // again and never end.
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
}

std::vector<std::uint8_t> encode(const CacheObject& object) {
    return std::visit(
        [](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            // The branches are chosen at compile time, so to_wire() is required only of the types
            // that reach the last one.
            if constexpr (std::is_same_v<T, SignInVerifier>) {
                return encode_verifier(record);
            } else if constexpr (std::is_same_v<T, TriggerResponse>) {
                // The record's triggers are placed in the response message, the same one decode
                // reads for this entry type.
                domain::pb::RTriggerResponse wire;
                wire.triggers = domain::triggers_to_wire(record.triggers);
                return wire::encode_to_vector(wire);
            } else {
                return wire::encode_to_vector(record.to_wire());
            }
        },
        static_cast<const CacheObject::variant&>(object));
}

commons::Result<CacheObject, OfflineCacheError> decode(std::uint32_t entry_type, std::span<const std::uint8_t> bytes) {
    namespace pb = domain::pb;
    // The number comes from a row and may match no enumerator. It then falls out of the switch to
    // the error below, which names it: 9 gives "Unknown entry type: 9".
    switch (static_cast<EntryType>(entry_type)) {
        case EntryType::Account:
            return decode_as<pb::RAccount>(bytes, [](const auto& w) { return domain::Account::from_wire(w); });
        case EntryType::User:
            return decode_as<pb::RUser>(bytes, [](const auto& w) { return domain::User::from_wire(w); });
        case EntryType::InputPort:
            return decode_as<pb::RInputPort>(bytes, [](const auto& w) { return domain::InputPort::from_wire(w); });
        case EntryType::OutputPort:
            return decode_as<pb::ROutputPort>(bytes, [](const auto& w) { return domain::OutputPort::from_wire(w); });
        case EntryType::Document:
            return decode_as<pb::RDocument>(bytes, [](const auto& w) { return domain::Document::from_wire(w); });
        case EntryType::EncryptionKey:
            return decode_as<pb::REncryptionKey>(bytes,
                                                 [](const auto& w) { return domain::EncryptionKey::from_wire(w); });
        case EntryType::TriggerResponse:
            return decode_as<pb::RTriggerResponse>(
                bytes, [](const auto& w) { return TriggerResponse{domain::triggers_from_wire(w)}; });
        case EntryType::AuditLogEvent:
            return decode_as<pb::RAuditLogEventType>(bytes,
                                                     [](const auto& w) { return domain::AuditLogEvent::from_wire(w); });
        case EntryType::SignInVerifier: return decode_verifier(bytes);
    }
    return commons::Err{OfflineCacheError::unknown_entry_type(entry_type)};
}

// Prints the index through its described fields, which can mask a value: for a sign-in verifier
// the text is "CacheIndex { entry_type: 8, lookup_id: **** }".
std::string debug_text(const CacheIndex& index) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    wire::debug::DescribedPrinter<>::write(f, index);
    return out;
}

}  // namespace morvik::offlinecache
