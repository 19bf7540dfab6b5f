// IPP messages (RFC 8010, RFC 8011): the records a request or a response is made of, for both ends of the
// protocol. The service's job delivery sends requests and reads responses with them; the print intake reads
// requests and answers with responses.
//
//     ipp::Message request = ipp::Message::request(ipp::operation::kGetPrinterAttributes, 1);
//     auto& op = request.add_group(ipp::GroupTag::Operation);
//     op.add("attributes-charset", ipp::Value::string(ipp::ValueTag::Charset, "utf-8"));
//     op.add("printer-uri", ipp::Value::string(ipp::ValueTag::Uri, "ipp://printer/ipp/print"));
//
//     const ipp::AttributeGroup* printer = response.find_group(ipp::GroupTag::Printer);
//     const ipp::Attribute* state = printer ? printer->find("printer-state") : nullptr;
//
// A value keeps the tag it was read with, also one this code has no name for: such a value, like an
// octetString, holds its bytes as they came, and is written back the same way. Collections (RFC 8010
// section 3.1.6) are values holding their member attributes. The wire form is in codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jaskar::ipp {

// The delimiter tags that open an attribute group (RFC 8010 section 3.5.1; 0x06 and 0x07 RFC 3995, 0x08
// to 0x0A PWG 5100.22). A reserved delimiter (0x0B to 0x0F) is kept as its number.
enum class GroupTag : std::uint8_t {
    Operation = 0x01,
    Job = 0x02,
    Printer = 0x04,
    Unsupported = 0x05,
    Subscription = 0x06,
    EventNotification = 0x07,
    Resource = 0x08,
    Document = 0x09,
    System = 0x0A,
};

// The tag that ends the attributes of a message.
inline constexpr std::uint8_t kEndOfAttributesTag = 0x03;

// Value tags (RFC 8010 section 3.5.2). Any other tag from 0x10 up is kept as its number.
enum class ValueTag : std::uint8_t {
    // Out-of-band values: no value bytes.
    Unsupported = 0x10,
    Unknown = 0x12,
    NoValue = 0x13,
    NotSettable = 0x15,
    DeleteAttribute = 0x16,
    AdminDefine = 0x17,
    // Integer types.
    Integer = 0x21,
    Boolean = 0x22,
    Enum = 0x23,
    // Octet-string types.
    OctetString = 0x30,
    DateTime = 0x31,
    Resolution = 0x32,
    RangeOfInteger = 0x33,
    BegCollection = 0x34,
    TextWithLanguage = 0x35,
    NameWithLanguage = 0x36,
    EndCollection = 0x37,
    // Character-string types.
    TextWithoutLanguage = 0x41,
    NameWithoutLanguage = 0x42,
    Keyword = 0x44,
    Uri = 0x45,
    UriScheme = 0x46,
    Charset = 0x47,
    NaturalLanguage = 0x48,
    MimeMediaType = 0x49,
    MemberAttrName = 0x4A,
    // The type is in the first four bytes of the value (RFC 8010 section 3.5.2); kept as bytes.
    Extension = 0x7F,
};

// The tag's name as RFC 8010 writes it ("integer", "nameWithoutLanguage" ...); "0x" and two hexadecimal
// digits for a tag without one.
std::string tag_name(ValueTag tag);
std::string group_name(GroupTag tag);

// True for the tags whose value is a text of RFC 8010's character-string types, or an octetString.
bool holds_string(ValueTag tag) noexcept;
// True for the out-of-band tags (0x10 to 0x1F), which carry no value.
bool is_out_of_band(ValueTag tag) noexcept;

// Operation ids (RFC 8011 section 5.4.15, and the few the service meets from other documents).
namespace operation {
inline constexpr std::uint16_t kPrintJob = 0x0002;
inline constexpr std::uint16_t kPrintUri = 0x0003;
inline constexpr std::uint16_t kValidateJob = 0x0004;
inline constexpr std::uint16_t kCreateJob = 0x0005;
inline constexpr std::uint16_t kSendDocument = 0x0006;
inline constexpr std::uint16_t kSendUri = 0x0007;
inline constexpr std::uint16_t kCancelJob = 0x0008;
inline constexpr std::uint16_t kGetJobAttributes = 0x0009;
inline constexpr std::uint16_t kGetJobs = 0x000A;
inline constexpr std::uint16_t kGetPrinterAttributes = 0x000B;
inline constexpr std::uint16_t kHoldJob = 0x000C;
inline constexpr std::uint16_t kReleaseJob = 0x000D;
inline constexpr std::uint16_t kRestartJob = 0x000E;
inline constexpr std::uint16_t kPausePrinter = 0x0010;
inline constexpr std::uint16_t kResumePrinter = 0x0011;
inline constexpr std::uint16_t kPurgeJobs = 0x0012;
}  // namespace operation

