/*
 * Drives CUPS through its tools lpstat and lpadmin and picks facts out of their output line by
 * line. The tools are started through run_tool, and a failure comes back to the caller as an
 * ExecError. The functions that take output as text start nothing; list_devices and
 * default_destination join a run of lpstat to one of them. delete_printer cleans the name through
 * queue_argument before lpadmin gets it. Apart from the tools, backend_uid reads cups-files.conf
 * to find the user that backends run as.
 */
#include "platform/unix/cups.h"

// Must come before pcre2.h, which uses it to map names such as pcre2_compile to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "commons/accounts.h"
#include "commons/ascii.h"
#include "commons/log.h"
#include "commons/utf8.h"

namespace platform::unix::cups {
namespace {

// A fixed pattern, compiled once and then shared read-only by all threads; white space and the other
// classes are Unicode's, as in queue names from the server.
class Pattern {
public:
    explicit Pattern(const std::string& pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_MATCH_INVALID_UTF lets a subject with malformed UTF-8 be searched instead of
        // failing the match.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (code_ == nullptr) {
            std::fprintf(stderr, "fatal: invalid built-in pattern %s\n", pattern.c_str());
            std::abort();
        }
    }
    ~Pattern() { pcre2_code_free(code_); }
    // The destructor frees code_, so a copy would free it twice. There is no move either: a
    // Pattern is built where it stays.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Offsets are in bytes. group1 points into the subject and is valid only as long as that is;
    // it is empty when the group took no part.
    struct Match {
        std::size_t begin, end;  // of the whole match
        std::string_view group1;
    };

    // The first match at or after `start`.
    std::optional<Match> find(std::string_view subject, std::size_t start = 0) const {
        // Made anew for each search: matching writes to it, so threads that share the pattern must
        // not share this.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
        if (!data) return std::nullopt;
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                                   data.get(), nullptr);
        // Negative is no match or an error, and both count as not found. A positive value is one
        // more than the highest group that matched.
        if (rc <= 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match m{ovector[0], ovector[1], {}};
        if (rc > 1 && ovector[2] != PCRE2_UNSET) m.group1 = subject.substr(ovector[2], ovector[3] - ovector[2]);
        return m;
    }

private:
    pcre2_code* code_ = nullptr;
};

// The prefixes are quoted (\Q...\E): a dot is a dot, so "http://127x0x0x1:7311/..." is no queue of ours.
std::string listing_pattern_text(std::uint16_t web_port) {
    return fmt::format(R"(device for\s+(\S+): ((\Q{}\E\S+)|(\Q{}\E\S+)))", ipp_device_prefix(web_port),
                       kPortMonitorDevicePrefix);
}

const Pattern& default_listing_pattern() {
    static const Pattern pattern(listing_pattern_text(kDefaultWebPort));
    return pattern;
}

const Pattern& printing_pattern() {
    // "printer office now printing office-12." gives "office".
    static const Pattern pattern(R"(printer\s+(\S+)\s+now printing)");
    return pattern;
}

// What cupsd and lpadmin refuse in a name: control characters, space, DEL, "/", "\\", "?", "'", '"', "#";
// other white space too.
const Pattern& name_pattern() {
    static const Pattern pattern(R"([\s/#\\?'"\p{Cc}])");
    return pattern;
}

// Calls f with each line, without its "\n" or "\r\n". Empty lines count, but a final line end adds
// none: "a\r\n\nb\n" gives "a", "" and "b".
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

commons::Result<std::string, ExecError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                 ToolLimit limit) {
    return limit ? commons::spawn::exec_within(program, args, *limit) : commons::spawn::exec(program, args);
}

commons::Result<std::string, ExecError> lpstat(std::string_view argument, ToolLimit limit) {
    return run_tool("lpstat", {std::string(argument)}, limit);
}

// The slash after the port keeps port 808 from matching an address at 8080.
std::string ipp_device_prefix(std::uint16_t web_port) {
    return fmt::format("http://127.0.0.1:{}/ipp/", web_port);
}

std::vector<std::string> service_queues(std::string_view lpstat_v_output, std::uint16_t web_port) {
    // Compiled for this call only when the port is not the default one; it must outlive the
    // reference taken below.
    std::optional<Pattern> own;
    if (web_port != kDefaultWebPort) own.emplace(listing_pattern_text(web_port));
    const Pattern& pattern = own ? *own : default_listing_pattern();
    std::vector<std::string> names;
    for_each_line(lpstat_v_output, [&](std::string_view line) {
        if (auto m = pattern.find(line)) names.emplace_back(m->group1);
    });
    return names;
}

commons::Result<std::vector<std::string>, ExecError> list_devices(std::uint16_t web_port, ToolLimit limit) {
    VORTA_TRY_ASSIGN(std::string output, lpstat("-v", limit));
    return service_queues(output, web_port);
}

