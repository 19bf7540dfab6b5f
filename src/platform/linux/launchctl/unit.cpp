#include "platform/linux/launchctl/unit.h"

#include <fmt/format.h>

#include "commons/utf8.h"

namespace platform::linux::launchctl {
namespace {

using commons::Err;

constexpr std::string_view kSuffix = ".service";
constexpr std::size_t kMaxUnitName = 255;
// ExitTimeOut beyond this many seconds (some 30,000 years) is written "infinity": systemd counts the time
// in microseconds of 64 bits.
constexpr std::int64_t kForever = 1'000'000'000'000;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Characters a command-line word of systemd's may hold unquoted: no white space, quote, backslash, ";",
// specifier ("%") or variable ("$").
bool is_plain(char c) {
    return is_ascii_alnum(c) || std::string_view("/._,+=:@-").find(c) != std::string_view::npos;
}

// One word of ExecStart=: unquoted when that reads the same, else in double quotes with "\" and "\""
// escaped, control characters (and every byte of a word that is not UTF-8) as \xNN. "%" is doubled either
// way, as systemd expands specifiers before it unquotes. The program's word is quoted when it begins with
// one of systemd's prefix characters, which would change how it runs.
std::string command_word(std::string_view word, bool program) {
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && is_plain(c);
    if (program && !word.empty() && std::string_view("@-:+!").find(word.front()) != std::string_view::npos)
        plain = false;
    if (plain) return std::string(word);
    const bool utf8 = commons::utf8::is_valid(word);
    std::string out = "\"";
    for (char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '%') {
            out += "%%";
        } else if (is_control(c) || (c >= 0x80 && !utf8)) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// systemd runs a bare name from its search path, or an absolute path with no ".", ".." or empty part; in
// neither a quote, a backslash or a control character.
bool runnable_by_systemd(std::string_view program) {
    if (!commons::utf8::is_valid(program)) return false;
    for (char c : program)
        if (is_control(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '\\') return false;
    if (program.find('/') == std::string_view::npos) return program != "." && program != "..";
    if (program.front() != '/' || program.size() == 1 || program.back() == '/') return false;
    std::string_view rest = program.substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// The user names systemd takes without a warning: a letter or "_" first, then letters, digits, "_", "." and
// "-", and a "$" at the end at most (a machine account of Samba's).
bool user_name_for_systemd(std::string_view name) {
    if (!name.empty() && name.back() == '$') name.remove_suffix(1);
    if (name.empty() || !(is_ascii_alnum(name.front()) || name.front() == '_') ||
        (name.front() >= '0' && name.front() <= '9'))
        return false;
    for (char c : name)
        if (!is_ascii_alnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

}  // namespace

commons::Result<std::string, std::string> unit_name(const Job& job) {
    const std::string_view label = job.label;
    bool valid =
        !label.empty() && label.front() != '.' && label.front() != '-' && label.size() + kSuffix.size() <= kMaxUnitName;
    for (char c : label)
        valid = valid && (is_ascii_alnum(c) || c == ':' || c == '_' || c == '.' || c == '-');
    if (!valid) return Err{fmt::format("the Label \"{}\" cannot name a systemd unit", job.label)};
    return job.label + std::string(kSuffix);
}

commons::Result<std::string, std::string> unit_text(const Job& job) {
    VORTA_TRY(unit_name(job));
    if (!runnable_by_systemd(job.program))
        return Err{
            fmt::format("systemd cannot run the program \"{}\": it takes a bare name or an absolute path "
                        "without \".\", \"..\" or empty parts, and neither quotes, backslashes nor "
                        "control characters",
                        job.program)};
    if (job.user_name && !user_name_for_systemd(*job.user_name))
        return Err{fmt::format("systemd does not take the user name \"{}\"", *job.user_name)};
    if (job.user_name && *job.user_name != "root" && !job.init_groups)
        return Err{fmt::format("systemd gives {} all its groups, which InitGroups false does not", *job.user_name)};

    // The program's own word, then ProgramArguments; "@" when they name different programs, ":" when a "$"
    // is to reach the program as it is rather than as a variable.
    const bool own_argv0 = job.arguments.front() != job.program;
    bool dollar = job.program.find('$') != std::string::npos;
    for (const auto& argument : job.arguments)
        dollar = dollar || argument.find('$') != std::string::npos;
    std::string exec = fmt::format("{}{}{}", dollar ? ":" : "", own_argv0 ? "@" : "", command_word(job.program, true));
    for (std::size_t i = own_argv0 ? 0 : 1; i < job.arguments.size(); ++i) {
        exec += ' ';
        exec += command_word(job.arguments[i], false);
    }

    std::string text = fmt::format("{}{}; `launchctl unload` removes it.\n", kUnitMarker, job.label);
    text += fmt::format("[Unit]\nDescription=launchd job {}\n\n[Service]\nType=exec\nExecStart={}\n", job.label, exec);
    if (job.user_name) text += fmt::format("User={}\n", *job.user_name);
    text += "KillMode=mixed\n";
    text += job.exit_timeout > kForever ? std::string("TimeoutStopSec=infinity\n")
                                        : fmt::format("TimeoutStopSec={}\n", job.exit_timeout);
    text += "Restart=no\nStandardOutput=journal\nStandardError=journal\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

}  // namespace platform::linux::launchctl
