// Language identifiers (the BCP 47 language-tag subset Fluent uses) and the negotiation of requested against
// available languages by RFC 4647 filtering, as Fluent's language negotiation does it.
//
//     auto id = fluent::LanguageId::parse("de_at");          // "de-AT"; nullopt when it is no identifier
//     auto chosen = fluent::negotiate_filtering({"de-AT"}, {"de-DE", "en-US"}, "en-US");   // {"de-DE", "en-US"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fluent {

struct LanguageId {
    std::string language;  // lower case; empty for "und"
    std::string script;    // title case, or empty
    std::string region;    // upper case (or three digits), or empty
    std::vector<std::string> variants;  // lower case

    // language[-script][-region][-variant...], separated by "-" or "_", in any letter case. The empty text,
    // extensions and private-use parts are not identifiers.
    static std::optional<LanguageId> parse(std::string_view text);
    std::string to_string() const;

    // Fills in the likely script and region of a language we ship ("cs" gives "cs-Latn-CZ"); false for others.
    bool maximize();

    // Subtag by subtag equal, where an empty subtag of a side taken as a range matches anything.
    bool matches(const LanguageId& other, bool self_as_range, bool other_as_range) const;

    friend bool operator==(const LanguageId&, const LanguageId&) = default;
};

// The available languages that serve the requested ones, best first, then the default when not among them.
// Requested texts that are no identifiers are skipped.
std::vector<std::string> negotiate_filtering(const std::vector<std::string>& requested,
                                             const std::vector<std::string>& available, std::string_view fallback);

}  // namespace fluent