// An is_os error is left out, so only the tool's own words count. list_devices passes this failure
// on like any other, and a caller can use this to tell "no queues" from a real fault.
bool is_no_destinations(const ExecError& error) {
    return !error.is_os() && error.message().find("No destinations added") != std::string::npos;
}

std::optional<std::string> default_destination_of(std::string_view lpstat_d_output) {
    constexpr std::string_view marker = "system default destination: ";
    std::optional<std::string> found;
    for_each_line(lpstat_d_output, [&](std::string_view line) {
        // The marker must begin the line, so "no system default destination" gives nothing; the
        // first match stays.
        if (line.starts_with(marker) && !found) found = std::string(line.substr(marker.size()));
    });
    return found;
}

commons::Result<std::optional<std::string>, ExecError> default_destination(ToolLimit limit) {
    VORTA_TRY_ASSIGN(std::string output, lpstat("-d", limit));
    return default_destination_of(output);
}

bool is_printing(std::string_view lpstat_p_output, std::string_view queue) {
    bool printing = false;
    for_each_line(lpstat_p_output, [&](std::string_view line) {
        // The whole name is compared, so a job on "office2" does not make "office" busy.
        if (auto m = printing_pattern().find(line); m && m->group1 == queue) printing = true;
    });
    return printing;
}

std::string queue_name(std::string_view name) {
    std::string out;
    std::size_t copied = 0;
    // Each match is one character, perhaps of several bytes, and the next search starts behind it.
    // "front desk/2" becomes "front_desk_2"; two refused characters in a row give two underscores.
    for (auto m = name_pattern().find(name); m; m = name_pattern().find(name, m->end)) {
        out.append(name.substr(copied, m->begin - copied));
        out += '_';
        copied = m->end;
    }
    out.append(name.substr(copied));
    // Cut last, because replacing can shorten the name: a no-break space has two bytes, "_" has
    // one.
    return commons::utf8::cut(std::move(out), kMaxQueueNameBytes);
}

// lpadmin would take a name that begins with "-" for an option. The cleaned name is tested, as
// that is what gets passed on.
commons::Result<std::string, ExecError> queue_argument(std::string_view name) {
    std::string queue = queue_name(name);
    if (!queue.empty() && queue.front() == '-')
        return commons::Err{
            ExecError::other(fmt::format("Invalid queue name \"{}\": it must not begin with \"-\"", queue))};
    return queue;
}

commons::Result<void, ExecError> delete_printer(std::string_view name, ToolLimit limit) {
    LOG_DEBUG("Deleting printer {}", name);
    VORTA_TRY_ASSIGN(std::string queue, queue_argument(name));
    VORTA_TRY(run_tool("lpadmin", {"-x", std::move(queue)}, limit));
    return {};
}

std::filesystem::path driver_ppd_path(const std::filesystem::path& directory) {
    return directory / "driver.ppd";
}

// The last User line with a value wins, and without one the default stays. "\tUser  lp  # local"
// gives "lp".
std::string backend_user_of(std::string_view cups_files_conf) {
    constexpr std::string_view kSpace = " \t\r";
    std::string user(kDefaultBackendUser);
    for_each_line(cups_files_conf, [&](std::string_view line) {
        line = line.substr(0, line.find('#'));
        const auto begin = line.find_first_not_of(kSpace);
        if (begin == std::string_view::npos) return;
        line.remove_prefix(begin);
        const std::string_view directive = line.substr(0, line.find_first_of(kSpace));
        std::string_view value = line.substr(directive.size());
        // With no value find_first_not_of gives npos, and min turns that into the whole length.
        // The next line then adds 1 to npos, which wraps to 0 and keeps the value empty.
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(kSpace)));
        value = value.substr(0, value.find_last_not_of(kSpace) + 1);
        if (commons::ascii_equals_lowered(directive, "user") && !value.empty()) user = std::string(value);
    });
    return user;
}

std::optional<std::uint32_t> backend_uid() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    // A variable that is set but empty counts as unset.
    const std::filesystem::path file =
        std::filesystem::path(root != nullptr && *root != '\0' ? root : "/etc/cups") / "cups-files.conf";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty, and backend_user_of then answers with
    // the default user.
    if (in) text << in.rdbuf();
    const std::string user = backend_user_of(text.str());
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), uid);
    // The user may be given as a number: "7" is uid 7 without a look in the user database, while
    // "7up" stops early and is looked up as a name.
    if (ec == std::errc() && end == user.data() + user.size()) return uid;
    const auto account = commons::account_by_name(user);
    if (!account) return std::nullopt;
    return account->uid;
}

}  // namespace platform::unix::cups
