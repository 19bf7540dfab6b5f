#include "clientapp/core/cli.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clientapp/core/utf8.h"

namespace zepmorvik::cli {
namespace {
namespace fs = std::filesystem;

enum class Kind { Flag, Text, Path, PortType, OperationMode, Uuid, Port };

struct OptionDef {
    std::string_view id;         // the field of the command record
    char short_name;             // '\0' when the option has none
    std::string_view long_name;  // empty for a positional argument
    std::string_view value_name;
    Kind kind;
    std::string_view help;
    std::string_view default_value = {};
    bool required = false;

    bool positional() const { return long_name.empty(); }
};

constexpr OptionDef kRegisterOptions[] = {
    {"uuid", 'u', "uuid", "UUID", Kind::Text,
     "UUID of the client service. Special value of 'machine' means use machine UUID [default: random UUID]"},
    {"account_domain", 'a', "account-domain", "ACCOUNT_DOMAIN", Kind::Text, "Domain name of the target account"},
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read and write parameters"},
    {"host_name", 'n', "host-name", "HOST_NAME", Kind::Text, "Host name of this computer [default: acquired from OS]"},
    {"identity", 't', "identity", "", Kind::Flag, "Acquire TLS identity from server"},
    {"port_type", 'p', "port-type", "PORT_TYPE", Kind::PortType, "Printer port type: zep or ipp [default: zep]"},
    {"keystore", 'k', "keystore", "KEYSTORE", Kind::Path, "TLS keystore file"},
    {"password", 'w', "password", "PASSWORD", Kind::Text, "TLS keystore password"},
    {"alias", 'l', "alias", "ALIAS", Kind::Text, "Alias or subject pattern for system identity"},
    {"api_key", 'i', "api-key", "API_KEY", Kind::Text, "Custom API key"},
    {"data_location", 'd', "data-location", "DATA_LOCATION", Kind::Path, "Runtime data directory"},
    {"operation_mode", 'm', "operation-mode", "OPERATION_MODE", Kind::OperationMode,
     "Operation mode, one of: channel, api", "channel"},
    {"offline", 'o', "offline", "", Kind::Flag, "Offline mode: don't register client, only create configuration"},
    {"address", 'r', "address", "ADDRESS", Kind::Text, "Primary server address"},
    {"accept_invalid_certs", '\0', "accept-invalid-certs", "", Kind::Flag, "Disable certificate validation"},
};

constexpr OptionDef kRunOptions[] = {
    {"uuid", 'u', "uuid", "UUID", Kind::Uuid, "UUID of the client service"},
    {"service", 's', "service", "", Kind::Flag, "Run as a background service"},
    {"keystore", 'k', "keystore", "KEYSTORE", Kind::Path,
     "Keychain identity file in PKCS12 format [default: use system identity]"},
    {"password", 'w', "password", "PASSWORD", Kind::Text, "Keystore password [default: plumwick]"},
    {"alias", 'l', "alias", "ALIAS", Kind::Text, "Alias or subject pattern for system identity"},
    {"port", 'p', "port", "PORT", Kind::Port, "Primary server port [default: 2560]"},
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read parameters from"},
    {"data_location", 'd', "data-location", "DATA_LOCATION", Kind::Path, "Runtime data directory"},
    {"operation_mode", 'm', "operation-mode", "OPERATION_MODE", Kind::OperationMode,
     "Operation mode, one of: channel, api [default: channel]"},
    {"web_port", 'e', "web-port", "WEB_PORT", Kind::Port, "Web port for command interface [default: 7311]"},
    {"ipc_path", 't', "ipc-path", "IPC_PATH", Kind::Text, "IPC path"},
    {"injector", 'i', "injector", "", Kind::Flag, "Run in injector mode"},
    {"address", '\0', "", "ADDRESS", Kind::Text, "Primary server address"},
};

constexpr OptionDef kInstallOptions[] = {
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read parameters from", {}, true},
    {"user", 'u', "user", "USER", Kind::Text, "User account under which the service will run"},
    {"password", 'p', "password", "PASSWORD", Kind::Text, "Password for user account (Windows only)"},
};

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

struct SubcommandDef {
    std::string_view name;
    std::string_view about;
    std::span<const OptionDef> options;
};

constexpr SubcommandDef kSubcommands[] = {
    {"register", "Register client service on the primary server", kRegisterOptions},
    {"run", "Run client service", kRunOptions},
    {"install", "Install application as a system service", kInstallOptions},
    {"uninstall", "Uninstall system service", {}},
};

const SubcommandDef* find_subcommand(std::string_view name) {
    for (const auto& sub : kSubcommands)
        if (sub.name == name) return &sub;
    return nullptr;
}

using Value = std::variant<bool, std::string, fs::path, config::PrinterPortType, config::OperationMode, commons::Uuid,
                           std::uint16_t>;
using Values = std::map<std::string_view, Value, std::less<>>;

// ---- help and usage texts

// "--uuid <UUID>", "--service", "[ADDRESS]"
std::string display(const OptionDef& o) {
    if (o.positional()) return fmt::format("[{}]", o.value_name);
    if (o.kind == Kind::Flag) return fmt::format("--{}", o.long_name);
    return fmt::format("--{} <{}>", o.long_name, o.value_name);
}

std::string usage(std::string_view program, const SubcommandDef& sub) {
    std::string line = fmt::format("{} {}", program, sub.name);
    if (std::any_of(sub.options.begin(), sub.options.end(), [](auto& o) { return !o.positional() && !o.required; }))
        line += " [OPTIONS]";
    for (const auto& o : sub.options)
        if (o.required) line += " " + display(o);
    for (const auto& o : sub.options)
        if (o.positional()) line += " " + display(o);
    return line;
}

struct Row {
    std::string left;
    std::string right;
};

void append_rows(std::string& out, std::string_view title, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.left.size());
    out += fmt::format("\n{}:\n", title);
    for (const auto& r : rows)
        out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
}

std::string subcommand_help(std::string_view program, const SubcommandDef& sub) {
    std::vector<Row> arguments, options;
    for (const auto& o : sub.options) {
        std::string right(o.help);
        if (!o.default_value.empty()) right += fmt::format(" [default: {}]", o.default_value);
        if (o.positional()) {
            arguments.push_back({display(o), right});
        } else {
            const std::string flag = o.short_name ? fmt::format("-{}, ", o.short_name) : std::string("    ");
            options.push_back({flag + display(o), right});
        }
    }
    options.push_back({"-h, --help", "Print help"});
    std::string out = fmt::format("{}\n\nUsage: {}\n", sub.about, usage(program, sub));
    append_rows(out, "Arguments", arguments);
    append_rows(out, "Options", options);
    return out;
}

std::string top_usage(std::string_view program) {
    return fmt::format("{} <COMMAND>", program);
}

std::string top_help(std::string_view program) {
    std::vector<Row> commands;
    for (const auto& sub : kSubcommands)
        commands.push_back({std::string(sub.name), std::string(sub.about)});
    commands.push_back({"help", std::string(kHelpAbout)});
    std::string out = fmt::format("{}\n\nUsage: {}\n", kDescription, top_usage(program));
    append_rows(out, "Commands", commands);
    append_rows(out, "Options", {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
    return out;
}

std::string help_usage(std::string_view program) {
    return fmt::format("{} help [COMMAND]", program);
}

std::string help_help(std::string_view program) {
    std::string out = fmt::format("{}\n\nUsage: {}\n", kHelpAbout, help_usage(program));
    append_rows(out, "Arguments", {{"[COMMAND]", "Print help for the subcommand"}});
    return out;
}

Exit usage_error(std::string_view message, std::string_view usage_line) {
    return {2, true,
            fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage_line)};
}

// ---- value conversion

std::string shown(std::string_view raw) {
    return utf8::to_text_lossy(raw);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The value, or the reason it does not convert.
std::variant<Value, std::string> convert(const OptionDef& o, const std::string& raw) {
    if (o.kind == Kind::Path) {
        if (raw.empty()) return std::string("a path cannot be empty");
        return Value(fs::path(raw));
    }
    if (!utf8::is_valid(raw)) return std::string("invalid UTF-8 was detected");
    switch (o.kind) {
        case Kind::PortType: {
            auto parsed = config::parse_port_type(raw);
            if (!parsed) return std::string(parsed.error());
            return Value(*parsed);
        }
        case Kind::OperationMode: {
            auto parsed = config::parse_operation_mode(raw);
            if (!parsed) return std::string(parsed.error());
            return Value(*parsed);
        }
        case Kind::Uuid: {
            if (auto parsed = commons::Uuid::parse(raw)) return Value(*parsed);
            return std::string("not a UUID");
        }
        case Kind::Port: {
            if (auto parsed = parse_port(raw)) return Value(*parsed);
            return std::string("expected a number from 0 to 65535");
        }
        default: return Value(raw);
    }
}

// ---- parsing one subcommand

// "-x", "--name": not a value; a lone "-" is one.
bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

class SubcommandParser {
public:
    SubcommandParser(std::string_view program, const SubcommandDef& sub) : program_(program), sub_(sub) {}

    // The values given (and defaulted), or how the program ends instead.
    std::variant<Values, Exit> parse(std::span<const std::string> args) {
        bool only_positionals = false;
        std::size_t next_positional = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            std::optional<Exit> exit;
            if (!only_positionals && arg == "--") {
                only_positionals = true;
            } else if (!only_positionals && arg.starts_with("--")) {
                exit = long_option(args, i);
            } else if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
                exit = short_options(args, i);
            } else {
                exit = positional(arg, next_positional);
            }
            if (exit) return std::move(*exit);
        }
        for (const auto& o : sub_.options) {
            if (o.required && !values_.contains(o.id))
                return error(fmt::format("the following required arguments were not provided:\n  {}", display(o)));
            if (!o.default_value.empty() && !values_.contains(o.id))
                values_.emplace(o.id, std::get<Value>(convert(o, std::string(o.default_value))));
        }
        return std::move(values_);
    }

private:
    Exit error(std::string_view message) const { return usage_error(message, usage(program_, sub_)); }
    Exit help() const { return {0, false, subcommand_help(program_, sub_)}; }

    std::optional<Exit> long_option(std::span<const std::string> args, std::size_t& i) {
        std::string_view name = std::string_view(args[i]).substr(2);
        std::optional<std::string> inline_value;
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            inline_value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        if (name == "help" && !inline_value) return help();
        const OptionDef* o = nullptr;
        for (const auto& candidate : sub_.options)
            if (!candidate.positional() && candidate.long_name == name) o = &candidate;
        if (!o) return error(fmt::format("unexpected argument '{}' found", shown(args[i])));
        if (o->kind == Kind::Flag) {
            if (inline_value)
                return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                         shown(*inline_value), display(*o)));
            return store(*o, {});
        }
        if (inline_value) return store(*o, *inline_value);
        return take_next(*o, args, i);
    }

    std::optional<Exit> short_options(std::span<const std::string> args, std::size_t& i) {
        const std::string& arg = args[i];
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char c = arg[j];
            if (c == 'h') return help();
            const OptionDef* o = nullptr;
            for (const auto& candidate : sub_.options)
                if (candidate.short_name != '\0' && candidate.short_name == c) o = &candidate;
            if (!o) return error(fmt::format("unexpected argument '-{}' found", shown(std::string_view(&arg[j], 1))));
            if (o->kind == Kind::Flag) {
                if (auto exit = store(*o, {})) return exit;
                continue;
            }
            std::string rest = arg.substr(j + 1);  // "-uVALUE" and "-u=VALUE"
            if (rest.starts_with('=')) rest.erase(0, 1);
            if (j + 1 < arg.size()) return store(*o, rest);
            return take_next(*o, args, i);
        }
        return std::nullopt;
    }

    std::optional<Exit> take_next(const OptionDef& o, std::span<const std::string> args, std::size_t& i) {
        if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
            return error(fmt::format("a value is required for '{}' but none was supplied", display(o)));
        return store(o, args[++i]);
    }

    std::optional<Exit> positional(const std::string& arg, std::size_t& next) {
        std::size_t seen = 0;
        for (const auto& o : sub_.options) {
            if (!o.positional()) continue;
            if (seen++ == next) {
                ++next;
                return store(o, arg);
            }
        }
        return error(fmt::format("unexpected argument '{}' found", shown(arg)));
    }

    std::optional<Exit> store(const OptionDef& o, const std::string& raw) {
        if (values_.contains(o.id))
            return error(fmt::format("the argument '{}' cannot be used multiple times", display(o)));
        if (o.kind == Kind::Flag) {
            values_.emplace(o.id, true);
            return std::nullopt;
        }
        auto converted = convert(o, raw);
        if (auto* reason = std::get_if<std::string>(&converted))
            return error(fmt::format("invalid value '{}' for '{}': {}", shown(raw), display(o), *reason));
        values_.emplace(o.id, std::get<Value>(std::move(converted)));
        return std::nullopt;
    }

    std::string_view program_;
    const SubcommandDef& sub_;
    Values values_;
};

