/*
 * Converts the remoting envelope and its contents between domain records and wire records, and
 * also decodes and encodes an envelope without building its complete wire record. Decoding merges
 * a delivery or a parse error straight into the Envelope; other contents go through the wire union
 * and are converted after the last field. Encoding prepares the content, measures it from the
 * inside out and then writes back to front, using the lengths measured before. Tags, field order
 * and presence rules thus stand in several places that must change together: the decoder, the
 * measuring, the writing and the record conversions.
 */
#include "domain/model/remoting.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"
#include "wire/codec.h"
#include "wire/reader.h"
#include "wire/writer.h"

namespace domain {
namespace {

// The delivery's fields but its message, which the caller copies or moves.
pb::RRemoteDelivery delivery_head_to_wire(const RemoteDelivery& d) {
    pb::RRemoteDelivery wire;
    wire.target_host = uuid_to_wire(d.target_host);
    wire.target_actor_path = d.target_actor_path;
    wire.sender_host = uuid_to_wire(d.sender_host);
    wire.sender_actor_path = d.sender_actor_path;
    wire.is_response = d.is_response;
    wire.delivery_status = d.delivery_status;
    return wire;
}

// Writes the envelope's content into the wire union.
struct ContentToWire {
    pb::REnvelope::ContentType& out;

