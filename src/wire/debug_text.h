// Debug texts: the fixed, masked form in which log records show wire messages and domain values.
//
// One engine writes every text. A Formatter carries the request flags (alternate = multi-line, lower-
// or upper-case hexadecimal integers) and writes into a Sink; builders lay out structs, tuples, lists
// and maps, and leaf writers print strings, numbers, booleans, characters, byte buffers, UUIDs and
// masks:
//
//     RTriggerParam { param_type: TextParam, value: "report" }        compact
//     Some(7)   None   [1, 2]   {"a": 1}   UserId(7)   Ready   ****
//
//     RTriggerParam {                                                 alternate ({:#})
//         param_type: TextParam,
//         value: "report",
//     }
//
// Every generated wire record prints through its metadata (write_message), and has a fmt formatter
// that does nothing else, so a log record shows a message only in this form:
//
//     LOG_TRACE("Received message: {}", delivery);    // {:#} multi-line, {:x} / {:X} hexadecimal
//
// Domain types print by driving the same builders field by field:
//
//     void debug_text(wire::debug::Formatter& f, const Trigger& t) {
//         auto s = f.debug_struct("Trigger");
//         s.field("name").str(t.name);
//         debug_text(s.field("trigger_type"), t.trigger_type);       // an enum: f.raw("Automation")
//         auto& out = s.field("id");                                // a wrapper: TriggerId(7)
//         auto id = out.debug_tuple("TriggerId");
//         id.entry().integer(t.id.value);
//         id.finish();
//         s.finish();
//     }
//
// Rules the texts follow:
// - Struct "Name { a: 1, b: 2 }"; a struct without fields prints its name alone. Tuple "Name(1, 2)";
//   optional values "Some(v)" and "None"; lists "[a, b]"; maps "{k: v}". Wire messages list every
//   declared field under its declared (or display) name, plain fields in declaration order and then
//   the unions in declaration order; a union prints None, or Some(Variant(payload)).
// - Strings are quoted; backslash, double quote, tab, CR, LF and NUL print as \\ \" \t \r \n \0;
//   characters of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs (the ASCII space excepted) and
//   Grapheme_Extend characters print as \u{hex}, by the Unicode tables of the ICU in use. A byte that
//   is not part of well-formed UTF-8 prints as \xhh.
// - Integers print in decimal; under a hexadecimal flag as the two's-complement bits of their own
//   width without sign or leading zeros ("0x" first when alternate is also set). An enumerated field
//   prints the name of its value, or the bare number for a number its list does not name.
// - The alternate form puts every field, entry and tuple value on a line of its own, followed by ",",
//   four spaces deeper than the line that opened its container; empty containers and leaves stay
//   on one line.
// - A masked field prints "****" (inside Some when optional and present); a field masked by the value
//   of another field prints "****" only for those values.
// - The only failure is a failing sink: the text stops at once, and the failure is returned.
//
// Design choices beyond the rules above, for secrets and size:
// - Also masked: the clientSecret member inside an authentication provider's configuration, and in
//   every JSON configuration text the value of each member whose name contains "secret", "password",
//   "token" or "apikey" (any case, "_" and "-" ignored); key-store bytes and key material
//   (RKeystoreData, RKeyStoreResponse, RRawKeyStoreResponse, REncryptionKey.key); the registration
//   code of an endpoint; a requesting user's id when its type says it is an API key.
// - A byte buffer longer than 64 bytes prints as its length ("<1048576 bytes>"), so that a document or
//   a chunk never lands in a log.
// - The texts inside the credentials text are escaped as strings are (without quotes), so that a user
//   name cannot forge log lines.
// - Map entries print in ascending key order: the records' maps are ordered, and a caller that
//   prints an unordered map sorts its entries first.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "commons/result.h"
#include "wire/record.h"

namespace commons {
class Uuid;
}

