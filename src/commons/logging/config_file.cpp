/*
 * Turns YAML text into a working logger and keeps that logger in step with the file on disk.
 * parse_config loads the text and read_config walks it; its helpers first turn the text into
 * checked AppenderSpec values, and sinks are opened after the last check has passed. A helper that
 * meets a mistake throws Fault through fail, and parse_config turns it into an error result.
 * read_config_file supplies the text from a descriptor it has checked. ConfigWatcher::check joins
 * the two halves, and the watcher's thread repeats it for as long as period_ holds a value.
 */
#include "commons/logging/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <yaml-cpp/yaml.h>

#include "commons/logging/encoder.h"
#include "commons/logging/file_sink.h"

namespace commons::logging {

namespace {

// Stands in both for a missing encoder and for a pattern encoder without a pattern. read_encoder
// unwraps its parse result unchecked in the first case, so this text must stay one that
// PatternEncoder accepts.
constexpr std::string_view kDefaultPattern = "{d} {l} {t} - {m}{n}";

// Thrown only inside this file, to leave the nested reader at the first fault.
struct Fault {
    std::string message;
};

// Builds the message from position, dotted path and reason, leaving out the parts that are absent,
// and leaves by throwing. Being noreturn, it lets the readers end on it without a return value.
[[noreturn]] void fail(const YAML::Node& node, std::string_view path, std::string_view what) {
    const YAML::Mark mark = node.Mark();
    std::string place = mark.is_null() ? "" : fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
    throw Fault{fmt::format("{}{}{}{}", place, path, path.empty() ? "" : ": ", what)};
}

// A mapping whose keys are checked against the ones it may have; duplicates are refused, since
// YAML readers disagree about which of two values wins.
class Map {
public:
    // Checks all keys up front, so a misspelt optional key is an error instead of a setting
    // silently left at its default.
    Map(const YAML::Node& node, std::string path, std::initializer_list<std::string_view> keys)
        : node_(node), path_(std::move(path)) {
        if (!node.IsMap()) fail(node, path_, "expected a mapping");
        for (const auto& entry : node) {
            if (!entry.first.IsScalar()) fail(entry.first, path_, "expected a text key");
            const std::string& key = entry.first.Scalar();
            bool known = false;
            for (auto k : keys)
                known = known || k == key;
            if (!known) fail(entry.first, path_, fmt::format("unknown key \"{}\"", key));
            // emplace keeps the first entry and reports false for a second one with the same key,
            // which is how a repeat shows.
            if (!entries_.emplace(key, entry.second).second)
                fail(entry.first, path_, fmt::format("duplicate key \"{}\"", key));
        }
    }

