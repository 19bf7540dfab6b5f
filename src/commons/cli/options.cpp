/*
 * Parses a command line against constant tables and writes the help and error texts from those
 * same tables. `parse` settles the program name, handles the top-level words for help and version,
 * finds the subcommand and hands the remaining arguments to a `CommandParser`. That walks them
 * once from left to right, and its option and positional handlers all end in `store`, which
 * refuses repeats and bad values. An `Exit` made at any step ends the parse at once, so the first
 * problem or help request met decides the outcome. Required options and defaults come only after
 * the walk.
 */
#include "commons/cli/options.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/utf8.h"

namespace commons::cli {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// The result points into the program's table, and `Parsed` passes it on, so the table must outlive
// both. Null when no name matches exactly.
const CommandDef* find_command(const ProgramDef& program, std::string_view name) {
    for (const auto& command : program.commands)
        if (command.name == name) return &command;
    return nullptr;
}

// ---- help and usage texts

std::string shown(std::string_view raw) {
    // Arguments can hold any bytes; messages that quote them go through here so that the output
    // stays valid text.
    return utf8::to_text_lossy(raw);
}

// "--uuid <UUID>", "--service", "[ADDRESS]"
std::string display(const OptionDef& o) {
    if (o.positional()) return fmt::format("[{}]", o.value_name);
    if (o.kind == Kind::Flag) return fmt::format("--{}", o.long_name);
    return fmt::format("--{} <{}>", o.long_name, o.value_name);
}

std::string usage(std::string_view program, const CommandDef& command) {
    std::string line = fmt::format("{} {}", program, command.name);
    // The built-in -h does not count here: a command without options of its own gets a bare line
    // such as "tool list". Required options are written out instead, as in "tool copy [OPTIONS]
    // --to <TARGET> [SOURCE]".
    if (std::any_of(command.options.begin(), command.options.end(),
                    [](auto& o) { return !o.positional() && !o.required; }))
        line += " [OPTIONS]";
    // Appended piece by piece: "a" + temporary trips a false -Wrestrict of GCC 12 at -O2.
    for (const auto& o : command.options) {
        if (!o.required) continue;
        line += ' ';
        line += display(o);
    }
    for (const auto& o : command.options) {
        if (!o.positional()) continue;
        line += ' ';
        line += display(o);
    }
    return line;
}

struct Row {
    std::string left;
    std::string right;
};

void append_rows(std::string& out, std::string_view title, const std::vector<Row>& rows) {
    // No rows, no heading: a command without positionals shows no "Arguments" section.
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.left.size());
    out += fmt::format("\n{}:\n", title);
    for (const auto& r : rows)
        out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
}

std::string command_help(std::string_view program, const CommandDef& command) {
    std::vector<Row> arguments, options;
    for (const auto& o : command.options) {
        std::string right(o.help);
        if (!o.default_value.empty()) right += fmt::format(" [default: {}]", o.default_value);
        if (o.positional()) {
            arguments.push_back({display(o), right});
        } else {
            // The four spaces are as wide as "-x, ", so long names line up whether or not a short
            // one stands before them.
            const std::string flag = o.short_name ? fmt::format("-{}, ", o.short_name) : std::string("    ");
            options.push_back({flag + display(o), right});
        }
    }
    options.push_back({"-h, --help", "Print help"});
    std::string out = fmt::format("{}\n\nUsage: {}\n", command.about, usage(program, command));
    append_rows(out, "Arguments", arguments);
    append_rows(out, "Options", options);
    return out;
}

std::string top_usage(std::string_view program) {
    return fmt::format("{} <COMMAND>", program);
}

