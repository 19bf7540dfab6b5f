/*
 * Turns the [core] table of a TOML file into a CoreConfiguration and back. Loading reads the whole
 * file, checks that it is UTF-8, parses it, and lays the known keys one by one over a set of
 * defaults, stopping at the first bad value. Saving builds the complete text in memory and hands
 * it to write_file_replacing, which swaps it in by a rename so that readers see either the old
 * file or the new one. The small file holding the registered UUID is written by the same routine.
 * Failures come back as values, with the path and, for a bad key, its name in the message.
 */
#include "clientapp/core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "clientapp/core/init.h"
#include "clientapp/core/utf8.h"
#include "commons/ascii.h"
#include "platform/unix/web_port_file.h"

namespace zepmorvik::config {
namespace fs = std::filesystem;
using commons::Err;
using commons::log::Level;

namespace {

constexpr std::string_view kInvalidOperationMode = "Invalid operation mode";

// Must be called straight after the failed call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Problems of content, from bad syntax to a value of the wrong type, share this kind and error
// code; the text tells them apart.
ConfigError parse_error(const fs::path& path, std::string what) {
    return {ConfigError::Kind::Parse, fmt::format("invalid configuration file {}: {}", path.native(), what),
            std::make_error_code(std::errc::invalid_argument)};
}

// Gives the bytes as they are, with no check of their encoding. A missing file gets a kind of its
// own, so a caller can tell "not configured yet" from a file that exists but can't be read.
commons::Result<std::string, ConfigError> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const auto code = last_error();
        const auto kind =
            code == std::errc::no_such_file_or_directory ? ConfigError::Kind::NotFound : ConfigError::Kind::Io;
        return Err{ConfigError{
            kind, fmt::format("cannot read configuration file {}: {}", path.native(), code.message()), code}};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        // A read may return less than asked, so only a result of 0 means the end. A file of 10000
        // bytes takes at least two reads with data and then the one that returns 0.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The code is saved before close, which may set errno itself. An interrupted read
            // (EINTR) doesn't get here: the loop simply tries again.
            const auto code = last_error();
            ::close(fd);
            return Err{ConfigError{ConfigError::Kind::Io,
                                   fmt::format("cannot read configuration file {}: {}", path.native(), code.message()),
                                   code}};
        }
    }
    ::close(fd);
    return text;
}

// The value of one key of [core], checked against the key's type; an error names the key.
class KeyReader {
public:
    // Keeps references and a view, no copies, so a reader must not outlive the path, the key or
    // the parsed table. ZepConfig::load makes a fresh one for each key and drops it after
    // read_key.
    KeyReader(const fs::path& path, std::string_view key, const toml::node& node)
        : path_(path), key_(key), node_(node) {}

    // An empty string passes; only the type is checked.
    commons::Result<std::string, ConfigError> text() const {
        if (const auto* s = node_.as_string()) return s->get();
        return fail("expected a string");
    }

    // A value that is no string and a string that is no UUID end in the same message.
    commons::Result<commons::Uuid, ConfigError> uuid() const {
        if (const auto* s = node_.as_string())
            if (auto parsed = commons::Uuid::parse(s->get())) return *parsed;
        return fail("expected a string holding a UUID");
    }

    commons::Result<std::uint16_t, ConfigError> port() const {
        // The range is checked on the 64-bit integer before it is narrowed; otherwise 65536 would
        // turn into port 0. Quoted numbers and floats such as 80.0 are no TOML integers and are
        // refused.
        if (const auto* i = node_.as_integer())
            if (i->get() >= 0 && i->get() <= 65535) return static_cast<std::uint16_t>(i->get());
        return fail("expected an integer from 0 to 65535");
    }

    // Render limits: a whole number from 1 to 2^31 - 1.
    commons::Result<std::uint32_t, ConfigError> positive() const {
        // The upper bound 0x7fffffff is the 2147483647 of the message, so the value also fits a
        // signed 32-bit integer.
        if (const auto* i = node_.as_integer())
            if (i->get() >= 1 && i->get() <= 0x7fffffff) return static_cast<std::uint32_t>(i->get());
        return fail("expected an integer from 1 to 2147483647");
    }

    // A number of bytes: an integer of at least `least` (0 or 1).
    commons::Result<std::uint64_t, ConfigError> byte_count(std::int64_t least = 1) const {
        // The cast to unsigned relies on `least` not being negative: with 0 or 1, a value such as
        // -5 is refused here and can't become a huge count.
        if (const auto* i = node_.as_integer())
            if (i->get() >= least) return static_cast<std::uint64_t>(i->get());
        return fail(least > 0 ? "expected a positive number of bytes" : "expected a number of bytes");
    }

