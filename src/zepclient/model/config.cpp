/*
 * Moves ClientConfig between memory, its property-list file and JSON. Loading goes from
 * load_config through read_whole to read_config_file, which picks the XML or the binary parser by
 * the leading bytes and hands each known entry to read_field. Saving goes from save_config through
 * config_file_text and write_field to write_whole. Reader, writer and JSON form all walk the
 * described members of the record and branch on the member type at compile time, so a member's
 * name is its key in each form.
 */
#include "zepclient/model/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <limits>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "commons/log.h"
#include "platform/plist/plist.h"
#include "zepclient/model/binary_plist.h"
#include "zepclient/platform/dirs.h"

namespace zepclient::model {
namespace {

namespace plist = ::platform::plist;
using commons::Err;
using Rules = commons::fields::FieldRules<ClientConfig>;

// Lists the allowed codes for an error text: {0, 1} gives "0 or 1", {0, 2} gives "one of: 0, 1,
// 2".
std::string codes_text(commons::fields::Codes codes) {
    if (codes.max - codes.min == 1) return fmt::format("{} or {}", codes.min, codes.max);
    std::string out = "one of: ";
    for (auto code = codes.min; code <= codes.max; ++code)
        out += fmt::format("{}{}", code == codes.min ? "" : ", ", code);
    return out;
}

// Numbers are shown with their value, other kinds by name alone, so a string's content stays out
// of a type error. A real without a fraction prints without one: 60.0 gives "real 60".
std::string found_text(const plist::PlistValue& value) {
    struct {
        std::string operator()(const std::string&) const { return "a string"; }
        std::string operator()(bool) const { return "a boolean"; }
        std::string operator()(std::int64_t n) const { return fmt::format("integer {}", n); }
        std::string operator()(const plist::PlistArray&) const { return "an array"; }
        std::string operator()(const plist::PlistDict&) const { return "a dictionary"; }
        std::string operator()(const plist::PlistReal& n) const { return fmt::format("real {}", n.value); }
        std::string operator()(const plist::PlistDate&) const { return "a date"; }
        std::string operator()(const plist::PlistData&) const { return "data"; }
    } visit;
    return std::visit(visit, value.value);
}

Err<std::string> wrong_type(std::string_view key, const plist::PlistValue& value, std::string_view expected) {
    return Err{fmt::format("invalid type for {}: {}, expected {}", key, found_text(value), expected)};
}

// Reads one field of type T from its plist value.
template <class T>
commons::Result<void, std::string> read_field(T& out, const plist::PlistValue& value, std::string_view key) {
    if constexpr (commons::fields::is_optional<T>) {
        // Reads into a local first and assigns on success, so a failure leaves the optional as it
        // was. The key is passed on, so the code rules of a field such as duplex hold for the
        // value inside.
        typename T::value_type read{};
        VORTA_TRY(read_field(read, value, key));
        out = std::move(read);
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        const auto* text = std::get_if<std::string>(&value.value);
        if (!text) return wrong_type(key, value, "a string");
        out = *text;
        return {};
    } else if constexpr (std::is_same_v<T, commons::Uuid>) {
        const auto* text = std::get_if<std::string>(&value.value);
        if (!text) return wrong_type(key, value, "a UUID string");
        const auto uuid = commons::Uuid::parse(*text);
        if (!uuid) return Err{fmt::format("invalid UUID for {}: {:?}", key, *text)};
        out = *uuid;
        return {};
    } else if constexpr (std::is_same_v<T, bool>) {
        const auto* flag = std::get_if<bool>(&value.value);
        if (!flag) return wrong_type(key, value, "a boolean");
        out = *flag;
        return {};
    } else {
        using Number =
            typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
        const auto* number = std::get_if<std::int64_t>(&value.value);
        if (!number) return wrong_type(key, value, "an integer");
        // The type's range comes before the codes, and both before the cast: for prompt_type, 300
        // exceeds the 255 of std::uint8_t and is out of range, while 3 fits and fails the codes.
        // Both limits must fit std::int64_t; with a std::uint64_t member the comparison would turn
        // unsigned and let -1 pass.
        if (*number < std::numeric_limits<Number>::min() || *number > std::numeric_limits<Number>::max())
            return Err{fmt::format("integer {} is out of range for {}", *number, key)};
        // Codes come from the rules table by key, but for an enum from its enumerators, which
        // replace the table's answer.
        std::optional<commons::fields::Codes> codes = Rules::codes(key);
        if constexpr (std::is_enum_v<T>) codes = commons::fields::contiguous_codes<T>();
        if (codes && (*number < codes->min || *number > codes->max))
            return Err{fmt::format("invalid value: {}, expected {}", *number, codes_text(*codes))};
        out = static_cast<T>(*number);
        return {};
    }
}

// An absent optional writes neither key nor value, since a property list has no null. Keys are
// member names and need no escaping; string values go through xml_text, as a bare & or < in them
// would break the XML.
template <class T>
void write_field(std::string& out, std::string_view key, const T& value) {
    if constexpr (commons::fields::is_optional<T>) {
        if (value) write_field(out, key, *value);
        return;
    } else {
        out += fmt::format("\t<key>{}</key>\n", key);
        if constexpr (std::is_same_v<T, std::string>) {
            out += fmt::format("\t<string>{}</string>\n", plist::xml_text(value));
        } else if constexpr (std::is_same_v<T, commons::Uuid>) {
            out += fmt::format("\t<string>{}</string>\n", value.to_string());
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "\t<true/>\n" : "\t<false/>\n";
        } else if constexpr (std::is_enum_v<T>) {
            out += fmt::format("\t<integer>{}</integer>\n", static_cast<std::underlying_type_t<T>>(value));
        } else {
            out += fmt::format("\t<integer>{}</integer>\n", static_cast<std::int64_t>(value));
        }
    }
}

commons::Result<void, platform::AppError> write_whole(const std::filesystem::path& path, std::string_view text) {
    // mkostemp replaces the X's in place, so the string must be writable, and it creates the file
    // with access for the owner alone. The file sits beside the target because rename works only
    // within one file system.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Err{platform::AppError::io(std::error_code(errno, std::generic_category()))};
    // Takes the error as an argument because close and unlink may change errno.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Err{platform::AppError::io(std::error_code(error, std::generic_category()))};
    };
    for (std::size_t written = 0; written < text.size();) {
        // write may take only part of the text; the loop goes on from there and repeats a call
        // that a signal interrupted.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, as otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    // fail is not used from here on: the descriptor must not be closed a second time, as its
    // number may already belong to another file.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Err{platform::AppError::io(std::error_code(error, std::generic_category()))};
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Err{platform::AppError::io(std::error_code(error, std::generic_category()))};
    }
    return {};
}

// The bytes of a regular file; nothing when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and counts as success, so an empty file gives an empty
        // string, not nullopt. A negative result drops what was read so far.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

ClientConfig ClientConfig::make_default() {
    ClientConfig config;
    config.install_id = commons::Uuid::new_v4();
    return config;
}

commons::Result<std::filesystem::path, platform::AppError> config_file_path() {
    VORTA_TRY_ASSIGN(auto dirs, platform::project_dirs());
    return dirs.config_dir / (std::string(platform::kAppName) + ".plist");
}

commons::Result<ClientConfig, std::string> read_config_file(std::span<const std::byte> bytes) {
    return read_config_file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Starts from a default record and overwrites the members the file names. The first error ends the
// reading and drops the record, so a caller gets a whole configuration or none. When the file has
// no install_id, each reading draws another.
commons::Result<ClientConfig, std::string> read_config_file(std::string_view text) {
    VORTA_TRY_ASSIGN(plist::PlistValue root,
                     text.starts_with(kBinaryPlistMagic) ? parse_binary_plist(text) : plist::parse_plist(text));
    const auto* dict = std::get_if<plist::PlistDict>(&root.value);
    if (!dict) return Err{fmt::format("invalid type: {}, expected a dictionary", found_text(root))};
    ClientConfig config = ClientConfig::make_default();
    std::set<std::string_view> seen;
    for (const auto& entry : *dict) {
        commons::Result<void, std::string> read;
        bool known = false;
        // The walk over the members is not cut short on a match, so known makes the remaining ones
        // pass. Names compare exactly: "Locale" matches none, read stays a success and the entry
        // is skipped.
        commons::fields::for_each_member<ClientConfig>([&](auto member) {
            if (known || entry.key != member.name) return;
            known = true;
            // Checked before read_field, so a repeated key is refused even when both values agree.
            if (!seen.insert(member.name).second) {
                read = Err{fmt::format("duplicate field `{}`", member.name)};
                return;
            }
            read = read_field(config.*member.pointer, entry.value, member.name);
        });
        if (!read) return Err{std::move(read).error()};
    }
    return config;
}

std::string config_file_text(const ClientConfig& config) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    commons::fields::for_each_member<ClientConfig>(
        [&](auto member) { write_field(out, member.name, config.*member.pointer); });
    out += "</dict>\n</plist>";
    return out;
}

nlohmann::ordered_json config_json(const ClientConfig& config) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The fixed return type gives all branches one type, which the conditional expression below
    // needs beside its null.
    const auto plain = [](const auto& value) -> nlohmann::ordered_json {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, commons::Uuid>)
            return value.to_string();
        else if constexpr (std::is_enum_v<T>)
            return static_cast<std::underlying_type_t<T>>(value);
        else if constexpr (std::is_same_v<T, std::uint8_t>)
            return static_cast<unsigned>(value);
        else
            return value;
    };
    commons::fields::for_each_member<ClientConfig>([&](auto member) {
        const auto& value = config.*member.pointer;
        if constexpr (commons::fields::is_optional<std::remove_cvref_t<decltype(value)>>)
            out[member.name] = value ? plain(*value) : nlohmann::ordered_json(nullptr);
        else
            out[member.name] = plain(value);
    });
    return out;
}

