/*
 * Runs the option parser on a small made-up program with two commands. `parse_line` puts a program
 * path before the words and calls `parse`. The first test reads the stored values of successful
 * lines; the second goes through lines that must end the program and looks at status, output
 * stream and text.
 */
#include "commons/cli/options.h"

#include <vector>

#include <gtest/gtest.h>

namespace commons::cli {
namespace {

// Looks at the last character only, which is enough for parity: '3' minus '0' is 3, odd, so
// refused. The empty case comes first because `back()` needs a character.
std::optional<std::string> check_even(std::string_view text) {
    if (text.empty() || (text.back() - '0') % 2 != 0) return std::string("not an even number");
    return std::nullopt;
}

// Between them the rows cover a checked option with a default, a flag, a required path and an
// optional positional.
constexpr OptionDef kCopyOptions[] = {
    {"count", 'n', "count", "COUNT", Kind::Text, "How many", "2", false, check_even},
    {"verbose", 'v', "verbose", "", Kind::Flag, "Say more"},
    {"to", 't', "to", "TARGET", Kind::Path, "Where to", {}, true},
    {"source", '\0', "", "SOURCE", Kind::Text, "What"},
};
constexpr CommandDef kCommands[] = {
    {"copy", "Copy things", kCopyOptions},
    {"list", "List things", {}},
};
constexpr ProgramDef kProgram{"tool", "A small tool", "1.2.3", kCommands};

std::variant<Parsed, Exit> parse_line(std::vector<std::string> words) {
    words.insert(words.begin(), "/bin/tool");
    // `parse` only views `words`, yet its result may outlive them: the values are copies and the
    // command points into `kCommands`.
    return parse(kProgram, words);
}

TEST(Options, ValuesAsGivenWithDefaultsAndFlags) {
    auto parsed = parse_line({"copy", "-v", "--to", "/tmp/\xFF", "a.txt"});
    ASSERT_TRUE(std::holds_alternative<Parsed>(parsed)) << std::get<Exit>(parsed).text;
    const auto& [command, values] = std::get<Parsed>(parsed);
    // Compares addresses: the result must point at the table's own entry.
    EXPECT_EQ(command, &kCommands[0]);
    EXPECT_EQ(values.text("count"), "2") << "the default";
    EXPECT_EQ(values.text("verbose"), "");
    EXPECT_EQ(values.text("to"), "/tmp/\xFF") << "paths are bytes";
    EXPECT_EQ(values.text("source"), "a.txt");
    EXPECT_FALSE(values.has("missing"));

    // Three rules in one line: v and t share a cluster, t takes the lone "-" as its value, and
    // "--" turns "-n" into the source.
    auto dashed = parse_line({"copy", "-vt", "-", "--", "-n"});
    ASSERT_TRUE(std::holds_alternative<Parsed>(dashed)) << std::get<Exit>(dashed).text;
    EXPECT_EQ(std::get<Parsed>(dashed).values.text("to"), "-") << "a lone dash is a value";
    EXPECT_EQ(std::get<Parsed>(dashed).values.text("source"), "-n") << "after --, an option is a positional";

    auto bare = parse_line({"list"});
    ASSERT_TRUE(std::holds_alternative<Parsed>(bare));
    EXPECT_EQ(std::get<Parsed>(bare).command, &kCommands[1]);
}

TEST(Options, ChecksRequiredOptionsAndTexts) {
    struct Case {
        std::vector<std::string> words;
        int status;
        // Only a part that the exit text must contain, so a case can leave out the lines around
        // it.
        std::string_view text;
    };
    const Case cases[] = {
        {{"copy", "-t", "x", "-n", "3"}, 2,
         "error: invalid value '3' for '--count <COUNT>': not an even number\n\nUsage: tool copy [OPTIONS] --to "
         "<TARGET> [SOURCE]\n\nFor more information, try '--help'.\n"},
        {{"copy", "-v"}, 2, "the following required arguments were not provided:\n  --to <TARGET>"},
        {{"copy", "-t", "x", "\xC3"}, 2, "invalid value '\xEF\xBF\xBD' for '[SOURCE]': invalid UTF-8 was detected"},
        {{"-V"}, 0, "tool 1.2.3\n"},
        {{"help", "list"}, 0, "List things\n\nUsage: tool list\n\nOptions:\n  -h, --help  Print help\n"},
        {{}, 2, "A small tool\n\nUsage: tool <COMMAND>\n\nCommands:\n  copy  Copy things\n  list  List things\n"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_line(c.words);
        // Prints the words on failure, since a line that parsed by mistake has no exit text to
        // show.
        ASSERT_TRUE(std::holds_alternative<Exit>(parsed)) << ::testing::PrintToString(c.words);
        const Exit& exit = std::get<Exit>(parsed);
        EXPECT_EQ(exit.status, c.status) << exit.text;
        // Help and version belong on standard output, and anything with a non-zero status on
        // standard error.
        EXPECT_EQ(exit.to_stderr, c.status != 0);
        EXPECT_NE(exit.text.find(c.text), std::string::npos) << exit.text;
    }
}

}  // namespace
}  // namespace commons::cli