std::string top_help(const ProgramDef& def, std::string_view program) {
    std::vector<Row> commands;
    for (const auto& command : def.commands)
        commands.push_back({std::string(command.name), std::string(command.about)});
    commands.push_back({"help", std::string(kHelpAbout)});
    std::string out = fmt::format("{}\n\nUsage: {}\n", def.description, top_usage(program));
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

// ---- values

// Nothing when the value is accepted, else the reason.
std::optional<std::string> rejection(const OptionDef& o, const std::string& raw) {
    // A path is not tested for UTF-8, since file names may be any bytes; a text may be empty
    // unless its check objects.
    if (o.kind == Kind::Path) {
        if (raw.empty()) return std::string("a path cannot be empty");
    } else if (!utf8::is_valid(raw)) {
        return std::string("invalid UTF-8 was detected");
    }
    // Runs last, so a check on a text value can rely on valid UTF-8, and one on a path on at least
    // one byte.
    if (o.check) return o.check(raw);
    return std::nullopt;
}

// "-x", "--name": not a value; a lone "-" is one.
bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

class CommandParser {
public:
    CommandParser(std::string_view program, const CommandDef& command) : program_(program), command_(command) {}

    // The values given (and defaulted), or how the program ends instead.
    std::variant<Values, Exit> parse(std::span<const std::string> args) {
        // Set by the first "--", which is itself dropped. From then on everything is positional,
        // even "-n" or a second "--".
        bool only_positionals = false;
        std::size_t next_positional = 0;
        // The option handlers get `i` by reference and move it past a value they take from the
        // next argument.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            std::optional<Exit> exit;
            // This test must come before the "--" prefix test, which would read the separator as
            // an option with an empty name. A lone "-" passes all three tests and becomes a
            // positional.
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
        for (const auto& o : command_.options) {
            // Only the first missing option in table order is reported. As this comes before the
            // default, a required option never falls back on one.
            if (o.required && !values_.has(o.id))
                return error(fmt::format("the following required arguments were not provided:\n  {}", display(o)));
            // Defaults are filled in after the walk because `store` would take an earlier one for
            // a first use and refuse the user's own value. They also skip `rejection`, so the
            // table must hold defaults that are already acceptable.
            if (!o.default_value.empty() && !values_.has(o.id)) values_.set(o.id, std::string(o.default_value));
        }
        // Moves the member out, so a parser serves for one parse only.
        return std::move(values_);
    }

private:
    Exit error(std::string_view message) const { return usage_error(message, usage(program_, command_)); }
    Exit help() const { return {0, false, command_help(program_, command_)}; }

    std::optional<Exit> long_option(std::span<const std::string> args, std::size_t& i) {
        std::string_view name = std::string_view(args[i]).substr(2);
        std::optional<std::string> inline_value;
        // Splits at the first "=" only: "--to=a=b" gives the name "to" and the value "a=b".
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            inline_value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        if (name == "help" && !inline_value) return help();
        const OptionDef* o = nullptr;
        // Positionals have an empty long name; without the first condition "--=x" would match one.
        for (const auto& candidate : command_.options)
            if (!candidate.positional() && candidate.long_name == name) o = &candidate;
        if (!o) return error(fmt::format("unexpected argument '{}' found", shown(args[i])));
        if (o->kind == Kind::Flag) {
            if (inline_value)
                return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                         shown(*inline_value), display(*o)));
            return store(*o, {});
        }
        // An attached value is taken as it stands, so it may start with "-" or be empty; only a
        // separate one goes through the test in `take_next`.
        if (inline_value) return store(*o, *inline_value);
        return take_next(*o, args, i);
    }

    std::optional<Exit> short_options(std::span<const std::string> args, std::size_t& i) {
        const std::string& arg = args[i];
        // Walks a cluster letter by letter. With flag v and value option t, "-vt x" stores v, then
        // finds t at the end and takes "x"; in "-tv" the "v" is the value of t.
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char c = arg[j];
            // Tested before the table, so an option with the short name 'h' would never be
            // reached.
            if (c == 'h') return help();
            const OptionDef* o = nullptr;
            for (const auto& candidate : command_.options)
                if (candidate.short_name != '\0' && candidate.short_name == c) o = &candidate;
            if (!o) return error(fmt::format("unexpected argument '-{}' found", shown(std::string_view(&arg[j], 1))));
            if (o->kind == Kind::Flag) {
                if (auto exit = store(*o, {})) return exit;
                continue;
            }
            std::string rest = arg.substr(j + 1);  // "-uVALUE" and "-u=VALUE"
            if (rest.starts_with('=')) rest.erase(0, 1);
            // Tests the argument's length and not `rest`, so that "-n=" gives an empty value
            // instead of taking the next argument.
            if (j + 1 < arg.size()) return store(*o, rest);
            return take_next(*o, args, i);
        }
        return std::nullopt;
    }

    std::optional<Exit> take_next(const OptionDef& o, std::span<const std::string> args, std::size_t& i) {
        // A lone "-" is accepted as the value, but "--" is not: "--to -- x" reports a missing
        // value.
        if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
            return error(fmt::format("a value is required for '{}' but none was supplied", display(o)));
        return store(o, args[++i]);
    }

    // `next` counts the positionals already filled, and `seen` finds the one at that place in
    // table order. With one positional defined, a second word matches nothing and is reported as
    // unexpected.
    std::optional<Exit> positional(const std::string& arg, std::size_t& next) {
        std::size_t seen = 0;
        for (const auto& o : command_.options) {
            if (!o.positional()) continue;
            if (seen++ == next) {
                ++next;
                return store(o, arg);
            }
        }
        return error(fmt::format("unexpected argument '{}' found", shown(arg)));
    }

    std::optional<Exit> store(const OptionDef& o, const std::string& raw) {
        // Comes before the split by kind, so a repeated flag, as in "-vv", is refused too.
        if (values_.has(o.id))
            return error(fmt::format("the argument '{}' cannot be used multiple times", display(o)));
        if (o.kind == Kind::Flag) {
            values_.set(o.id, {});
            return std::nullopt;
        }
        if (auto reason = rejection(o, raw))
            return error(fmt::format("invalid value '{}' for '{}': {}", shown(raw), display(o), *reason));
        values_.set(o.id, raw);
        return std::nullopt;
    }

    // A view and a reference: the program name and the command table must outlive the parser.
    // `parse` ensures this by using it as a temporary within one statement.
    std::string_view program_;
    const CommandDef& command_;
    Values values_;
};