    commons::Result<bool, ConfigError> boolean() const {
        if (const auto* b = node_.as_boolean()) return b->get();
        return fail("expected true or false");
    }

    // An array of absolute paths; an empty array is no directory.
    commons::Result<std::vector<fs::path>, ConfigError> absolute_paths() const {
        const auto* array = node_.as_array();
        if (!array) return fail("expected an array of absolute paths");
        std::vector<fs::path> paths;
        for (const auto& element : *array) {
            const auto* s = element.as_string();
            // One bad element, be it a number or a relative path like "out", rejects the whole
            // array, so a list is never taken in part.
            if (!s || !fs::path(s->get()).is_absolute()) return fail("expected an array of absolute paths");
            paths.emplace_back(s->get());
        }
        return paths;
    }

    // The spelling must match exactly: "api" is accepted on the command line by
    // parse_operation_mode but refused here. to_toml writes these same two words.
    commons::Result<OperationMode, ConfigError> operation_mode() const {
        if (const auto* s = node_.as_string()) {
            if (s->get() == "Channel") return OperationMode::Channel;
            if (s->get() == "Api") return OperationMode::Api;
        }
        return fail("expected \"Channel\" or \"Api\"");
    }

    commons::Result<PrinterPortType, ConfigError> port_type() const {
        if (const auto* s = node_.as_string()) {
            if (s->get() == "Zep") return PrinterPortType::Zep;
            if (s->get() == "Ipp") return PrinterPortType::Ipp;
        }
        return fail("expected \"Zep\" or \"Ipp\"");
    }

    commons::Result<Level, ConfigError> level() const {
        if (const auto* s = node_.as_string())
            if (auto level = commons::log::parse_level(s->get())) return *level;
        return fail("expected one of OFF, ERROR, WARN, INFO, DEBUG, TRACE");
    }

private:
    // Returns the bare Err, not a Result, so that readers of different value types can all return
    // it directly.
    Err<ConfigError> fail(std::string_view expected) const {
        return Err{parse_error(path_, fmt::format("key '{}': {}", key_, expected))};
    }

    const fs::path& path_;
    std::string_view key_;
    const toml::node& node_;
};

// Matches one key to its field and to the reader for its type. A new setting needs a branch here
// and a line in ZepConfig::to_toml, or it is lost on the next save.
commons::Result<void, ConfigError> read_key(CoreConfiguration& c, const KeyReader& r, std::string_view key) {
    if (key == "primary-address") {
        VORTA_TRY_ASSIGN(c.primary_address, r.text());
    } else if (key == "primary-port") {
        VORTA_TRY_ASSIGN(c.primary_port, r.port());
    } else if (key == "account-domain") {
        VORTA_TRY_ASSIGN(c.account_domain, r.text());
    } else if (key == "uuid") {
        VORTA_TRY_ASSIGN(c.uuid, r.uuid());
    } else if (key == "data-location") {
        VORTA_TRY_ASSIGN(c.data_location, r.text());
    } else if (key == "operation-mode") {
        VORTA_TRY_ASSIGN(c.operation_mode, r.operation_mode());
    } else if (key == "log-level") {
        VORTA_TRY_ASSIGN(c.log_level, r.level());
    } else if (key == "api-key") {
        VORTA_TRY_ASSIGN(c.api_key, r.text());
    } else if (key == "keystore") {
        VORTA_TRY_ASSIGN(c.keystore, r.text());
    } else if (key == "keystore-password") {
        VORTA_TRY_ASSIGN(c.keystore_password, r.text());
    } else if (key == "identity-alias") {
        VORTA_TRY_ASSIGN(c.identity_alias, r.text());
    } else if (key == "port-type") {
        VORTA_TRY_ASSIGN(c.port_type, r.port_type());
    } else if (key == "install-id") {
        VORTA_TRY_ASSIGN(c.install_id, r.uuid());
    } else if (key == "accept-invalid-certs") {
        VORTA_TRY_ASSIGN(c.accept_invalid_certs, r.boolean());
    } else if (key == "file-output-directories") {
        VORTA_TRY_ASSIGN(c.file_output_directories, r.absolute_paths());
    } else if (key == "session-verifying-key") {
        VORTA_TRY_ASSIGN(c.session_verifying_key, r.text());
    } else if (key == "max-job-size") {
        VORTA_TRY_ASSIGN(c.max_job_size, r.byte_count());
    } else if (key == "min-free-space") {
        // Zero is a valid value here, whereas "max-job-size = 0" is refused because byte_count
        // asks for at least 1 by default.
        VORTA_TRY_ASSIGN(c.min_free_space, r.byte_count(0));
    } else if (key == "render-user") {
        VORTA_TRY_ASSIGN(c.render_user, r.text());
    } else if (key == "render-time-limit") {
        VORTA_TRY_ASSIGN(c.render_time_limit, r.positive());
    } else if (key == "render-time-per-mib") {
        VORTA_TRY_ASSIGN(c.render_time_per_mib, r.positive());
    } else if (key == "render-memory-limit") {
        VORTA_TRY_ASSIGN(c.render_memory_limit, r.positive());
    } else if (key == "download-size-limit") {
        VORTA_TRY_ASSIGN(c.download_size_limit, r.byte_count());
    }
    // Any other key is not ours and is ignored.
    return {};
}