namespace wire::debug {

enum class Hex : std::uint8_t { None, Lower, Upper };

// The request flags; they pass unchanged to every nested value.
struct Flags {
    bool alternate = false;
    Hex hex = Hex::None;
};

// Where a text goes. write() returns false when the sink has failed; nothing more is written then.
class Sink {
public:
    virtual bool write(std::string_view text) = 0;

protected:
    Sink() = default;
    Sink(const Sink&) = default;
    Sink& operator=(const Sink&) = default;
    ~Sink() = default;
};

// Appends to a string.
class StringSink final : public Sink {
public:
    explicit StringSink(std::string& out) noexcept : out_(out) {}
    bool write(std::string_view text) override {
        out_.append(text);
        return true;
    }

private:
    std::string& out_;
};

// The sink failed; the text written so far is incomplete.
struct WriteError {
    std::string to_string() const { return "the debug text could not be written"; }
    friend bool operator==(const WriteError&, const WriteError&) = default;
};

class StructBuilder;
class TupleBuilder;
class ListBuilder;
class MapBuilder;
namespace detail {
class Container;
}

class Formatter {
public:
    explicit Formatter(Sink& sink, Flags flags = {}) noexcept : sink_(sink), flags_(flags) {}
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    const Flags& flags() const noexcept { return flags_; }
    bool alternate() const noexcept { return flags_.alternate; }
    bool failed() const noexcept { return failed_; }
    commons::Result<void, WriteError> status() const {
        if (failed_) return commons::Err{WriteError{}};
        return {};
    }

    // A fixed text as it stands: a type or variant name. It must hold no line break.
    Formatter& raw(std::string_view text);
    // "None", and "****" in place of a secret.
    Formatter& none() { return raw("None"); }
    Formatter& mask() { return raw("****"); }

    Formatter& str(std::string_view text);           // quoted and escaped
    Formatter& str_unquoted(std::string_view text);  // escaped as inside a string, without the quotes
    Formatter& character(char32_t c);                // 'c', escaped; an apostrophe as \'
    Formatter& boolean(bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
             !std::same_as<T, wchar_t>) Formatter& integer(T value) {
        return integer_bits(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T),
                            std::is_signed_v<T>);
    }
    // A list of byte values, or "<n bytes>" for more than kMaxListedBytes.
    Formatter& bytes(std::span<const std::uint8_t> data);
    Formatter& uuid(const commons::Uuid& id);  // 36 characters, unquoted
    // The name the list gives the number, or the number itself (also when names is null).
    Formatter& enumerated(std::int32_t number, const EnumInfo* names);
    // A JSON configuration text as a string, the values of its members named like a secret replaced
    // by "****" (see is_secret_name). The scan is lexical, so it also finds such members in a text
    // that is not well-formed JSON; a text without any prints as any string.
    Formatter& json_str(std::string_view text);

    [[nodiscard]] StructBuilder debug_struct(std::string_view name);
    [[nodiscard]] TupleBuilder debug_tuple(std::string_view name);
    [[nodiscard]] ListBuilder debug_list();
    [[nodiscard]] MapBuilder debug_map();

    static constexpr std::size_t kMaxListedBytes = 64;

private:
    friend class detail::Container;

    Formatter& integer_bits(std::uint64_t bits, std::size_t width, bool is_signed);
    void put(std::string_view text);
    void escaped(std::string_view text, char quote);  // without the quotes
    void line(int depth);                             // a line break and the indentation of depth

    Sink& sink_;
    Flags flags_;
    int depth_ = 0;  // of the line being written, in steps of four spaces
    bool failed_ = false;
};

// The builders: begin through the Formatter, add entries, finish(). Each entry's value is written
// through the Formatter the entry call returns, before the next entry or finish().
namespace detail {
// What the four builders share: the depth of the line the container opened on (its entries go one
// level deeper, and the formatter stays at their depth until finish) and whether an entry came.
class Container {
protected:
    Container(Formatter& f, std::string_view opening);
    // Starts an entry; `open` is written before the first one.
    Formatter& next(std::string_view open_alternate, std::string_view open_compact);
    // Closes after entries (in either form), or without any.
    void close(std::string_view alternate, std::string_view compact, std::string_view empty);

    Formatter& f_;
    int depth_;
    bool has_entries_ = false;
};
}  // namespace detail

class StructBuilder : private detail::Container {
public:
    Formatter& field(std::string_view label) { return next(" {", " { ").raw(label).raw(": "); }
    void finish() { close("}", " }", ""); }

private:
    friend class Formatter;
    StructBuilder(Formatter& f, std::string_view name) : Container(f, name) {}
};

