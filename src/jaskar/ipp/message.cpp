/*
 * Gives the IPP message records their behaviour: names for tags, the rules that sort value tags
 * into kinds, value comparison, and the building and searching of messages. A message is built
 * downward, with a group added to the message and attributes added to the group, and is read back
 * the same way through the find methods. Lookups hand out pointers and views into the records
 * themselves, so these last only while the record lives and its vectors are not changed. Nothing
 * here checks that a value's data fits its tag.
 */
#include "jaskar/ipp/message.h"

#include <fmt/format.h>

namespace jaskar::ipp {

std::string tag_name(ValueTag tag) {
    switch (tag) {
        case ValueTag::Unsupported: return "unsupported";
        case ValueTag::Unknown: return "unknown";
        case ValueTag::NoValue: return "no-value";
        case ValueTag::NotSettable: return "not-settable";
        case ValueTag::DeleteAttribute: return "delete-attribute";
        case ValueTag::AdminDefine: return "admin-define";
        case ValueTag::Integer: return "integer";
        case ValueTag::Boolean: return "boolean";
        case ValueTag::Enum: return "enum";
        case ValueTag::OctetString: return "octetString";
        case ValueTag::DateTime: return "dateTime";
        case ValueTag::Resolution: return "resolution";
        case ValueTag::RangeOfInteger: return "rangeOfInteger";
        case ValueTag::BegCollection: return "collection";
        case ValueTag::TextWithLanguage: return "textWithLanguage";
        case ValueTag::NameWithLanguage: return "nameWithLanguage";
        case ValueTag::EndCollection: return "endCollection";
        case ValueTag::TextWithoutLanguage: return "textWithoutLanguage";
        case ValueTag::NameWithoutLanguage: return "nameWithoutLanguage";
        case ValueTag::Keyword: return "keyword";
        case ValueTag::Uri: return "uri";
        case ValueTag::UriScheme: return "uriScheme";
        case ValueTag::Charset: return "charset";
        case ValueTag::NaturalLanguage: return "naturalLanguage";
        case ValueTag::MimeMediaType: return "mimeMediaType";
        case ValueTag::MemberAttrName: return "memberAttrName";
        case ValueTag::Extension: return "extension";
    }
    // Tags that match no case leave the switch and end here; 0x11, for instance, gives "0x11". The
    // cast makes fmt print a number, since a scoped enum does not convert by itself.
    return fmt::format("0x{:02x}", static_cast<unsigned>(tag));
}

std::string group_name(GroupTag tag) {
    switch (tag) {
        case GroupTag::Operation: return "operation-attributes-tag";
        case GroupTag::Job: return "job-attributes-tag";
        case GroupTag::Printer: return "printer-attributes-tag";
        case GroupTag::Unsupported: return "unsupported-attributes-tag";
        case GroupTag::Subscription: return "subscription-attributes-tag";
        case GroupTag::EventNotification: return "event-notification-attributes-tag";
        case GroupTag::Resource: return "resource-attributes-tag";
        case GroupTag::Document: return "document-attributes-tag";
        case GroupTag::System: return "system-attributes-tag";
    }
    return fmt::format("0x{:02x}", static_cast<unsigned>(tag));
}

bool is_out_of_band(ValueTag tag) noexcept {
    const auto n = static_cast<std::uint8_t>(tag);
    // Tests the whole range rather than the named tags, so an unnamed one such as 0x11 counts as
    // out-of-band too.
    return n >= 0x10 && n <= 0x1F;
}

bool holds_string(ValueTag tag) noexcept {
    switch (tag) {
        case ValueTag::Integer:
        case ValueTag::Boolean:
        case ValueTag::Enum:
        case ValueTag::DateTime:
        case ValueTag::Resolution:
        case ValueTag::RangeOfInteger:
        case ValueTag::BegCollection:
        case ValueTag::TextWithLanguage:
        case ValueTag::NameWithLanguage:
        case ValueTag::EndCollection: return false;
        // Takes the named character strings, octetString, Extension and unnamed tags. 0x4B gives
        // true, while 0x11 (out-of-band) and 0x0B (a delimiter, below 0x10) give false.
        default: return !is_out_of_band(tag) && static_cast<std::uint8_t>(tag) >= 0x10;
    }
}

Collection::Collection() = default;
Collection::Collection(std::vector<Attribute> m) : members(std::move(m)) {}
Collection::Collection(const Collection&) = default;
Collection::Collection(Collection&&) noexcept = default;
Collection& Collection::operator=(const Collection&) = default;
Collection& Collection::operator=(Collection&&) noexcept = default;
Collection::~Collection() = default;

// The comparison is deep and depends on order: members compare by name and values, and a value
// that is itself a collection comes back here.
bool operator==(const Collection& a, const Collection& b) { return a.members == b.members; }

// The tag has to match as well, because a keyword and a uri with the same text hold equal data.
bool operator==(const Value& a, const Value& b) { return a.tag == b.tag && a.data == b.data; }

std::optional<std::int32_t> Value::as_integer() const {
    if (tag != ValueTag::Integer && tag != ValueTag::Enum) return std::nullopt;
    // Tag and data are public and can disagree, so get_if yields none where std::get would throw.
    if (const auto* n = std::get_if<std::int32_t>(&data)) return *n;
    return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const {
    // Goes by the data held, not by the tag. The view points into this value and must not outlive
    // it; a string with a language gives none.
    if (const auto* s = std::get_if<std::string>(&data)) return std::string_view(*s);
    return std::nullopt;
}

const Attribute* AttributeGroup::find(std::string_view name) const {
    for (const auto& attribute : attributes)
        if (attribute.name == name) return &attribute;
    return nullptr;
}

AttributeGroup& AttributeGroup::add(std::string name, Value value) {
    // The value is pushed into the vector because an initializer list would copy it instead of
    // moving it.
    std::vector<Value> values;
    values.push_back(std::move(value));
    return add(std::move(name), std::move(values));
}

AttributeGroup& AttributeGroup::add(std::string name, std::vector<Value> values) {
    // Names are not checked for duplicates: a second attribute of the same name is stored, but
    // find keeps returning the first.
    attributes.push_back(Attribute{std::move(name), std::move(values)});
    return *this;
}

Message Message::request(std::uint16_t operation_id, std::int32_t request_id) {
    Message message;
    message.code = operation_id;
    message.request_id = request_id;
    return message;
}

Message Message::response(std::uint16_t status_code, std::int32_t request_id) {
    // Both kinds keep the default version 1.1 and start without groups; only the meaning of the
    // code differs.
    return request(status_code, request_id);
}

const AttributeGroup* Message::find_group(GroupTag tag) const {
    for (const auto& group : groups)
        if (group.tag == tag) return &group;
    return nullptr;
}

AttributeGroup& Message::add_group(GroupTag tag) {
    groups.push_back(AttributeGroup{tag, {}});
    // The reference goes stale when a later add_group makes the vector grow, so fill one group
    // before adding the next.
    return groups.back();
}

}  // namespace jaskar::ipp