// A TOML basic string: quotes, backslashes and control characters escaped, everything else as it is.
void append_basic_string(std::string& out, std::string_view text) {
    // For example, the text C:\a "b" is written as "C:\\a \"b\"", and a line break becomes the two
    // characters \n, so the value stays on one line.
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character
                // would be negative, count as below 0x20 and be escaped one by one. As unsigned
                // values they are 0x80 or more and are copied unchanged.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out.append(fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c))));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// The value is written as it stands, so it must already be valid TOML, such as a number or true.
// Text belongs in append_text_line, which adds quotes and escapes.
void append_line(std::string& out, std::string_view key, std::string_view raw_value) {
    out.append(key).append(" = ").append(raw_value).push_back('\n');
}

void append_text_line(std::string& out, std::string_view key, std::string_view text) {
    out.append(key).append(" = ");
    append_basic_string(out, text);
    out.push_back('\n');
}

// The file spells levels in upper case ("DEBUG").
std::string level_text(Level level) {
    std::string text(commons::log::level_name(level));
    // Shifts each letter by the distance between the cases, 'd' to 'D'. This holds for the letters
    // a to z only, so a level name with a digit or a hyphen would come out wrong.
    for (char& c : text)
        c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The first key whose text cannot be written as TOML, or empty when all can.
std::string_view first_unwritable_key(const CoreConfiguration& c) {
    // Points at the configuration's own strings, without copying them; a null value stands for an
    // optional that isn't set and is skipped.
    struct Text {
        std::string_view key;
        const std::string* value;
    };
    const Text texts[] = {
        {"primary-address", &c.primary_address},
        {"account-domain", &c.account_domain},
        {"data-location", &c.data_location.native()},
        {"api-key", &c.api_key},
        {"keystore", c.keystore ? &c.keystore->native() : nullptr},
        {"keystore-password", &c.keystore_password},
        {"identity-alias", c.identity_alias ? &*c.identity_alias : nullptr},
        {"render-user", &c.render_user},
    };
    for (const auto& t : texts)
        if (t.value && !utf8::is_valid(*t.value)) return t.key;
    // The result names the key, not the directory at fault. Paths need the check because the
    // system allows any bytes in them, while a TOML file must be UTF-8.
    for (const auto& dir : c.file_output_directories)
        if (!utf8::is_valid(dir.native())) return "file-output-directories";
    return {};
}

}  // namespace

// The lower-case words of the command line. The configuration file uses "Api" and "Channel", so
// this is not the text to write there.
std::string_view to_string(OperationMode mode) noexcept {
    return mode == OperationMode::Api ? "api" : "channel";
}

commons::Result<OperationMode, std::string_view> parse_operation_mode(std::string_view text) {
    // No Kelvin sign matters: neither word holds a "k".
    const auto lower = commons::ascii_lower(text);
    if (lower == "channel") return OperationMode::Channel;
    if (lower == "api") return OperationMode::Api;
    return Err{kInvalidOperationMode};
}

// Each call draws a new random install id. As load starts from here, a file without install-id
// gives a different id on every load until the configuration is saved.
CoreConfiguration CoreConfiguration::defaults() {
    CoreConfiguration c;
    c.data_location = default_data_dir();
    c.install_id = commons::Uuid::new_v4();
    return c;
}

commons::Result<ZepConfig, ConfigError> ZepConfig::load(const fs::path& path) {
    VORTA_TRY_ASSIGN(const std::string text, read_file(path));
    // Checked before parsing, so that a wrong encoding gets a plain message about the whole file.
    if (!utf8::is_valid(text)) return Err{parse_error(path, "the file is not UTF-8 text")};

    toml::table root;
    try {
        // The parser reports bad syntax by throwing. The exception is caught here and becomes an
        // ordinary error with line and column, so callers have only the Result to look at.
        root = toml::parse(text, std::string_view(path.native()));
    } catch (const toml::parse_error& e) {
        return Err{parse_error(path, fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line,
                                                 e.source().begin.column))};
    }
    // Null both when "core" is absent and when it is something other than a table; keys outside
    // [core] are not looked at.
    const toml::table* core = root["core"].as_table();
    if (!core) return Err{parse_error(path, "the table [core] is missing")};

    // Keys that the file leaves out keep these values, so a file with an empty [core] table loads
    // successfully.
    ZepConfig config{CoreConfiguration::defaults()};
    // The first bad value ends the load with its error, and the half-filled configuration is
    // dropped.
    for (const auto& [key, node] : *core)
        VORTA_TRY(read_key(config.core, KeyReader(path, key.str(), node), key.str()));
    return config;
}

