#include "morvik/offlinecache/entry.h"

#include <utility>

#include "com/kls/trqng/domain/responses.wire.h"
#include "wire/codec.h"
#include "wire/described_text.h"

namespace morvik::offlinecache {
namespace {

template <class Wire, class Make>
commons::Result<CacheObject, OfflineCacheError> decode_as(std::span<const std::uint8_t> bytes, Make make) {
    auto wire = wire::decode<Wire>(bytes);
    if (!wire) return commons::Err{OfflineCacheError::protobuf(std::move(wire).error())};
    return CacheObject(make(*wire));
}

}  // namespace

CacheObject::CacheObject(const CacheObject&) = default;
CacheObject::CacheObject(CacheObject&&) noexcept = default;
CacheObject& CacheObject::operator=(const CacheObject&) = default;
CacheObject& CacheObject::operator=(CacheObject&&) noexcept = default;
CacheObject::~CacheObject() = default;

bool operator==(const CacheObject& a, const CacheObject& b) {
    using Base = CacheObject::variant;
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
}

std::vector<std::uint8_t> encode(const CacheObject& object) {
    return std::visit(
        [](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, TriggerResponse>) {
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
    }
    return commons::Err{OfflineCacheError::unknown_entry_type(entry_type)};
}

std::string debug_text(const CacheIndex& index) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    wire::debug::DescribedPrinter<>::write(f, index);
    return out;
}

}  // namespace morvik::offlinecache