    // Leaves the union as it was passed in, so an envelope without content is written without one
    // provided that the union was still unset. Envelope::to_wire passes the union of a new record.
    void operator()(std::monostate) const {}
    // The visitor takes its alternatives by const reference, so this call picks the copying
    // to_wire(). Callers that may consume the delivery handle it before visiting.
    void operator()(const RemoteDelivery& c) const { out.set_remote_delivery(c.to_wire()); }
    void operator()(const ClientSubscription& c) const { out.set_client_subscription(c.to_wire()); }
    void operator()(const HeartBeat& c) const { out.set_heart_beat(c.to_wire()); }
    void operator()(const ClientHello& c) const { out.set_client_hello(c.to_wire()); }
    void operator()(const ServerHello& c) const { out.set_server_hello(c.to_wire()); }
    void operator()(const MessageParseError& c) const { out.set_message_parse_error(c.to_wire()); }
};

// The content of the wire union, whose payload it takes, into the envelope's.
void content_from_wire(pb::REnvelope::ContentType& c, ContentType& out) {
    using Kind = pb::REnvelope::ContentType::Kind;
    // The accessor of the selected kind is dereferenced unchecked, which holds because the switch
    // is on that same kind. A delivery and a parse error are moved out of the union, so the caller
    // must not use its payload afterwards.
    switch (c.kind()) {
        case Kind::RemoteDelivery: out = RemoteDelivery::from_wire(std::move(*c.remote_delivery())); break;
        case Kind::ClientSubscription: out = ClientSubscription::from_wire(*c.client_subscription()); break;
        case Kind::HeartBeat: out = HeartBeat::from_wire(*c.heart_beat()); break;
        case Kind::ClientHello: out = ClientHello::from_wire(*c.client_hello()); break;
        case Kind::ServerHello: out = ServerHello::from_wire(*c.server_hello()); break;
        case Kind::MessageParseError: out = MessageParseError::from_wire(std::move(*c.message_parse_error())); break;
        // A JavaCompat content is dropped and not kept as received: the envelope ends up without
        // content and is written back that way.
        case Kind::Unset:
        case Kind::JavaCompat: out = std::monostate(); break;
    }
}

// A UUID's wire text (uuid_to_wire) without a string of its own, for the encoding that writes it in place.
class UuidText {
public:
    explicit UuidText(const commons::Uuid& uuid) noexcept : chars_(uuid.text()) {}
    // The view points into this object and is valid just as long as the object lives.
    // write_delivery takes it from a temporary, which lasts until the end of the full expression
    // and so through the whole call to the writer.
    std::string_view view() const noexcept { return {chars_.data(), chars_.size()}; }

private:
    commons::Uuid::Text chars_;
};
// The length is fixed by the type, so delivery_length can count a UUID field without producing its
// text.
constexpr std::size_t kUuidTextLength = std::tuple_size_v<commons::Uuid::Text>;

// The tags of the records the encoding writes itself (the content's, those of the generated union).
namespace tag {
using Content = pb::REnvelope::ContentType::Kind;
// These field numbers repeat those of the generated records by hand, and nothing here checks that
// the two agree. The content tags below are taken from the generated union instead, whose Kind
// values serve as field numbers.
constexpr std::uint32_t kProtocolVersion = 1, kApplicationName = 2;
constexpr auto kRemoteDelivery = static_cast<std::uint32_t>(Content::RemoteDelivery);
constexpr auto kMessageParseError = static_cast<std::uint32_t>(Content::MessageParseError);
constexpr std::uint32_t kMessage = 1, kTargetHost = 2, kTargetActorPath = 3, kSenderHost = 4, kSenderActorPath = 5,
                        kIsResponse = 6, kDeliveryStatus = 7;
constexpr std::uint32_t kExplainingMessage = 1;
}  // namespace tag

// The body of a delivery's wire form (pb::RRemoteDelivery) whose message's body is message_length bytes.
std::size_t delivery_length(const RemoteDelivery& d, std::size_t message_length) noexcept {
    // The sum becomes the delivery's length on the wire, so it has to count exactly what
    // write_delivery emits. len_delimited covers key, length and body: a message body of 200 bytes
    // counts as 203, with one byte for the key of field 1 and two for the length.
    std::size_t n =
        wire::len_delimited(tag::kMessage, message_length) + wire::len_delimited(tag::kTargetHost, kUuidTextLength) +
        wire::len_string(tag::kTargetActorPath, d.target_actor_path) + wire::len_bool(tag::kIsResponse, d.is_response);
    // These conditions ask whether a value is set, not whether it is zero or empty, and must stay
    // the same as those in write_delivery. If one side counted a field that the other left out,
    // the length would no longer match the bytes.
    if (d.sender_host) n += wire::len_delimited(tag::kSenderHost, kUuidTextLength);
    if (d.sender_actor_path) n += wire::len_string(tag::kSenderActorPath, *d.sender_actor_path);
    if (d.delivery_status) n += wire::len_int32(tag::kDeliveryStatus, *d.delivery_status);
    return n;
}

// The delivery's wire form (pb::RRemoteDelivery) with its message's wire record, whose body is message_length
// bytes: in the order of the generated writer, back to front.
void write_delivery(wire::Writer& w, const RemoteDelivery& d, const pb::RRemoteDeliveryMessage& message,
                    std::size_t message_length) {
    // The writer fills its buffer from the end, so what is written first comes last in the output.
    // Starting with field 7 and ending with field 1 gives bytes in ascending field order.
    if (d.delivery_status) w.int32(tag::kDeliveryStatus, *d.delivery_status);
    w.boolean(tag::kIsResponse, d.is_response);
    if (d.sender_actor_path) w.string(tag::kSenderActorPath, *d.sender_actor_path);
    if (d.sender_host) w.string(tag::kSenderHost, UuidText(*d.sender_host).view());
    w.string(tag::kTargetActorPath, d.target_actor_path);
    w.string(tag::kTargetHost, UuidText(d.target_host).view());
    // The body goes in before its delimiter because, back to front, the key and the length stand
    // in front of the body only if they are written after it. message_length must be the size of
    // this same record's body.
    wire::message_info<pb::RRemoteDeliveryMessage>().write(&message, w);
    w.delimiter(tag::kMessage, message_length);
}

// ---- The envelope read without its wire record --------------------------------------------------------
//
// The steps of the generated decoder of pb::REnvelope (wire/reader.h), with the envelope's own fields in place of
// the record's: a later occurrence of a field replaces it, a content member that occurs again merges into
// itself, another member starts afresh; the same errors and contexts.

// What an envelope's decode holds beside the envelope: the chosen content member's tag, the wire record of a
// delivery's message (merged across the delivery's occurrences, converted at the end) and the wire union of a
// content read through its record.
struct EnvelopeDecode {
    Envelope& out;
    // 0 means that no content has been seen yet, which is unambiguous because protobuf field
    // numbers start at 1.
    std::uint32_t chosen = 0;
    pb::RRemoteDeliveryMessage message{};
    pb::REnvelope::ContentType other{};
};

// Reads one occurrence of the delivery. The envelope must already hold a RemoteDelivery, since the
// result of get_if is dereferenced unchecked; merge_own_content sees to that. end_mark is the
// number of input bytes that follow the delivery: with 10 bytes after it, the loop stops when 10
// remain. On failure the function returns false and the error stays in the reader, from which
// decode_envelope_into takes it.
bool merge_delivery_fields(void* state, wire::Reader& r, std::size_t end_mark, int budget) {
    auto& s = *static_cast<EnvelopeDecode*>(state);
    auto& d = *std::get_if<RemoteDelivery>(&s.out.content_type);
    std::uint32_t field = 0;
    auto type = wire::WireType::Varint;
    std::string_view text;
    while (r.remaining() > end_mark) {
        if (!r.read_key(field, type)) return false;
        switch (field) {
            case tag::kMessage:
                // The message is gathered in its wire record and not converted here, because the
                // field may occur again, in this delivery or in a later occurrence of it, and must
                // then merge with what was read before.
                if (!wire::merge_message(r, type, budget, &s.message, wire::message_info<pb::RRemoteDeliveryMessage>()))
                    return r.fail_in("RRemoteDelivery", "message");
                break;
            case tag::kTargetHost:
                // text is used at once and then reused for the next UUID field, so no string is
                // built for either host.
                if (!wire::read_string(r, type, text)) return r.fail_in("RRemoteDelivery", "target_host");
                d.target_host = uuid_or_nil(text);
                break;
            case tag::kTargetActorPath:
                if (!wire::merge_string(r, type, d.target_actor_path))
                    return r.fail_in("RRemoteDelivery", "target_actor_path");
                break;
            case tag::kSenderHost:
                if (!wire::read_string(r, type, text)) return r.fail_in("RRemoteDelivery", "sender_host");
                // A sender that does not parse is absent, where a target that does not parse is
                // nil. Since a later occurrence replaces an earlier one, a bad text also removes a
                // good sender read before it.
                d.sender_host = commons::Uuid::parse(text);
                break;
            case tag::kSenderActorPath:
                if (!wire::merge_string(r, type, d.sender_actor_path))
                    return r.fail_in("RRemoteDelivery", "sender_actor_path");
                break;
            case tag::kIsResponse:
                if (!wire::merge_bool(r, type, d.is_response)) return r.fail_in("RRemoteDelivery", "is_response");
                break;
            case tag::kDeliveryStatus:
                if (!wire::merge_int32(r, type, d.delivery_status))
                    return r.fail_in("RRemoteDelivery", "delivery_status");
                break;
            default:
                if (!r.skip_field(field, type, budget)) return false;
        }
    }
    return true;
}

// Has the same contract as merge_delivery_fields: the envelope must already hold a
// MessageParseError, and reading ends at end_mark because more envelope fields may follow. The
// text goes straight into the report, so nothing is left to convert after decoding.
bool merge_report_fields(void* state, wire::Reader& r, std::size_t end_mark, int budget) {
    auto& report = *std::get_if<MessageParseError>(&static_cast<EnvelopeDecode*>(state)->out.content_type);
    std::uint32_t field = 0;
    auto type = wire::WireType::Varint;
    while (r.remaining() > end_mark) {
        if (!r.read_key(field, type)) return false;
        if (field == tag::kExplainingMessage) {
            if (!wire::merge_string(r, type, report.explaining_message))
                return r.fail_in("RMessageParseError", "explaining_message");
        } else if (!r.skip_field(field, type, budget)) {
            return false;
        }
    }
    return true;
}

// An occurrence of a content member read into the envelope: a member other than the chosen one starts from its
// default.
template <class Member>
bool merge_own_content(EnvelopeDecode& s, wire::Reader& r, std::uint32_t field, wire::WireType type, int budget,
                       wire::MergeFieldsFn fields) {
    // When the same member occurs again, its earlier fields stay and the new ones merge into them.
    // For a delivery, a parse error and a second delivery in that order, the tag changes each
    // time, so the second delivery starts from defaults and inherits neither the host nor the
    // message of the first.
    if (s.chosen != field) {
        s.out.content_type.emplace<Member>();
        if (s.chosen != 0) {  // what a member before this one left
            s.message = pb::RRemoteDeliveryMessage();
            s.other.clear();
        }
        s.chosen = field;
    }
    // Checked before the nested read, which takes a length first and would misread a field of
    // another wire type.
    if (type != wire::WireType::LengthDelimited) return r.fail_wire_type(type, wire::WireType::LengthDelimited);
    return wire::merge_nested(r, budget, &s, fields);
}

// Reads the top level, which has no end mark and runs until the input is used up. Scalar fields go
// on with the next key directly, while the content cases leave the switch to share the check that
// adds the content_type context to an error.
bool merge_envelope_fields(EnvelopeDecode& s, wire::Reader& r) {
    constexpr int kBudget = wire::kRecursionLimit;
    std::uint32_t field = 0;
    auto type = wire::WireType::Varint;
    while (r.remaining() > 0) {
        if (!r.read_key(field, type)) return false;
        bool merged = true;
        switch (field) {
            case tag::kProtocolVersion:
                if (!wire::merge_int32(r, type, s.out.protocol_version))
                    return r.fail_in("REnvelope", "protocol_version");
                continue;
            case tag::kApplicationName:
                if (!wire::merge_string(r, type, s.out.application_name))
                    return r.fail_in("REnvelope", "application_name");
                continue;
            case tag::kRemoteDelivery:
                merged = merge_own_content<RemoteDelivery>(s, r, field, type, kBudget, &merge_delivery_fields);
                break;
            case tag::kMessageParseError:
                merged = merge_own_content<MessageParseError>(s, r, field, type, kBudget, &merge_report_fields);
                break;
            default:
                // A tag that is neither a field of the envelope nor a member of the union is
                // unknown and is skipped, so additional fields do not make the decode fail.
                if (pb::REnvelope::ContentType::oneof_info().member(field) == nullptr) {
                    if (!r.skip_field(field, type, kBudget)) return false;
                    continue;
                }
                // A content the envelope holds through its wire record.
                merged = wire::merge_oneof(s.other, pb::REnvelope::ContentType::oneof_info(), r, field, type, kBudget);
                // Noting the tag makes the last member win: a delivery read earlier may still
                // stand in the envelope, but it is replaced when the decode ends. It also makes a
                // delivery that comes after this content start afresh.
                s.chosen = field;
        }
        if (!merged) return r.fail_in("REnvelope", "content_type");
    }
    return true;
}

}  // namespace

// Decodes into an existing envelope, whose old values are reset first because a field absent from
// the input is not assigned at all. On an error the envelope keeps what had been read up to then,
// so its contents mean nothing unless the call succeeds.
commons::Result<void, wire::DecodeError> decode_envelope_into(std::span<const std::uint8_t> bytes, Envelope& out) {
    // The wire record's defaults: no name, version 0, no content.
    out.application_name.clear();
    out.protocol_version = 0;
    out.content_type = std::monostate();
    EnvelopeDecode s{out};
    wire::Reader r(bytes);
    if (!merge_envelope_fields(s, r)) return commons::Err{r.take_error()};
    // The conversion waits until the input is used up, as the message may have come in several
    // parts that merge. A parse error is complete already, and with no content at all the unset
    // union yields an empty content again.
    if (s.chosen == tag::kRemoteDelivery)
        std::get_if<RemoteDelivery>(&out.content_type)->message = RemoteMessage::from_wire(std::move(s.message));
    else if (s.chosen != tag::kMessageParseError)
        content_from_wire(s.other, out.content_type);
    return {};
}

RemoteDelivery RemoteDelivery::create(RemoteMessage message, const commons::Uuid& target_host) {
    RemoteDelivery d;
    d.target_host = target_host;
    d.message = std::move(message);
    return d;
}

RemoteDelivery RemoteDelivery::to_primary(RemoteMessage message) {
    return create(std::move(message), kPrimaryHost);
}

// Turns the sender of the answered delivery into the target of the new one. Without a sender host
// the target is the nil UUID, and without a sender path the target path is empty. The reply's own
// sender fields and status are left as a new delivery has them.
RemoteDelivery RemoteDelivery::reply(const RemoteDelivery& answered, RemoteMessage message) {
    RemoteDelivery d;
    d.target_host = answered.sender_host.value_or(commons::Uuid::nil());
    d.target_actor_path = answered.sender_actor_path.value_or(std::string());
    d.is_response = true;
    d.message = std::move(message);
    return d;
}

RemoteDelivery RemoteDelivery::from_wire(pb::RRemoteDelivery wire) {
    RemoteDelivery d;
    // An unreadable target becomes nil and is written back as the nil text, whereas an unreadable
    // sender is absent and is left out when written.
    d.target_host = uuid_or_nil(wire.target_host);
    d.target_actor_path = std::move(wire.target_actor_path);
    d.sender_host = uuid_opt(wire.sender_host);
    d.sender_actor_path = std::move(wire.sender_actor_path);
    d.is_response = wire.is_response;
    d.delivery_status = wire.delivery_status;
    d.message = RemoteMessage::from_wire(std::move(wire.message));
    return d;
}

pb::RRemoteDelivery RemoteDelivery::to_wire() const& {
    auto wire = delivery_head_to_wire(*this);
    wire.message = message.to_wire();
    return wire;
}

pb::RRemoteDelivery RemoteDelivery::to_wire() && {
    // Inside the member *this is an lvalue, so the head's strings are copied even here; the
    // message is the part that is moved. Its later use in this object must be limited to assigning
    // or destroying it.
    auto wire = delivery_head_to_wire(*this);
    wire.message = std::move(message).to_wire();
    return wire;
}

// An absent server_info stays absent and is not replaced by a default one, so the round trip keeps
// the difference between no information and empty information.
ClientHello ClientHello::from_wire(const pb::RClientHello& wire) {
    return ClientHello{uuid_or_nil(wire.uuid), map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RClientHello ClientHello::to_wire() const {
    pb::RClientHello wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

ServerHello ServerHello::from_wire(const pb::RServerHello& wire) {
    // Filled by position, so the order here must follow the order in which ServerHello declares
    // its members.
    return ServerHello{uuid_or_nil(wire.uuid), wire.connection_accepted,
                       map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RServerHello ServerHello::to_wire() const {
    pb::RServerHello wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.connection_accepted = connection_accepted;
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

HeartBeat HeartBeat::from_wire(const pb::RHeartBeat& wire) {
    return HeartBeat{uuid_or_nil(wire.uuid), OffsetDateTime::from_wire(wire.timestamp)};
}

pb::RHeartBeat HeartBeat::to_wire() const {
    pb::RHeartBeat wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.timestamp = timestamp.to_wire();
    return wire;
}

ClientSubscription ClientSubscription::from_wire(const pb::RClientSubscription& wire) {
    // host_name holds a UUID's text in spite of its name, and a text that does not parse reads as
    // nil.
    return ClientSubscription{uuid_or_nil(wire.host_name), map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RClientSubscription ClientSubscription::to_wire() const {
    pb::RClientSubscription wire;
    wire.host_name = uuid_to_wire(host_name);
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

// Taken by value so that the text can be moved into the result; to_wire() is const and copies it.
MessageParseError MessageParseError::from_wire(pb::RMessageParseError wire) {
    return MessageParseError{std::move(wire.explaining_message)};
}

pb::RMessageParseError MessageParseError::to_wire() const {
    pb::RMessageParseError wire;
    wire.explaining_message = explaining_message;
    return wire;
}

Envelope Envelope::with_delivery(RemoteDelivery delivery) {
    // The name and version stay at the defaults of a new envelope. Decoding does not rely on those
    // defaults but resets both fields first.
    Envelope e;
    e.content_type = std::move(delivery);
    return e;
}

Envelope Envelope::from_wire(pb::REnvelope wire) {
    // Built with the wire form's name: the default one would be allocated only to be replaced.
    Envelope e{std::move(wire.application_name), {}, wire.protocol_version};
    // Moves the payload out of the union, which this function may do because it took the record by
    // value.
    content_from_wire(wire.content_type, e.content_type);
    return e;
}

pb::REnvelope Envelope::to_wire() const& {
    pb::REnvelope wire;
    wire.protocol_version = protocol_version;
    wire.application_name = application_name;
    std::visit(ContentToWire{wire.content_type}, content_type);
    return wire;
}

pb::REnvelope Envelope::to_wire() && {
    pb::REnvelope wire;
    wire.protocol_version = protocol_version;
    wire.application_name = std::move(application_name);
    // A delivery is handled apart from the visitor, whose const reference would copy the message.
    // The other contents are still copied.
    if (auto* delivery = std::get_if<RemoteDelivery>(&content_type))
        wire.content_type.set_remote_delivery(std::move(*delivery).to_wire());
    else
        std::visit(ContentToWire{wire.content_type}, content_type);
    return wire;
}

EnvelopeEncoding::EnvelopeEncoding(const Envelope& envelope) : envelope_(envelope) {
    // Prepares just what cannot be written from the envelope directly. A delivery needs the wire
    // record of its message, a parse error needs nothing, and other contents are converted into
    // the union other_.
    if (const auto* d = std::get_if<RemoteDelivery>(&envelope.content_type))
        message_ = d->message.to_wire();
    else if (!std::holds_alternative<MessageParseError>(envelope.content_type))
        std::visit(ContentToWire{other_}, envelope.content_type);
    // Has to come last, since measuring reads the message record and the union filled above.
    measure();
}

// Differs from the const overload in moving the delivery's message into the wire record. The
// delivery's other fields are left in place, because measure() and write() still read them through
// envelope_.
EnvelopeEncoding::EnvelopeEncoding(Envelope&& envelope) : envelope_(envelope) {
    if (auto* d = std::get_if<RemoteDelivery>(&envelope.content_type))
        message_ = std::move(d->message).to_wire();
    else if (!std::holds_alternative<MessageParseError>(envelope.content_type))
        std::visit(ContentToWire{other_}, envelope.content_type);
    measure();
}

void EnvelopeEncoding::measure() {
    const auto& e = envelope_;
    length_ = wire::len_int32(tag::kProtocolVersion, e.protocol_version) +
              wire::len_string(tag::kApplicationName, e.application_name);
    if (const auto* d = std::get_if<RemoteDelivery>(&e.content_type)) {
        // The lengths are found from the inside out: the message body first, then the delivery
        // body that contains it, then the envelope field around both. They are stored because
        // write() needs the same numbers for its delimiters and does not measure again.
        message_length_ = wire::message_info<pb::RRemoteDeliveryMessage>().len(&message_);
        content_length_ = delivery_length(*d, message_length_);
        length_ += wire::len_delimited(tag::kRemoteDelivery, content_length_);
    } else if (const auto* report = std::get_if<MessageParseError>(&e.content_type)) {
        content_length_ = wire::len_string(tag::kExplainingMessage, report->explaining_message);
        length_ += wire::len_delimited(tag::kMessageParseError, content_length_);
    } else {
        length_ += wire::len_oneof(other_, pb::REnvelope::ContentType::oneof_info());
    }
}

commons::Result<void, wire::EncodeError> EnvelopeEncoding::append_to(std::vector<std::uint8_t>& out) const {
    // Hands over the total from measure() together with the callback, so write() has to produce as
    // many bytes as were counted. Being const, the call changes nothing in the encoding.
    return wire::encode_written("REnvelope", &EnvelopeEncoding::write, this, length_, out);
}

// The untyped pointer is the `this` that append_to passed, cast back to its type. The branches
// must test the content in the same way as measure(), because the stored lengths belong to the
// branch that was taken there.
void EnvelopeEncoding::write(const void* encoding, wire::Writer& w) {
    const auto& self = *static_cast<const EnvelopeEncoding*>(encoding);
    const auto& e = self.envelope_;
    // Back to front, as the generated writer of pb::REnvelope: the content, the name, the version.
    if (const auto* d = std::get_if<RemoteDelivery>(&e.content_type)) {
        write_delivery(w, *d, self.message_, self.message_length_);
        // content_length_ covers the whole delivery body, including the message field with its key
        // and length, whereas message_length_ covers the message body alone.
        w.delimiter(tag::kRemoteDelivery, self.content_length_);
    } else if (const auto* report = std::get_if<MessageParseError>(&e.content_type)) {
        w.string(tag::kExplainingMessage, report->explaining_message);
        w.delimiter(tag::kMessageParseError, self.content_length_);
    } else {
        wire::write_oneof(w, self.other_, pb::REnvelope::ContentType::oneof_info());
    }
    w.string(tag::kApplicationName, e.application_name);
    w.int32(tag::kProtocolVersion, e.protocol_version);
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(ContentType)

}  // namespace domain