// Builds the text from the fields alone, so comments and unknown keys of an earlier file don't
// survive a save. Optional fields that aren't set get no line, and load then leaves them unset.
std::string ZepConfig::to_toml() const {
    const CoreConfiguration& c = core;
    std::string out = "[core]\n";
    append_text_line(out, "primary-address", c.primary_address);
    append_line(out, "primary-port", fmt::format("{}", c.primary_port));
    append_text_line(out, "account-domain", c.account_domain);
    if (c.uuid) append_text_line(out, "uuid", c.uuid->to_string());
    append_text_line(out, "data-location", c.data_location.native());
    append_text_line(out, "operation-mode", c.operation_mode == OperationMode::Api ? "Api" : "Channel");
    append_text_line(out, "log-level", level_text(c.log_level));
    append_text_line(out, "api-key", c.api_key);
    if (c.keystore) append_text_line(out, "keystore", c.keystore->native());
    append_text_line(out, "keystore-password", c.keystore_password);
    if (c.identity_alias) append_text_line(out, "identity-alias", *c.identity_alias);
    append_text_line(out, "port-type", c.port_type == PrinterPortType::Ipp ? "Ipp" : "Zep");
    append_text_line(out, "install-id", c.install_id.to_string());
    if (c.accept_invalid_certs) append_line(out, "accept-invalid-certs", "true");
    if (!c.file_output_directories.empty()) {
        out.append("file-output-directories = [");
        // Two directories /a and /b give ["/a", "/b"], each quoted and escaped like any other
        // text.
        for (std::size_t i = 0; i < c.file_output_directories.size(); ++i) {
            if (i > 0) out.append(", ");
            append_basic_string(out, c.file_output_directories[i].native());
        }
        out.append("]\n");
    }
    if (c.session_verifying_key) append_text_line(out, "session-verifying-key", *c.session_verifying_key);
    // The render settings are written only where they differ from the defaults.
    if (c.render_user != kDefaultRenderUser) append_text_line(out, "render-user", c.render_user);
    // The braced list works only because the three tuples have the same type; a setting with
    // another integer type needs its own line, as download-size-limit has below.
    for (const auto& [key, value, fallback] :
         {std::tuple{"render-time-limit", c.render_time_limit, kDefaultRenderTimeLimit},
          std::tuple{"render-time-per-mib", c.render_time_per_mib, kDefaultRenderTimePerMib},
          std::tuple{"render-memory-limit", c.render_memory_limit, kDefaultRenderMemoryLimit}}) {
        if (value != fallback) append_line(out, key, fmt::format("{}", value));
    }
    if (c.download_size_limit != kDefaultDownloadSizeLimit)
        append_line(out, "download-size-limit", fmt::format("{}", c.download_size_limit));
    if (c.max_job_size) append_line(out, "max-job-size", fmt::format("{}", *c.max_job_size));
    if (c.min_free_space) append_line(out, "min-free-space", fmt::format("{}", *c.min_free_space));
    return out;
}