// Status codes (RFC 8011 section 5.4.15 and Appendix B) the service writes or tests for.
namespace status {
inline constexpr std::uint16_t kSuccessfulOk = 0x0000;
inline constexpr std::uint16_t kSuccessfulOkIgnoredOrSubstitutedAttributes = 0x0001;
inline constexpr std::uint16_t kSuccessfulOkConflictingAttributes = 0x0002;
inline constexpr std::uint16_t kClientErrorBadRequest = 0x0400;
inline constexpr std::uint16_t kClientErrorForbidden = 0x0401;
inline constexpr std::uint16_t kClientErrorNotAuthenticated = 0x0402;
inline constexpr std::uint16_t kClientErrorNotAuthorized = 0x0403;
inline constexpr std::uint16_t kClientErrorNotPossible = 0x0404;
inline constexpr std::uint16_t kClientErrorNotFound = 0x0406;
inline constexpr std::uint16_t kClientErrorRequestEntityTooLarge = 0x0409;
inline constexpr std::uint16_t kClientErrorDocumentFormatNotSupported = 0x040A;
inline constexpr std::uint16_t kClientErrorAttributesOrValuesNotSupported = 0x040B;
// CUPS's own code: its ipp backend holds the job (the owner may release it) and goes on with the next.
inline constexpr std::uint16_t kCupsErrorAccountInfoNeeded = 0x049C;
inline constexpr std::uint16_t kServerErrorInternalError = 0x0500;
inline constexpr std::uint16_t kServerErrorOperationNotSupported = 0x0501;
inline constexpr std::uint16_t kServerErrorServiceUnavailable = 0x0502;
inline constexpr std::uint16_t kServerErrorVersionNotSupported = 0x0503;
inline constexpr std::uint16_t kServerErrorDeviceError = 0x0504;
inline constexpr std::uint16_t kServerErrorBusy = 0x0507;
}  // namespace status

struct Resolution {
    std::int32_t cross_feed = 0;  // RFC 8010: first the cross-feed, then the feed direction
    std::int32_t feed = 0;
    std::int8_t units = 3;  // 3 dots per inch, 4 dots per centimetre
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct RangeOfInteger {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    friend bool operator==(const RangeOfInteger&, const RangeOfInteger&) = default;
};

// textWithLanguage and nameWithLanguage.
struct StringWithLanguage {
    std::string language;
    std::string text;
    friend bool operator==(const StringWithLanguage&, const StringWithLanguage&) = default;
};

// RFC 2579 DateAndTime, as the eleven bytes of the wire.
using DateTime = std::array<std::uint8_t, 11>;

struct Attribute;

// The member attributes of a collection value, in wire order. (Its special members are defined where
// Attribute is complete: a collection holds attributes that hold values that may be collections.)
struct Collection {
    std::vector<Attribute> members;

    Collection();
    Collection(std::vector<Attribute> members);  // NOLINT: converts, as an aggregate would
    Collection(const Collection&);
    Collection(Collection&&) noexcept;
    Collection& operator=(const Collection&);
    Collection& operator=(Collection&&) noexcept;
    ~Collection();

    friend bool operator==(const Collection&, const Collection&);
};

// One value: its tag and what the tag says it holds.
//   out-of-band tags                        std::monostate
//   integer, enum                           std::int32_t
//   boolean                                 bool
//   octetString, character strings, and any tag without a meaning here   std::string (the bytes)
//   dateTime, resolution, rangeOfInteger    DateTime, Resolution, RangeOfInteger
//   textWithLanguage, nameWithLanguage      StringWithLanguage
//   begCollection                           Collection
struct Value {
    using Data = std::variant<std::monostate, std::int32_t, bool, std::string, DateTime, Resolution, RangeOfInteger,
                              StringWithLanguage, Collection>;

    ValueTag tag = ValueTag::NoValue;
    Data data;

    static Value integer(std::int32_t n) { return {ValueTag::Integer, n}; }
    static Value enumeration(std::int32_t n) { return {ValueTag::Enum, n}; }
    static Value boolean(bool b) { return {ValueTag::Boolean, b}; }
    // A string of the given tag: a character-string tag, octetString, or a tag without a meaning here.
    static Value string(ValueTag tag, std::string text) { return {tag, std::move(text)}; }
    static Value keyword(std::string text) { return string(ValueTag::Keyword, std::move(text)); }
    static Value out_of_band(ValueTag tag) { return {tag, std::monostate{}}; }
    static Value collection(Collection members) { return {ValueTag::BegCollection, std::move(members)}; }

    // The integer of an integer or enum value; none for any other.
    std::optional<std::int32_t> as_integer() const;
    // The text of a value that holds a string (see holds_string); none for any other.
    std::optional<std::string_view> as_string() const;

    friend bool operator==(const Value&, const Value&);
};

// One attribute: a name and its values (one, or the members of a 1setOf).
struct Attribute {
    std::string name;
    std::vector<Value> values;

    friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct AttributeGroup {
    GroupTag tag = GroupTag::Operation;
    std::vector<Attribute> attributes;

    // The first attribute of that name; none when the group has none.
    const Attribute* find(std::string_view name) const;
    // Appends an attribute of one value and returns the group, so calls can be chained.
    AttributeGroup& add(std::string name, Value value);
    AttributeGroup& add(std::string name, std::vector<Value> values);

    friend bool operator==(const AttributeGroup&, const AttributeGroup&) = default;
};

// A request or a response. `code` is the operation id of a request and the status code of a response; the
// two share the place in the header.
struct Message {
    std::uint8_t version_major = 1;
    std::uint8_t version_minor = 1;
    std::uint16_t code = 0;
    std::int32_t request_id = 0;
    std::vector<AttributeGroup> groups;

    static Message request(std::uint16_t operation_id, std::int32_t request_id);
    static Message response(std::uint16_t status_code, std::int32_t request_id);

    // The first group of that tag; none when the message has none.
    const AttributeGroup* find_group(GroupTag tag) const;
    AttributeGroup& add_group(GroupTag tag);

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace jaskar::ipp
