// The built-in printer command definitions: for each printer vendor and output language, the job-control
// strings that wrap a job and the table of PPD options with the printer command that selects each choice.
//
// The definitions are a data set built into the program (resources/printers/definitions.yaml, generated
// into a raw DEFLATE stream of one MessagePack array at build time) and decoded once, on the first call
// that needs them; from then on they are read-only and every thread reads them without locking.
//
//     const auto* definition = assets::find_printer_command_definition(options.vendor, options.output_type);
//     if (!definition) return commons::Err{RenderError::not_implemented()};
//     out << definition->jcl_begin;                                    // byte for byte as stored
//     for (const auto& c : assets::option_commands(*definition, pcd.options, PrinterCommandType::Pjl))
//         out << c.command;                                            // in ascending `order`
//
// Invariants of the built-in data (checked when it is generated), which the look-ups rely on: every
// choice name is lower case; a present default_command is lower case and one of the choices; no two
// option names of one definition differ only in case. Callers therefore look choices up lower-cased.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voskel/assets/asset_reader.h"
#include "voskel/options/render_options.h"

namespace voskel::assets {

// Where an option's command goes.
enum class PrinterCommandType : std::uint8_t {
    PostScript = 0,   // PostScript code, in the PostScript option block of the job
    Pjl = 1,          // complete PJL lines, each ending in a line feed, in the job-control header
    Ghostscript = 2,  // space-separated name=value device parameters, each given to Ghostscript as one -d
};

// One PPD option of a definition.
struct PrinterCommandOption {
    std::uint32_t order = 0;  // position among the job's option commands, lower first
    PrinterCommandType option_type = PrinterCommandType::PostScript;
    std::map<std::string, std::string> commands;  // choice name to command text, by byte order of the name
    // The choice used when the job names none; absent for options written only when asked for.
    std::optional<std::string> default_command;

    friend bool operator==(const PrinterCommandOption&, const PrinterCommandOption&) = default;
};

struct PrinterCommandDefinition {
    OutputType output_type = OutputType::Raw;
    Vendor vendor = Vendor::Other;                        // Other marks the generic definitions
    std::string jcl_begin;                                // written first, before any option command; may be empty
    std::string jcl_to_interpreter;                       // written after the PJL option commands; may be empty
    std::string jcl_end;                                  // written after the job data; may be empty
    std::map<std::string, PrinterCommandOption> options;  // PPD option name to option, by byte order

    friend bool operator==(const PrinterCommandDefinition&, const PrinterCommandDefinition&) = default;
};

// All built-in definitions, in the order of the data set (selection depends on it).
const std::vector<PrinterCommandDefinition>& printer_command_definitions();

// The definition for a job of `requested` type to a printer of `vendor`, or none (the render pipeline
// then fails the job with NotImplemented):
//   1. the first definition of the vendor whose output type is compatible with the request
//      (is_compatible), or whatever its type when PwgRaster or UrfRaster is requested;
//   2. else the first generic (Other) definition whose type is compatible with the request.
// A Raw request finds the generic pass-through definition, whose job-control strings are empty and which
// has no options: the job's data goes to the printer unchanged.
const PrinterCommandDefinition* find_printer_command_definition(Vendor vendor, OutputType requested);
// The same rule over any list.
const PrinterCommandDefinition* find_printer_command_definition(std::span<const PrinterCommandDefinition> definitions,
                                                                Vendor vendor, OutputType requested);

// One option command of a job; the views point into the definition.
struct OptionCommand {
    std::string_view option;   // PPD option name, as the definition spells it
    std::string_view choice;   // the choice, as the option's commands spell it
    std::string_view command;  // the command text, byte for byte

    friend bool operator==(const OptionCommand&, const OptionCommand&) = default;
};

// The commands of `type` that a job yields, in ascending `order` (options of equal order by name): for
// each option of that type, the job's choice (`choices` is keyed by the option name lower-cased, as
// PcdOptions::options is), else the option's default; the choice is looked up lower-cased among the
// option's commands, and an option without a choice, or whose choice has no command, yields nothing.
// Logs "Using option for <name>: <choice>" for each (debug, target voskel::renderer).
std::vector<OptionCommand> option_commands(const PrinterCommandDefinition& definition,
                                           const std::unordered_map<std::string, std::string>& choices,
                                           PrinterCommandType type);

// Decodes an inflated definitions data set: a MessagePack array of definitions, each record an array of
// its fields in declaration order or a map from field name (or index) to value.
AssetResult<std::vector<PrinterCommandDefinition>> decode_printer_command_definitions(
    std::span<const std::uint8_t> msgpack);

}  // namespace voskel::assets