// ---- records

template <class T>
std::optional<T> take(const Values& values, std::string_view id) {
    auto it = values.find(id);
    if (it == values.end()) return std::nullopt;
    return std::get<T>(it->second);
}

bool flag(const Values& values, std::string_view id) {
    return values.contains(id);
}

ClientOpt build(std::string_view name, const Values& v) {
    using config::OperationMode;
    using config::PrinterPortType;
    if (name == "register") {
        return RegisterCmd{
            .uuid = take<std::string>(v, "uuid"),
            .account_domain = take<std::string>(v, "account_domain"),
            .config_file = take<fs::path>(v, "config_file"),
            .host_name = take<std::string>(v, "host_name"),
            .identity = flag(v, "identity"),
            .port_type = take<PrinterPortType>(v, "port_type"),
            .keystore = take<fs::path>(v, "keystore"),
            .password = take<std::string>(v, "password"),
            .alias = take<std::string>(v, "alias"),
            .api_key = take<std::string>(v, "api_key"),
            .data_location = take<fs::path>(v, "data_location"),
            .operation_mode = take<OperationMode>(v, "operation_mode"),
            .offline = flag(v, "offline"),
            .address = take<std::string>(v, "address"),
            .accept_invalid_certs = flag(v, "accept_invalid_certs"),
        };
    }
    if (name == "run") {
        return RunCmd{
            .uuid = take<commons::Uuid>(v, "uuid"),
            .service = flag(v, "service"),
            .keystore = take<fs::path>(v, "keystore"),
            .password = take<std::string>(v, "password"),
            .alias = take<std::string>(v, "alias"),
            .port = take<std::uint16_t>(v, "port"),
            .config_file = take<fs::path>(v, "config_file"),
            .data_location = take<fs::path>(v, "data_location"),
            .operation_mode = take<OperationMode>(v, "operation_mode"),
            .web_port = take<std::uint16_t>(v, "web_port"),
            .ipc_path = take<std::string>(v, "ipc_path"),
            .injector = flag(v, "injector"),
            .address = take<std::string>(v, "address"),
            .stop_receiver = std::nullopt,
        };
    }
    if (name == "install") {
        return InstallCmd{
            .config_file = *take<fs::path>(v, "config_file"),
            .user = take<std::string>(v, "user"),
            .password = take<std::string>(v, "password"),
        };
    }
    return UninstallCmd{};
}