class TupleBuilder : private detail::Container {
public:
    Formatter& entry() { return next("(", "("); }
    void finish() { close(")", ")", ""); }

private:
    friend class Formatter;
    TupleBuilder(Formatter& f, std::string_view name) : Container(f, name) {}
};

class ListBuilder : private detail::Container {
public:
    Formatter& entry() { return next("", ""); }
    void finish() { close("]", "]", "]"); }

private:
    friend class Formatter;
    explicit ListBuilder(Formatter& f) : Container(f, "[") {}
};

class MapBuilder : private detail::Container {
public:
    Formatter& key() { return next("", ""); }    // starts an entry
    Formatter& value() { return f_.raw(": "); }  // after the key
    void finish() { close("}", "}", "}"); }

private:
    friend class Formatter;
    explicit MapBuilder(Formatter& f) : Container(f, "{") {}
};

// ---- Wire messages ---------------------------------------------------------------------------------

// The debug text of a record of the given type.
void write_message(Formatter& f, const MessageInfo& info, const void* record);

template <Record R>
void write(Formatter& f, const R& record) {
    write_message(f, message_info<R>(), &record);
}

std::string to_string(const MessageInfo& info, const void* record, Flags flags = {});

template <Record R>
std::string to_string(const R& record, Flags flags = {}) {
    return to_string(message_info<R>(), &record, flags);
}

// commons::is_secret_name: a JSON member name that contains "secret", "password", "token" or "apikey"
// ("clientSecret", "API-Key", "refresh_token").
bool is_secret_name(std::string_view name);

// ---- Credentials -----------------------------------------------------------------------------------

// The kinds of sign-in credentials, named as their text shows them.
enum class Credentials : std::uint8_t { Password, CardId, ShortId, UserName, Email, IdToken, Unknown };

// The credentials text, both debug and display text, always on one line: the kind and the identity,
// never the secret. "Password(anna, ****)", "CardId(<user identity>, ****)", "ShortId(x)",
// "UserName(x)", "Email(x)", "IDToken(***)" (the identity is ignored), "Unknown(x)". The identity is
// escaped as a string is, without quotes.
void write_credentials(Formatter& f, Credentials kind, std::string_view identity);
std::string credentials_text(Credentials kind, std::string_view identity);

// ---- fmt --------------------------------------------------------------------------------------------

// Writes to a fmt output iterator.
template <class OutputIt>
class IteratorSink final : public Sink {
public:
    explicit IteratorSink(OutputIt out) : out_(out) {}
    bool write(std::string_view text) override {
        for (char c : text)
            *out_++ = c;
        return true;
    }
    OutputIt out() const { return out_; }

private:
    OutputIt out_;
};

// The flags of a replacement field such as {:#x}: none, "#", "x", "X", "#x" or "#X".
template <class ParseContext>
constexpr auto parse_flags(ParseContext& ctx, Flags& flags) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
        flags.alternate = true;
        ++it;
    }
    if (it != ctx.end() && (*it == 'x' || *it == 'X')) {
        flags.hex = *it == 'x' ? Hex::Lower : Hex::Upper;
        ++it;
    }
    if (it != ctx.end() && *it != '}') ctx.on_error("a debug text takes only the flags #, x and X");
    return it;
}

// The fmt formatter of a type printed by its debug text, which `Write{}(formatter, value)` writes; a
// formatter specialisation derives from it, so that the type formats in no other way.
template <class T, class Write>
struct TextFormatter {
    Flags flags;

    template <class ParseContext>
    constexpr auto parse(ParseContext& ctx) {
        return parse_flags(ctx, flags);
    }

    template <class FormatContext>
    auto format(const T& value, FormatContext& ctx) const {
        IteratorSink sink(ctx.out());
        Formatter f(sink, flags);
        Write{}(f, value);
        return sink.out();
    }
};

struct WriteRecord {
    template <Record R>
    void operator()(Formatter& f, const R& record) const {
        write(f, record);
    }
};

}  // namespace wire::debug

// Every generated record formats as its debug text, and in no other way.
template <wire::Record R>
struct fmt::formatter<R, char> : wire::debug::TextFormatter<R, wire::debug::WriteRecord> {};