// There is no partial result: a single bad value, such as storage_type 2, means defaults for the
// valid fields beside it too, with a new install_id.
ClientConfig load_config(const commons::Result<std::filesystem::path, platform::AppError>& path) {
    if (!path) return ClientConfig::make_default();
    LOG_DEBUG("Loading configuration from {}", path->string());
    const auto content = read_whole(*path);
    if (!content) return ClientConfig::make_default();
    auto config = read_config_file(*content);
    if (config) return std::move(config).value();
    LOG_ERROR("{}", config.error());
    return ClientConfig::make_default();
}

commons::Result<void, platform::AppError> save_config_to(const ClientConfig& config,
                                                         const std::filesystem::path& path) {
    LOG_DEBUG("Saving configuration to {}", path.string());
    std::error_code ignored;
    // The mode is set only on a directory made here, and only on its last level; an existing one
    // keeps its mode. A failure to create it surfaces in write_whole, where mkostemp then fails.
    if (!std::filesystem::exists(path.parent_path(), ignored)) {
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
    }
    return write_whole(path, config_file_text(config));
}

commons::Result<void, platform::AppError> save_config(const ClientConfig& config) {
    VORTA_TRY_ASSIGN(auto path, config_file_path());
    return save_config_to(config, path);
}

}  // namespace zepclient::model
