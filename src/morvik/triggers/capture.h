// The texts of trigger parameters: the fixed tokens a parameter can be, and the placeholders ("{{username}}",
// "{{dept}}" ...) that actions fill in from the trigger context.
//
//     parse_param_token("(Color)").kind            // ParamToken::Kind::Color
//     substitute_placeholders("Hello {{username}}", context, Escape::Html)
//
// Placeholder values come from the job's user, its ports and its document, and captured values come from the
// job's own PJL header, so they are outside text: each value is escaped for where the text goes, and a value
// is put in once, never searched for placeholders again (a document named "{{userotp}}" stays that name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvik/triggers/context.h"

namespace morvik::triggers {

struct ParamToken {
    enum class Kind : std::uint8_t {
        Authenticated,         // "(Authenticated)"
        AssociatedOutputPort,  // "(Associated output port)"
        DefaultStorage,        // "(Default storage)"
        Empty,                 // "(Empty)"
        Color,                 // "(Color)"
        BlackAndWhite,         // "(Black and white)"
        DuplexLongSide,        // "(Duplex long side)"
        DuplexShortSide,       // "(Duplex short side)"
        Simplex,               // "(Simplex)"
        Alias,                 // "(Alias)"
        Text,                  // anything else, kept in `text`
    };
    Kind kind = Kind::Text;
    std::string text;  // the value of a Text token

    friend bool operator==(const ParamToken&, const ParamToken&) = default;
};

// Compared byte for byte, case-sensitive, with the ten fixed texts.
ParamToken parse_param_token(std::string_view value);

struct Placeholder {
    enum class Kind : std::uint8_t { UserName, UserOtp, ShortId, DocumentName, InputPortName, OutputPortName, Custom };
    Kind kind = Kind::Custom;
    std::string text;  // the whole match, braces included

    friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

// Every "{{" + one or more non-blank characters + "}}" of the text (the shortest such run from each start),
// left to right and not overlapping.
std::vector<Placeholder> find_placeholders(std::string_view text);

// How a value is made fit for the text it goes into.
enum class Escape : std::uint8_t {
    None,         // as it is (a value that goes on as data: a JSON member, a user name to look up)
    NoControl,    // control characters (C0, DEL, C1) removed: an e-mail subject or text body
    Html,         // control characters removed and the rest HTML-escaped: an HTML e-mail body
};

// The text with each placeholder that has a value in the context replaced by it (the user's name, its first
// one-time password or short id detail, the document's name, the ports' names), then each captured value of
// `attributes` put in place of its key. A placeholder without a value stays as it is.
std::string substitute_placeholders(std::string_view text, const TriggerContext& context,
                                    Escape escape = Escape::None);

}  // namespace morvik::triggers
