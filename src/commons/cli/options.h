// The command-line option engine: a program described as constant tables of subcommands and their options,
// parsed into the raw values given, with the help, version and usage-error texts a user expects.
//
//     constexpr commons::cli::OptionDef kRunOptions[] = {
//         {.id = "port", .short_name = 'p', .long_name = "port", .value_name = "PORT",
//          .kind = commons::cli::Kind::Text, .help = "Primary server port", .check = check_port},
//         {.id = "service", .short_name = 's', .long_name = "service", .kind = commons::cli::Kind::Flag,
//          .help = "Run as a background service"},
//     };
//     constexpr commons::cli::CommandDef kCommands[] = {{"run", "Run client service", kRunOptions}};
//     constexpr commons::cli::ProgramDef kProgram{"vortad", "VORTA Vizid client core service", "3.36.0", kCommands};
//
//     auto parsed = commons::cli::parse(kProgram, args);     // args[0] is the program path
//     if (auto* exit = std::get_if<commons::cli::Exit>(&parsed)) { print exit->text; return exit->status; }
//     const auto& [command, values] = std::get<commons::cli::Parsed>(parsed);
//     if (values.has("service")) ...; auto port = values.text("port");
//
// Rules: every option at most once; clustered short flags ("-si"), attached values ("-p2560", "-p=2560",
// "--port=2560"); "--" ends the options; a value never starts with "-" unless attached ("--port=-1"). Text
// values must be UTF-8 and paths non-empty; an option's check sees the value before it is accepted. Help and
// version go to standard output with status 0; a usage error names the problem, shows the usage line and ends
// with status 2; a call without arguments shows the help as a usage error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace commons::cli {

enum class Kind : std::uint8_t {
    Flag,  // no value
    Text,  // a value that must be UTF-8
    Path,  // a value taken as the operating system's bytes; never empty
};

// Why a value does not convert, or nothing when it does. The text follows "invalid value '...' for '...': ".
using Check = std::optional<std::string> (*)(std::string_view value);

struct OptionDef {
    std::string_view id;         // key of the option's value in Values
    char short_name = '\0';      // '\0' when the option has none
    std::string_view long_name;  // empty for a positional argument
    std::string_view value_name;
    Kind kind = Kind::Text;
    std::string_view help;
    std::string_view default_value = {};  // taken when the option is absent; shown in the help
    bool required = false;
    Check check = nullptr;

    constexpr bool positional() const { return long_name.empty(); }
};

struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::span<const OptionDef> options;
};

struct ProgramDef {
    std::string_view name;  // in the version line, and in usage lines when args[0] names nothing
    std::string_view description;
    std::string_view version;
    std::span<const CommandDef> commands;
};

// The values of one command line by option id, as given (or defaulted); a flag that was given holds "".
class Values {
public:
    bool has(std::string_view id) const { return values_.find(id) != values_.end(); }
    std::optional<std::string> text(std::string_view id) const {
        auto it = values_.find(id);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view id, std::string value) { values_.insert_or_assign(std::string(id), std::move(value)); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

struct Parsed {
    const CommandDef* command = nullptr;  // one of the program's commands
    Values values;
};

// The parser ended the program itself: help, version or a usage error.
struct Exit {
    int status = 0;          // 0 after help or version, 2 after a usage error
    bool to_stderr = false;  // where `text` goes
    std::string text;
};

// args[0] is the program path; usage lines name the program by its file name.
std::variant<Parsed, Exit> parse(const ProgramDef& program, std::span<const std::string> args);

}  // namespace commons::cli