commons::Result<void, ConfigError> ZepConfig::save(const fs::path& path) const {
    // Checked before the disk is touched, so a refused configuration leaves the existing file as
    // it was.
    if (const auto key = first_unwritable_key(core); !key.empty()) {
        return Err{ConfigError{
            ConfigError::Kind::InvalidData,
            fmt::format("cannot write configuration file {}: the value of '{}' is not UTF-8", path.native(), key),
            std::make_error_code(std::errc::illegal_byte_sequence)}};
    }
    // Mode 0600 because the text holds the API key and the keystore password. The error code
    // converts to true only when it holds an error.
    if (const auto code = write_file_replacing(path, to_toml(), 0600)) {
        return Err{ConfigError{ConfigError::Kind::Io,
                               fmt::format("cannot write configuration file {}: {}", path.native(), code.message()),
                               code}};
    }
    return {};
}

// The path is built on the first call and lives until the program ends, so the reference may be
// kept.
const fs::path& default_data_dir() {
    // The print system's zepportmon backend looks for the service there too.
    static const fs::path dir = fs::path(platform::unix::kDefaultDataLocation);
    return dir;
}

fs::path registered_uuid_path(const fs::path& data_dir) {
    return data_dir / "uuid";
}

// Writes the UUID text alone, without a line break. Mode 0644 lets other users read it, unlike the
// configuration; the data directory must already exist, since nothing here creates it.
commons::Result<void, std::error_code> write_registered_uuid(const CoreConfiguration& config) {
    const auto text = remoting::client_uuid(config).to_string();
    if (const auto code = write_file_replacing(registered_uuid_path(config.data_location), text, 0644))
        return Err{code};
    return {};
}

// Writes to a temporary file beside the target and renames it over the target at the end. Every
// failure before the rename removes the temporary file and leaves the old content in place.
std::error_code write_file_replacing(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::error_code ignored;
    fs::path target = path;
    // A rename onto a symbolic link would replace the link and leave the file behind it unchanged,
    // so the link is followed first. If it can't be resolved, for instance because it points
    // nowhere, the path stays as given and the link itself is replaced.
    if (fs::is_symlink(path, ignored)) {
        std::error_code ec;
        auto resolved = fs::canonical(path, ec);
        if (!ec) target = std::move(resolved);
    }
    fs::path dir = target.parent_path();
    // A bare name such as "vortad.toml" has an empty parent path, which can't be opened as a
    // directory.
    if (dir.empty()) dir = ".";

    // A rewrite must not take the file over: an administrator's file stays theirs, and a mode stricter than
    // ours stays as strict.
    struct stat existing {};
    // False when nothing is there or it is no regular file; owner and mode are then those of a new
    // file.
    const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    mode_t new_mode = static_cast<mode_t>(mode);
    // The old mode is kept only if it grants nothing beyond the requested one. With 0600
    // requested, an existing 0400 stays, but 0644 has the extra bits 0044 and becomes 0600.
    if (replacing && (existing.st_mode & 07777 & ~new_mode) == 0) new_mode = existing.st_mode & 07777;

    // In the target's own directory, because a rename can't cross file systems. mkostemp replaces
    // the XXXXXX inside this string, so afterwards it holds the real name for the rename and for
    // the cleanup.
    std::string temp = (dir / ("." + target.filename().native() + ".XXXXXX")).native();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    // `open` tells whether fd still has to be closed. The code is passed in already read from
    // errno, so close and unlink can't spoil it.
    const auto fail = [&](std::error_code code, bool open) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return code;
    };

    if (replacing) {
        // The temporary file belongs to the user running this, so the old owner and group have to
        // be put on it. The call is made only when they differ, and an ordinary rewrite of one's
        // own file needs no right to change owners.
        struct stat created {};
        if (::fstat(fd, &created) != 0) return fail(last_error(), true);
        // Refused (EPERM) when this user may not give the file away: then the old file stays.
        if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            return fail(last_error(), true);
    }
    // Comes after the change of owner, which may clear set-user and set-group bits. fchmod also
    // sets the mode exactly, without regard to the umask.
    if (::fchmod(fd, new_mode) != 0) return fail(last_error(), true);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the data. If 4096 of 10000 bytes go through, the next
        // round starts at offset 4096 with the remaining 5904.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error(), true);
        }
        written += static_cast<std::size_t>(n);
    }
    // The content must be on disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(fd) != 0) return fail(last_error(), true);
    // Some file systems report a write error only on close, so its result counts too. The
    // descriptor isn't closed a second time, hence false.
    if (::close(fd) != 0) return fail(last_error(), false);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error(), false);

    // Make the rename itself durable; the new content is complete either way.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures from here on are ignored: the new file is already in place, and reporting an error
    // would wrongly suggest that the old one remains.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    // An empty error code means success, which is why callers can test the result directly in an
    // if.
    return {};
}

}  // namespace zepmorvik::config