// `help`, `help <COMMAND>`
Exit help_command(const ProgramDef& def, std::string_view program, std::span<const std::string> args) {
    if (args.empty()) return {0, false, top_help(def, program)};
    const std::string& word = args[0];
    if (word == "-h" || word == "--help" || word == "help") {
        if (args.size() == 1) return {0, false, help_help(program)};
    } else if (const auto* command = find_command(def, word)) {
        if (args.size() == 1) return {0, false, command_help(program, *command)};
    } else {
        return usage_error(fmt::format("unrecognized subcommand '{}'", shown(word)), help_usage(program));
    }
    // Reached only with two words or more, as the branches above return when there is just one;
    // `args[1]` therefore exists.
    return usage_error(fmt::format("unexpected argument '{}' found", shown(args[1])), help_usage(program));
}

}  // namespace

std::variant<Parsed, Exit> parse(const ProgramDef& def, std::span<const std::string> args) {
    std::string program(def.name);
    if (!args.empty()) {
        // `auto` makes a copy on purpose: `native()` refers into the temporary path, which is gone
        // after this line. "/bin/tool" gives "tool"; a path ending in "/" gives nothing, and the
        // table's name stays.
        auto name = std::filesystem::path(args[0]).filename().native();
        if (!name.empty()) program = shown(name);
    }
    if (args.size() <= 1) {
        // A call without arguments is not a request for help: it shows the help as a usage error.
        Exit exit{2, true, top_help(def, program)};
        return exit;
    }
    const std::string& word = args[1];
    if (word == "-h" || word == "--help") return Exit{0, false, top_help(def, program)};
    // Prints the table's name, not the one the program was called by, so a renamed binary reports
    // the same version line.
    if (word == "-V" || word == "--version") return Exit{0, false, fmt::format("{} {}\n", def.name, def.version)};
    // Comes before the table lookup, so a subcommand of that name in the table would never run.
    if (word == "help") return help_command(def, program, args.subspan(2));
    const auto* command = find_command(def, word);
    if (!command) {
        // A word with a dash here is most likely an option put before the subcommand, so the
        // message calls it an argument.
        const auto message = looks_like_option(word) ? fmt::format("unexpected argument '{}' found", shown(word))
                                                     : fmt::format("unrecognized subcommand '{}'", shown(word));
        return usage_error(message, top_usage(program));
    }
    auto parsed = CommandParser(program, *command).parse(args.subspan(2));
    if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
    return Parsed{command, std::get<Values>(std::move(parsed))};
}

}  // namespace commons::cli
