/*
 * Encodes the job, its outcome, the PJL header and log records for transport, decodes them again,
 * and passes descriptors over a socket. A job becomes MessagePack: the write and read overloads
 * walk a described struct's members in the same order and send no member names, so both ends need
 * the same field list. Outcomes, headers and records are single lines whose parts are split at raw
 * tabs first and unescaped afterwards. Decoding starts from a whole-buffer check, which the Reader
 * relies on. Nothing is kept between calls: a Writer or Reader serves one job.
 */
#include "voskel/sandbox/protocol.h"

#include <msgpuck.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "commons/fields.h"

namespace voskel::sandbox {
namespace {

using commons::Err;

// ---- the job: every field in declaration order, a record as an array ------------------------------

class Writer {
public:
    // Grows the buffer by `size`, lets `encode` write there, then cuts the buffer at the end
    // pointer it returns. `size` must therefore cover all that `encode` writes, and `encode` must
    // not write to this Writer itself, since a resize could move the memory it holds.
    template <class Encode>
    void put(std::size_t size, Encode encode) {
        const std::size_t at = out_.size();
        out_.resize(at + size);
        char* end = encode(out_.data() + at);
        out_.resize(static_cast<std::size_t>(end - out_.data()));
    }
    // Moves the buffer out, so it is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

void write(Writer& w, bool v) {
    w.put(mp_sizeof_bool(v), [&](char* p) { return mp_encode_bool(p, v); });
}
void write(Writer& w, double v) {
    w.put(mp_sizeof_double(v), [&](char* p) { return mp_encode_double(p, v); });
}
// The length goes in front of the bytes, so text with tabs, line feeds or NULs needs no escaping
// here, unlike in the lines further down.
void write(Writer& w, std::string_view v) {
    const auto size = static_cast<std::uint32_t>(v.size());
    w.put(mp_sizeof_str(size), [&](char* p) { return mp_encode_str(p, v.data(), size); });
}
void write_uint(Writer& w, std::uint64_t v) {
    w.put(mp_sizeof_uint(v), [&](char* p) { return mp_encode_uint(p, v); });
}
// mp_encode_int is for negative numbers only, so 5 goes out as MP_UINT and -5 as MP_INT.
// read_integer accepts both types for a signed field.
void write_int(Writer& w, std::int64_t v) {
    if (v >= 0) return write_uint(w, static_cast<std::uint64_t>(v));
    w.put(mp_sizeof_int(v), [&](char* p) { return mp_encode_int(p, v); });
}
void write_nil(Writer& w) {
    w.put(mp_sizeof_nil(), [](char* p) { return mp_encode_nil(p); });
}
void write_array(Writer& w, std::uint32_t count) {
    w.put(mp_sizeof_array(count), [&](char* p) { return mp_encode_array(p, count); });
}

template <class T>
void write(Writer& w, const T& v);

// An empty optional is a single nil and a set one is the bare value, so either way it fills one
// slot of its record's array and the field count holds.
template <class T>
void write(Writer& w, const std::optional<T>& v) {
    if (v) {
        write(w, *v);
    } else {
        write_nil(w);
    }
}

// The pairs go out in the map's iteration order, which is unspecified: two equal jobs may encode
// to different bytes.
void write(Writer& w, const std::unordered_map<std::string, std::string>& map) {
    const auto count = static_cast<std::uint32_t>(map.size());
    w.put(mp_sizeof_map(count), [&](char* p) { return mp_encode_map(p, count); });
    for (const auto& [key, value] : map) {
        write(w, std::string_view(key));
        write(w, std::string_view(value));
    }
}

// Laid out by hand as kind, width, height; the read overload for this type expects the same three
// in the same order.
void write(Writer& w, const OutputPageSize& size) {
    write_array(w, 3);
    write_uint(w, static_cast<std::uint64_t>(size.kind));
    write(w, size.width);
    write(w, size.height);
}

// Takes what no overload above matches better. A std::string lands here, not in the string_view
// overload, because the template fits it without a conversion; bool and double go to their own
// overloads, which win over a template on an equal match.
template <class T>
void write(Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        write(w, std::string_view(v));
    } else if constexpr (std::is_enum_v<T>) {
        write_uint(w, static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        write_int(w, v);
    } else if constexpr (std::is_integral_v<T>) {
        write_uint(w, v);
    } else {
        static_assert(commons::fields::Described<T>, "no encoding for this field type");
        write_array(w, static_cast<std::uint32_t>(commons::fields::field_count<T>));
        // Each member picks its own overload, so a nested record becomes a nested array.
        commons::fields::for_each_member<T>([&](auto member) { write(w, v.*member.pointer); });
    }
}

// Reads a buffer mp_check has found whole; each read checks the type it expects.
class Reader {
public:
    explicit Reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // Reads the byte at the cursor with no bounds check; is() tests for the end before calling it.
    mp_type type() const { return mp_typeof(*at_); }
    bool is(mp_type t) const { return at_ < end_ && type() == t; }
    // The msgpuck decoders move the cursor through this pointer, past the value they return.
    const char** at() { return &at_; }
    bool at_end() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
};

using Read = bool;

Read read(Reader& r, bool& out) {
    if (!r.is(MP_BOOL)) return false;
    out = mp_decode_bool(r.at());
    return true;
}

// An integer or a 32-bit float is refused, not converted, since the writer sends a double as
// MP_DOUBLE.
Read read(Reader& r, double& out) {
    if (r.is(MP_DOUBLE)) {
        out = mp_decode_double(r.at());
        return true;
    }
    return false;
}

Read read(Reader& r, std::string& out) {
    if (!r.is(MP_STR)) return false;
    std::uint32_t size = 0;
    // `text` points into the job's bytes; the assign copies it, so the result can outlive them.
    const char* text = mp_decode_str(r.at(), &size);
    out.assign(text, size);
    return true;
}

// An MP_UINT must fit T: for a uint8_t field 255 passes and 256 fails. An MP_INT is refused when T
// is unsigned. After a false the cursor may already be past the value, so callers give up and do
// not try another type.
template <class T>
Read read_integer(Reader& r, T& out) {
    if (r.is(MP_UINT)) {
        const std::uint64_t v = mp_decode_uint(r.at());
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (r.is(MP_INT)) {
        const std::int64_t v = mp_decode_int(r.at());
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min()) return false;
            out = static_cast<T>(v);
            return true;
        }
    }
    return false;
}

// The count must match exactly, so a record from a build with one field more or less is refused,
// not read out of step.
Read read_array(Reader& r, std::uint32_t count) {
    return r.is(MP_ARRAY) && mp_decode_array(r.at()) == count;
}

template <class T>
Read read(Reader& r, T& out);

template <class T>
Read read(Reader& r, std::optional<T>& out) {
    if (r.is(MP_NIL)) {
        mp_decode_nil(r.at());
        out.reset();
        return true;
    }
    // Decoded into a local first, so a failed read leaves `out` as it was.
    T value{};
    if (!read(r, value)) return false;
    out = std::move(value);
    return true;
}

Read read(Reader& r, std::unordered_map<std::string, std::string>& out) {
    if (!r.is(MP_MAP)) return false;
    const std::uint32_t count = mp_decode_map(r.at());
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key, value;
        if (!read(r, key) || !read(r, value)) return false;
        // When a key comes twice, the later value wins.
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
}

Read read(Reader& r, OutputPageSize& out) {
    std::uint8_t kind = 0;
    // The code is checked before the cast below. Only 0 to 2 pass, so a kind added with a higher
    // code needs this bound raised too.
    if (!read_array(r, 3) || !read_integer(r, kind) || kind > 2 || !read(r, out.width) || !read(r, out.height))
        return false;
    out.kind = static_cast<OutputPageSize::Kind>(kind);
    return true;
}

template <class T>
Read read(Reader& r, T& out) {
    if constexpr (std::is_enum_v<T>) {
        constexpr auto codes = commons::fields::contiguous_codes<T>();
        std::underlying_type_t<T> code{};
        // A code outside the enum's range never becomes a value of it: Task has the codes 0 and 1,
        // so 2 is refused.
        if (!read_integer(r, code) || code < codes.min || code > codes.max) return false;
        out = static_cast<T>(code);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(r, out);
    } else {
        static_assert(commons::fields::Described<T>, "no decoding for this field type");
        if (!read_array(r, static_cast<std::uint32_t>(commons::fields::field_count<T>))) return false;
        bool ok = true;
        // After the first failure the && keeps the remaining members from being read at a cursor
        // that no longer fits them.
        commons::fields::for_each_member<T>([&](auto member) { ok = ok && read(r, out.*member.pointer); });
        return ok;
    }
}

// ---- the lines: tabs separate the parts, and a part's own tabs and line ends are escaped ----------

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // The backslash is doubled as well; otherwise a text that holds a backslash followed
            // by an n would come back as a line feed.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

// The reverse of escaped. A backslash at the very end, or before a character escaped never puts
// there, makes the whole text invalid.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

constexpr std::string_view kOk = "ok";
constexpr std::string_view kHeader = "header";

// The last line of a child's output, without its line feed; empty when the output does not end in one.
std::string_view last_line(std::string_view text) {
    if (!text.ends_with('\n')) return {};
    // The final line feed goes first, so that rfind finds the one before the last line:
    // "noise\nok\n" gives "ok". With no earlier line feed the whole text is the line.
    text.remove_suffix(1);
    if (const auto start = text.rfind('\n'); start != std::string_view::npos) text.remove_prefix(start + 1);
    return text;
}

// An outcome's name on the line, and whether a tab and escaped text follow it. parse_outcome looks
// for names with text only on lines that have a tab, and for the others only on lines without one,
// so a change of has_text needs a change there.
struct Kind {
    std::string_view name;
    bool has_text;
};
// An I/O error that ran out of disk says so in its kind, so that the service can keep the job for later.
constexpr Kind kIo{"io", true}, kIoNoSpace{"io-no-space", true}, kMessage{"message", true},
    kConvertIo{"convert-io", true}, kConvertIoNoSpace{"convert-io-no-space", true}, kParseError{"parse-error", false},
    kNotSupported{"not-supported", false}, kConversionFailed{"conversion-failed", false},
    kNotImplemented{"not-implemented", false};

bool no_space(const IoError* error) {
    return error && commons::is_no_space(error->code());
}

// The I/O error of a line that says the disk was full: its text, with a code that says so.
IoError no_space_error(std::string text) {
    return IoError(std::error_code(ENOSPC, std::system_category()), std::move(text));
}

std::string line_of(const Kind& kind, std::string_view text = {}) {
    return kind.has_text ? fmt::format("{}\t{}\n", kind.name, escaped(text)) : fmt::format("{}\n", kind.name);
}

}  // namespace

std::string encode_job(const ChildJob& job) {
    Writer w;
    write(w, job);
    return w.take();
}

commons::Result<ChildJob, std::string> decode_job(std::string_view bytes) {
    // msgpuck's decoders do not check bounds, so mp_check walks the value before any of them runs.
    // It leaves `check` after the first value, and anything but the exact end means leftover
    // bytes.
    const char* check = bytes.data();
    if (bytes.empty() || mp_check(&check, bytes.data() + bytes.size()) != 0 || check != bytes.data() + bytes.size())
        return Err{std::string("the job is not one MessagePack value")};
    Reader r(bytes);
    ChildJob job;
    if (!read(r, job) || !r.at_end()) return Err{std::string("the job is not a render job")};
    return job;
}

std::string outcome_line(const commons::Result<void, RenderError>& outcome) {
    if (outcome) return std::string(kOk) + "\n";
    const auto& error = outcome.error().value();
    // The cases are positions in the error's variant, so reordering its alternatives means
    // renumbering them. Whatever matches no case leaves the switch and is written as
    // not-implemented.
    switch (error.index()) {
        case 0: return line_of(no_space(&std::get<0>(error)) ? kIoNoSpace : kIo, std::get<0>(error).to_string());
        case 1: return line_of(kMessage, std::get<1>(error));
        case 2: {
            const ConvertError& convert = std::get<2>(error);
            switch (convert.kind()) {
                case ConvertError::Kind::Io:
                    return line_of(no_space(convert.io_error()) ? kConvertIoNoSpace : kConvertIo, convert.to_string());
                case ConvertError::Kind::ParseError: return line_of(kParseError);
                case ConvertError::Kind::NotSupported: return line_of(kNotSupported);
                case ConvertError::Kind::ConversionFailed: return line_of(kConversionFailed);
            }
            break;
        }
        default: break;
    }
    return line_of(kNotImplemented);
}

std::optional<commons::Result<void, RenderError>> parse_outcome(std::string_view text) {
    // The last line counts: whatever a library printed before it is not the outcome.
    if (!text.ends_with('\n')) return std::nullopt;
    text = last_line(text);
    // Without a tab, find gives npos and the name is the whole line. An empty text after a tab
    // still counts as a message.
    const auto tab = text.find('\t');
    const std::string_view name = text.substr(0, tab);
    std::optional<std::string> message;
    if (tab != std::string_view::npos) {
        message = unescaped(text.substr(tab + 1));
        if (!message) return std::nullopt;
    }
    using Outcome = commons::Result<void, RenderError>;
    if (!message) {
        if (name == kOk) return Outcome{};
        if (name == kParseError.name) return Outcome{Err{RenderError::convert(ConvertError::parse_error())}};
        if (name == kNotSupported.name) return Outcome{Err{RenderError::convert(ConvertError::not_supported())}};
        if (name == kConversionFailed.name)
            return Outcome{Err{RenderError::convert(ConvertError::conversion_failed())}};
        if (name == kNotImplemented.name) return Outcome{Err{RenderError::not_implemented()}};
        return std::nullopt;
    }
    // Only the text crosses over, so these errors are rebuilt from it; the two no-space names also
    // bring back the disk-full code.
    if (name == kIo.name) return Outcome{Err{RenderError::io(IoError(std::move(*message)))}};
    if (name == kIoNoSpace.name) return Outcome{Err{RenderError::io(no_space_error(std::move(*message)))}};
    if (name == kMessage.name) return Outcome{Err{RenderError::message(std::move(*message))}};
    if (name == kConvertIo.name)
        return Outcome{Err{RenderError::convert(ConvertError::io(IoError(std::move(*message))))}};
    if (name == kConvertIoNoSpace.name)
        return Outcome{Err{RenderError::convert(ConvertError::io(no_space_error(std::move(*message))))}};
    return std::nullopt;
}

// The language and a name and value per variable always make an odd number of parts, which
// parse_header_outcome checks.
std::string header_line(const pjl::PjlInfo& info) {
    std::string line = fmt::format("{}\t{}", kHeader, escaped(info.language));
    for (const auto& [name, value] : info.vars)
        line += fmt::format("\t{}\t{}", escaped(name), escaped(value));
    return line + "\n";
}

std::optional<commons::Result<pjl::PjlInfo, RenderError>> parse_header_outcome(std::string_view text) {
    using Outcome = commons::Result<pjl::PjlInfo, RenderError>;
    std::string_view line = last_line(text);
    // starts_with comes first: it guarantees the line is long enough for substr not to throw. The
    // tab test then turns away a longer word such as "headers".
    if (!line.starts_with(kHeader) || line.substr(kHeader.size(), 1) != "\t") {
        // An error, as a render reports it; "ok" without a header is no outcome of this task.
        auto outcome = parse_outcome(text);
        if (!outcome || *outcome) return std::nullopt;
        return Outcome{Err{std::move(*outcome).error()}};
    }
    line.remove_prefix(kHeader.size() + 1);
    std::vector<std::string> parts;
    // Escaped parts hold no raw tab, so each one found is a separator. The part after the last tab
    // is stored before the loop ends, even when empty.
    while (true) {
        const auto tab = line.find('\t');
        auto part = unescaped(line.substr(0, tab));
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    // "PDF", "TRQCOPIES", "2" is three parts and passes; a name without its value makes two and is
    // refused. The odd count also keeps parts[i + 1] in range below.
    if (parts.size() % 2 != 1) return std::nullopt;
    pjl::PjlInfo info;
    info.language = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); i += 2) {
        // Each name once, as the header's own reading keeps them.
        if (!info.vars.emplace(std::move(parts[i]), std::move(parts[i + 1])).second) return std::nullopt;
    }
    return Outcome{std::move(info)};
}