// `help`, `help <COMMAND>`
Exit help_command(std::string_view program, std::span<const std::string> args) {
    if (args.empty()) return {0, false, top_help(program)};
    const std::string& word = args[0];
    if (word == "-h" || word == "--help" || word == "help") {
        if (args.size() == 1) return {0, false, help_help(program)};
    } else if (const auto* sub = find_subcommand(word)) {
        if (args.size() == 1) return {0, false, subcommand_help(program, *sub)};
    } else {
        return usage_error(fmt::format("unrecognized subcommand '{}'", shown(word)), help_usage(program));
    }
    return usage_error(fmt::format("unexpected argument '{}' found", shown(args[1])), help_usage(program));
}

}  // namespace

std::variant<ClientOpt, Exit> parse(std::span<const std::string> args) {
    std::string program(kProgramName);
    if (!args.empty()) {
        auto name = fs::path(args[0]).filename().native();
        if (!name.empty()) program = shown(name);
    }
    if (args.size() <= 1) {
        // A call without arguments is not a request for help: it shows the help as a usage error.
        Exit exit{2, true, top_help(program)};
        return exit;
    }
    const std::string& word = args[1];
    if (word == "-h" || word == "--help") return Exit{0, false, top_help(program)};
    if (word == "-V" || word == "--version") return Exit{0, false, fmt::format("{} {}\n", kProgramName, kVersion)};
    if (word == "help") return help_command(program, args.subspan(2));
    const auto* sub = find_subcommand(word);
    if (!sub) {
        const auto message = looks_like_option(word) ? fmt::format("unexpected argument '{}' found", shown(word))
                                                     : fmt::format("unrecognized subcommand '{}'", shown(word));
        return usage_error(message, top_usage(program));
    }
    auto parsed = SubcommandParser(program, *sub).parse(args.subspan(2));
    if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
    return build(sub->name, std::get<Values>(parsed));
}

}  // namespace zepmorvik::cli