    // A key written without a value is still found: it yields a null node, which text() and Map
    // then refuse. nullopt therefore means that the key is absent.
    std::optional<YAML::Node> find(const std::string& key) const {
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    YAML::Node require(const std::string& key) const {
        auto value = find(key);
        // There is no entry to point at, so the error carries the position of the mapping that
        // lacks the key.
        if (!value) fail(node_, path_, fmt::format("missing key \"{}\"", key));
        return *value;
    }
    // The top level has an empty path and gets no leading dot: "" with "root" gives "root", and
    // "appenders.a" with "kind" gives "appenders.a.kind".
    std::string child(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

private:
    YAML::Node node_;
    std::string path_;
    std::map<std::string, YAML::Node, std::less<>> entries_;
};

// Takes the scalar as written, with no YAML typing: an unquoted 30 comes back as "30". A quoted
// empty string passes, so callers that need content check for it themselves.
std::string text(const YAML::Node& node, std::string_view path) {
    if (!node.IsScalar()) fail(node, path, "expected text");
    return node.Scalar();
}

// Accepts just these six spellings. Words that some YAML readers take as booleans, such as "yes",
// are refused.
bool boolean(const YAML::Node& node, std::string_view path) {
    std::string value = text(node, path);
    if (value == "true" || value == "True" || value == "TRUE") return true;
    if (value == "false" || value == "False" || value == "FALSE") return false;
    fail(node, path, "expected true or false");
}

std::uint64_t whole_number(const YAML::Node& node, std::string_view path, std::uint64_t max) {
    std::string value = text(node, path);
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars stops at the first character that is not a digit, so the end must be compared
    // too: "10s" parses as 10 but stops before the "s". "-5" fails at once because an unsigned
    // parse takes no sign, and a value beyond 64 bits sets ec.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number > max)
        fail(node, path, fmt::format("expected a whole number from 0 to {}", max));
    return number;
}

log::Level level(const YAML::Node& node, std::string_view path) {
    auto parsed = log::parse_level(text(node, path));
    if (!parsed) fail(node, path, "expected one of off, error, warn, info, debug, trace");
    return *parsed;
}

std::filesystem::path file_path(const YAML::Node& node, std::string_view path, const std::filesystem::path& base) {
    std::string value = text(node, path);
    // Joining an empty value to base would name the directory itself, so it is refused here with a
    // clear message.
    if (value.empty()) fail(node, path, "expected a path");
    return base / value;  // an absolute value replaces base
}

// One appender, checked but not yet opened. The encoder is move-only and open_sink moves it out,
// so a spec can be opened once. policy stays empty for every kind but RollingFile.
struct AppenderSpec {
    enum class Kind { Console, File, RollingFile };
    Kind kind = Kind::Console;
    bool to_stderr = false;
    std::filesystem::path path;
    bool append = true;
    std::unique_ptr<spdlog::formatter> encoder;
    std::vector<std::shared_ptr<const Filter>> filters;
    std::optional<SizePolicy> policy;
};

// Gives the default pattern encoder when the key is absent. Otherwise kind decides, and for a
// pattern encoder the pattern itself is optional.
std::unique_ptr<spdlog::formatter> read_encoder(const std::optional<YAML::Node>& node, const std::string& path) {
    if (!node) return std::move(PatternEncoder::parse(kDefaultPattern)).value();
    Map map(*node, path, {"kind", "pattern"});
    std::string kind = text(map.require("kind"), map.child("kind"));
    if (kind == "json") {
        if (map.find("pattern")) fail(*node, path, "a json encoder has no pattern");
        return std::make_unique<JsonEncoder>();
    }
    if (kind != "pattern") fail(map.require("kind"), map.child("kind"), "expected pattern or json");
    auto pattern_node = map.find("pattern");
    std::string pattern = pattern_node ? text(*pattern_node, map.child("pattern")) : std::string(kDefaultPattern);
    auto encoder = PatternEncoder::parse(pattern);
    // The parser's own message is kept and gains the position of the pattern in the file.
    if (!encoder) fail(pattern_node ? *pattern_node : *node, map.child("pattern"), encoder.error());
    return std::move(encoder).value();
}

// Reads the list in file order; an empty list gives no filters. Item paths count from zero, so the
// first one reads "appenders.a.filters[0]".
std::vector<std::shared_ptr<const Filter>> read_filters(const YAML::Node& node, const std::string& path) {
    if (!node.IsSequence()) fail(node, path, "expected a list");
    std::vector<std::shared_ptr<const Filter>> filters;
    for (std::size_t i = 0; i < node.size(); ++i) {
        std::string item_path = fmt::format("{}[{}]", path, i);
        Map map(node[i], item_path, {"kind", "level"});
        if (text(map.require("kind"), map.child("kind")) != "threshold")
            fail(map.require("kind"), map.child("kind"), "expected threshold");
        filters.push_back(std::make_shared<ThresholdFilter>(level(map.require("level"), map.child("level"))));
    }
    return filters;
}

// Reads a trigger, which says when to roll, and a roller, which says what becomes of the full
// file. Each is a mapping of its own with its own permitted keys.
SizePolicy read_policy(const YAML::Node& node, const std::string& path, const std::filesystem::path& base) {
    Map map(node, path, {"kind", "trigger", "roller"});
    if (text(map.require("kind"), map.child("kind")) != "compound")
        fail(map.require("kind"), map.child("kind"), "expected compound");
    SizePolicy policy;

    Map trigger(map.require("trigger"), map.child("trigger"), {"kind", "limit"});
    if (text(trigger.require("kind"), trigger.child("kind")) != "size")
        fail(trigger.require("kind"), trigger.child("kind"), "expected size");
    // The whole 64-bit range is accepted, zero included.
    policy.limit =
        whole_number(trigger.require("limit"), trigger.child("limit"), std::numeric_limits<std::uint64_t>::max());

    Map roller(map.require("roller"), map.child("roller"), {"kind", "pattern", "base", "count"});
    std::string kind = text(roller.require("kind"), roller.child("kind"));
    // The roller's Map permits the keys of both roller kinds, so those of the other kind have to
    // be turned away by hand. Returning here also keeps the required keys of fixed_window from
    // being asked for.
    if (kind == "delete") {
        for (auto key : {"pattern", "base", "count"})
            if (auto extra = roller.find(key))
                fail(*extra, roller.child(key), "a delete roller takes no " + std::string(key));
        policy.roller = DeleteRoller{};
        return policy;
    }
    if (kind != "fixed_window") fail(roller.require("kind"), roller.child("kind"), "expected delete or fixed_window");
    FixedWindowRoller window;
    YAML::Node pattern = roller.require("pattern");
    // A relative pattern is placed under base just as the appender's own path is, so the two stay
    // side by side.
    window.pattern = file_path(pattern, roller.child("pattern"), base).string();
    if (window.pattern.find("{}") == std::string::npos)
        fail(pattern, roller.child("pattern"), "the pattern needs \"{}\" where the archive index goes");
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // base has to be read before count, because the limit for count depends on it.
    if (auto base_node = roller.find("base"))
        window.base = static_cast<std::uint32_t>(whole_number(*base_node, roller.child("base"), kMax));
    YAML::Node count = roller.require("count");
    // Keeps the last index, base + count - 1, within 32 bits: with base 4294967295 the limit is
    // 4294967295 - 4294967295 + 1 = 1. kMax is a 64-bit value, so the + 1 cannot wrap when base is
    // 0.
    window.count = static_cast<std::uint32_t>(whole_number(count, roller.child("count"), kMax - window.base + 1));
    if (window.count == 0) fail(count, roller.child("count"), "expected at least 1 (the delete roller keeps none)");
    policy.roller = std::move(window);
    return policy;
}

// Checks one appender without opening anything. Paths are joined to base here, so the later
// opening step does not need base.
AppenderSpec read_appender(const YAML::Node& node, const std::string& path, const std::filesystem::path& base) {
    Map map(node, path, {"kind", "target", "path", "append", "encoder", "filters", "policy"});
    AppenderSpec spec;
    YAML::Node kind_node = map.require("kind");
    std::string kind = text(kind_node, map.child("kind"));
    if (kind == "console")
        spec.kind = AppenderSpec::Kind::Console;
    else if (kind == "file")
        spec.kind = AppenderSpec::Kind::File;
    else if (kind == "rolling_file")
        spec.kind = AppenderSpec::Kind::RollingFile;
    else
        fail(kind_node, map.child("kind"), "expected console, file or rolling_file");

    // The Map above accepts the keys of all three kinds. A key that belongs to another kind is
    // refused here with the reason, which tells more than "unknown key" would.
    auto refuse = [&](std::string_view key, std::string_view why) {
        if (auto extra = map.find(std::string(key))) fail(*extra, map.child(key), why);
    };
    if (spec.kind == AppenderSpec::Kind::Console) {
        refuse("path", "a console appender has no path");
        refuse("append", "a console appender has no append");
        if (auto target = map.find("target")) {
            std::string value = text(*target, map.child("target"));
            if (value != "stdout" && value != "stderr") fail(*target, map.child("target"), "expected stdout or stderr");
            spec.to_stderr = value == "stderr";
        }
    } else {
        refuse("target", "only a console appender has a target");
        spec.path = file_path(map.require("path"), map.child("path"), base);
        if (auto append = map.find("append")) spec.append = boolean(*append, map.child("append"));
    }
    // A rolling file must have a policy. For the other kinds the key is refused, so a size limit
    // cannot be written and then have no effect.
    if (spec.kind == AppenderSpec::Kind::RollingFile)
        spec.policy = read_policy(map.require("policy"), map.child("policy"), base);
    else
        refuse("policy", "only a rolling_file appender has a policy");

    spec.encoder = read_encoder(map.find("encoder"), map.child("encoder"));
    if (auto filters = map.find("filters")) spec.filters = read_filters(*filters, map.child("filters"));
    return spec;
}

// Uses up the spec's encoder and policy. A failure to open is reported at the appender's own node,
// since the cause lies outside the text.
std::shared_ptr<spdlog::sinks::sink> open_sink(AppenderSpec& spec, const YAML::Node& node, const std::string& path) {
    if (spec.kind == AppenderSpec::Kind::Console) {
        std::shared_ptr<spdlog::sinks::sink> sink;
        // The _mt sinks lock around their output, so several threads may log through them at once.
        if (spec.to_stderr)
            sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        else
            sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        sink->set_formatter(std::move(spec.encoder));
        return sink;
    }
    auto sink = FileSink::open(spec.path, spec.append, std::move(spec.policy), std::move(spec.encoder));
    if (!sink) fail(node, path, sink.error());
    return std::move(sink).value();
}

// Checks the whole document first and opens sinks last, so a mistake in the text is found before
// any output file is touched. If a later sink fails to open, the ones already opened are released
// as the exception unwinds.
LoadedConfig read_config(const YAML::Node& document, const std::filesystem::path& base) {
    // An empty text or one with just comments loads as a null node. Testing for it first gives a
    // clearer message than "expected a mapping".
    if (document.IsNull()) fail(document, "", "the file holds no configuration");
    Map top(document, "", {"refresh_rate", "root", "appenders"});

    LoadedConfig config;
    if (auto refresh = top.find("refresh_rate")) {
        auto seconds = whole_number(*refresh, "refresh_rate", std::numeric_limits<std::uint32_t>::max());
        // Zero would make the watcher's loop re-read the file without a pause.
        if (seconds == 0) fail(*refresh, "refresh_rate", "expected at least 1 second");
        config.refresh_rate = std::chrono::seconds(seconds);
    }

    // Every appender is checked, so a mistake shows even in one the root does not use yet.
    struct Named {
        std::string name;
        AppenderSpec spec;
        YAML::Node node;
    };
    std::vector<Named> specs;
    if (auto appenders = top.find("appenders")) {
        // Appender names are free text, so Map with its fixed keys does not fit here; the mapping
        // and duplicate checks are repeated by hand.
        if (!appenders->IsMap()) fail(*appenders, "appenders", "expected a mapping");
        for (const auto& entry : *appenders) {
            std::string name = text(entry.first, "appenders");
            for (const auto& named : specs)
                if (named.name == name) fail(entry.first, "appenders", fmt::format("duplicate key \"{}\"", name));
            specs.push_back({name, read_appender(entry.second, "appenders." + name, base), entry.second});
        }
    }

    Map root(top.require("root"), "root", {"level", "appenders"});
    log::Level root_level = level(root.require("level"), "root.level");
    // These pointers lead into specs and are taken after its last push_back. Adding to specs from
    // here on could move its elements and leave them dangling.
    std::vector<Named*> used;
    if (auto list = root.find("appenders")) {
        if (!list->IsSequence()) fail(*list, "root.appenders", "expected a list");
        for (std::size_t i = 0; i < list->size(); ++i) {
            std::string item_path = fmt::format("root.appenders[{}]", i);
            std::string name = text((*list)[i], item_path);
            Named* found = nullptr;
            for (auto& named : specs)
                if (named.name == name) found = &named;
            if (!found) fail((*list)[i], item_path, fmt::format("no appender named \"{}\"", name));
            // Opening an appender moves its encoder, policy and filters out, so a second use would
            // find an emptied spec.
            for (const auto* seen : used)
                if (seen == found) fail((*list)[i], item_path, fmt::format("\"{}\" is named twice", name));
            used.push_back(found);
        }
    }

    // Only the appenders the root uses are opened, in its order.
    std::vector<Appender> appenders;
    for (auto* named : used) {
        std::string path = "appenders." + named->name;
        auto sink = open_sink(named->spec, named->node, path);
        appenders.push_back({named->name, std::move(sink), std::move(named->spec.filters)});
    }
    // A root without appenders is valid and gives a logger with an empty list.
    config.logger = std::make_shared<Logger>(root_level, std::move(appenders));
    return config;
}

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        // A failed open leaves -1, with nothing to close. Error texts are built before this runs,
        // so close cannot disturb the errno they report.
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Works on a status already fetched, so the caller decides which file it describes. The first
// failing test gives the message: file type, then owner, then permissions.
Result<void, std::string> check_file_safety(const struct stat& status, uid_t owner) {
    if (!S_ISREG(status.st_mode)) return Err{std::string("not a regular file")};
    if (status.st_uid != owner) return Err{fmt::format("owned by user {}, not by user {}", status.st_uid, owner)};
    // Read permission for others does not matter: 0644 passes, while 0664 and 0646 are refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Err{std::string("writable by group or others")};
    return {};
}

Result<std::string, std::string> read_config_file(const std::filesystem::path& path, uid_t owner) {
    // Non-blocking, so a FIFO put in its place cannot stall the start-up.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return Err{fmt::format("cannot open: {}", std::strerror(errno))};
    struct stat status {};
    // Asks the open descriptor and not the path, which could lead to another file by now.
    if (::fstat(file.fd, &status) != 0) return Err{fmt::format("cannot read its status: {}", std::strerror(errno))};
    // Must come before the first read, so that nothing is taken from a directory, a FIFO or a file
    // of another user.
    VORTA_TRY(check_file_safety(status, owner));
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any data was read, so nothing is lost by trying again.
            if (errno == EINTR) continue;
            return Err{fmt::format("cannot read: {}", std::strerror(errno))};
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Result<LoadedConfig, std::string> parse_config(std::string_view text, const std::filesystem::path& base_dir) {
    try {
        return read_config(YAML::Load(std::string(text)), base_dir);
    } catch (const Fault& fault) {
        return Err{fault.message};
    } catch (const YAML::Exception& e) {
        // Uses msg and not what(), which already contains a position in yaml-cpp's own wording;
        // this way syntax errors look like those made by fail.
        return Err{fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg)};
    } catch (const std::exception& e) {
        return Err{std::string(e.what())};
    }
}

// content is the text already in force, so a first check that finds the same text installs
// nothing.
ConfigWatcher::ConfigWatcher(std::filesystem::path path, std::string content, std::chrono::seconds period, uid_t owner,
                             Install install)
    : path_(std::move(path)),
      last_content_(std::move(content)),
      owner_(owner),
      install_(std::move(install)),
      period_(period) {}

ConfigWatcher::~ConfigWatcher() {
    // Without start() there is no thread to join. The stop request ends the timed wait at once,
    // while a check already under way is allowed to finish.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// Reads, compares, parses and installs, in that order. last_content_ and last_read_error_ are used
// without mutex_, so check must not run on two threads at the same time.
ConfigWatcher::Outcome ConfigWatcher::check() {
    auto content = read_config_file(path_, owner_);
    if (!content) {
        if (content.error() == last_read_error_) return Outcome::Unchanged;
        last_read_error_ = content.error();
        LOG_WARN("Logging configuration file {} not reloaded: {}", path_.string(), last_read_error_);
        return Outcome::Failed;
    }
    // Forgets the problem after any good read, so the same one coming back later is logged again.
    last_read_error_.clear();
    if (*content == last_content_) return Outcome::Unchanged;
    // Stored before parsing, so a rejected text equals itself at the next check and is neither
    // parsed nor logged again until the file changes.
    last_content_ = std::move(*content);
    auto loaded = parse_config(last_content_, path_.parent_path());
    if (!loaded) {
        LOG_WARN("Logging configuration file {} not reloaded: {}", path_.string(), loaded.error());
        return Outcome::Failed;
    }
    // Called without holding mutex_, so a slow callback does not block period(). After a failed
    // parse this is not reached, and both the logger and the period stay as they were.
    install_(loaded->logger);
    std::lock_guard lock(mutex_);
    period_ = loaded->refresh_rate;
    return Outcome::Replaced;
}

std::optional<std::chrono::seconds> ConfigWatcher::period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

void ConfigWatcher::start() {
    thread_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (period_) {
            // Ends when the time is up or a stop is requested; a spurious wake-up goes back to
            // waiting. The period is read anew in each round, so a changed refresh_rate counts
            // from the next wait on.
            wake_.wait_for(lock, stop, *period_, [&] { return stop.stop_requested(); });
            if (stop.stop_requested()) return;
            // check() takes mutex_ itself to store the new period, so calling it with the lock
            // held would deadlock.
            lock.unlock();
            check();
            lock.lock();
        }
    });
}

}  // namespace commons::logging