std::string record_line(commons::log::Level level, std::string_view target, std::string_view message) {
    return fmt::format("{}\t{}\t{}\n", static_cast<int>(level), escaped(target), escaped(message));
}

// Expects the line without its line feed, which would otherwise stay in the message. The level is
// one digit from 1 to 5; an empty target is refused, an empty message is not.
std::optional<Record> parse_record(std::string_view line) {
    if (line.size() < 2 || line[0] < '1' || line[0] > '5' || line[1] != '\t') return std::nullopt;
    const auto level = static_cast<commons::log::Level>(line[0] - '0');
    line.remove_prefix(2);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    auto target = unescaped(line.substr(0, tab));
    auto message = unescaped(line.substr(tab + 1));
    if (!target || !message || target->empty()) return std::nullopt;
    return Record{level, std::move(*target), std::move(*message)};
}

// ---- descriptors over a local socket ---------------------------------------------------------------

std::optional<std::vector<int>> receive_fds(int socket, std::size_t count) {
    // The descriptors travel beside one byte of ordinary data, whose value is not looked at. With
    // that byte in each message, a read of 0 means the other side has closed.
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which a program
        // started by another thread could inherit them.
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // EAGAIN goes on: `control` is zeroed, so the loop below finds no descriptors and the result
    // is an empty list.
    if (n == 0 || (n < 0 && errno != EAGAIN)) return std::nullopt;
    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the header too. With 4-byte ints, two descriptors leave 8 bytes after
        // the subtraction, hence 2.
        const std::size_t received = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const std::size_t at = fds.size();
        fds.resize(at + received);
        std::memcpy(fds.data() + at, CMSG_DATA(header), received * sizeof(int));
    }
    // With a count of 2, two or three descriptors are returned and are the caller's to close; one
    // or four are closed here.
    if (fds.size() == count || fds.size() == count + 1) return fds;
    for (int fd : fds)
        ::close(fd);
    return std::vector<int>();
}

bool send_fds(int socket, const std::vector<int>& fds) {
    // The control buffer below has room for kMaxFds descriptors and no more.
    if (fds.empty() || fds.size() > kMaxFds) return false;
    char byte = 'j';
    iovec part{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(kMaxFds * sizeof(int))]{};
    const std::size_t size = fds.size() * sizeof(int);
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    // The buffer length includes the padding after the data, while cmsg_len below leaves it out.
    message.msg_controllen = CMSG_SPACE(size);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(header), fds.data(), size);
    ssize_t n;
    do {
        // With MSG_NOSIGNAL a closed peer shows up as an error and a false result; a SIGPIPE could
        // end the process.
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace voskel::sandbox
