/*
 * Parses language identifiers into normalised subtags and uses them to order the available
 * languages for a list of requests. negotiate_filtering() parses the available texts once, then
 * runs each request through steps that go from an exact match to any region of the language. Each
 * step calls matches() with different sides taken as ranges, and maximize() supplies the likely
 * script and region in between. Candidates leave the pool when chosen, so the order of requests
 * and of steps determines the order of the result.
 */
#include "fluent/langid.h"

#include <algorithm>
#include <utility>

namespace fluent {
namespace {

// An empty subtag fails here, although std::all_of alone would accept it.
bool all_of(std::string_view s, bool (*pred)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
// Plain ASCII comparisons keep the result independent of the C locale and are well defined for
// negative char values.
bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool alnum(char c) {
    return alpha(c) || digit(c);
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

struct Likely {
    std::string_view language, script, region;
};
// The languages of our translations and of English: enough to pick a region for a bare language.
constexpr Likely kLikely[] = {
    {"cs", "Latn", "CZ"}, {"da", "Latn", "DK"}, {"de", "Latn", "DE"}, {"en", "Latn", "US"},
    {"es", "Latn", "ES"}, {"fr", "Latn", "FR"}, {"it", "Latn", "IT"}, {"nl", "Latn", "NL"},
    {"pl", "Latn", "PL"}, {"ru", "Cyrl", "RU"}, {"sk", "Latn", "SK"},
};

// Without a range flag an empty subtag equals only another empty one, so "de" and "de-DE" differ
// in an exact comparison.
bool subtag_matches(const std::string& a, const std::string& b, bool a_range, bool b_range) {
    return (a_range && a.empty()) || (b_range && b.empty()) || a == b;
}

}  // namespace

std::optional<LanguageId> LanguageId::parse(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Separators at the end or side by side give empty parts: "en-" splits into "en" and "", and
    // the empty part is refused later as a variant.
    while (true) {
        const std::size_t end = text.find_first_of("-_", start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    LanguageId id;
    std::size_t i = 0;
    const std::string_view language = parts[i];
    // Two, three or five to eight letters are accepted. Four letters are the length of a script,
    // so "engl" is no language.
    if (!all_of(language, alpha) || language.size() == 4 || language.size() < 2 || language.size() > 8) {
        return std::nullopt;
    }
    id.language = lower(language);
    if (id.language == "und") id.language.clear();
    ++i;
    // Script and region are optional and tried in order; a part that does not fit stays at the
    // same index for the next test. In "de-at" the second part is no script, so it is read as the
    // region.
    if (i < parts.size() && parts[i].size() == 4 && all_of(parts[i], alpha)) {
        id.script = upper(parts[i].substr(0, 1)) + lower(parts[i].substr(1));
        ++i;
    }
    if (i < parts.size() && ((parts[i].size() == 2 && all_of(parts[i], alpha)) ||
                             (parts[i].size() == 3 && all_of(parts[i], digit)))) {
        id.region = upper(parts[i]);
        ++i;
    }
    // What is left must be variants: five to eight letters or digits, or four beginning with a
    // digit, such as "1996". A single letter like the "u" of "en-u-ca" fits neither, which rejects
    // the whole text.
    for (; i < parts.size(); ++i) {
        const std::string_view v = parts[i];
        const bool long_variant = v.size() >= 5 && v.size() <= 8 && all_of(v, alnum);
        const bool short_variant = v.size() == 4 && digit(v[0]) && all_of(v, alnum);
        if (!long_variant && !short_variant) return std::nullopt;
        id.variants.push_back(lower(v));
    }
    return id;
}

std::string LanguageId::to_string() const {
    std::string out = language.empty() ? "und" : language;
    if (!script.empty()) out += "-" + script;
    if (!region.empty()) out += "-" + region;
    for (const auto& v : variants) out += "-" + v;
    return out;
}

// Subtags already set are kept, so "de-AT" becomes "de-Latn-AT". True means the language is in the
// table, even if nothing had to be filled in.
bool LanguageId::maximize() {
    for (const Likely& l : kLikely) {
        if (l.language != language) continue;
        if (script.empty()) script = l.script;
        if (region.empty()) region = l.region;
        return true;
    }
    return false;
}

bool LanguageId::matches(const LanguageId& other, bool self_as_range, bool other_as_range) const {
    if (!subtag_matches(language, other.language, self_as_range, other_as_range)) return false;
    if (!subtag_matches(script, other.script, self_as_range, other_as_range)) return false;
    if (!subtag_matches(region, other.region, self_as_range, other_as_range)) return false;
    // Variants are treated as one list: an empty one on a range side matches, otherwise both lists
    // must agree in content and order.
    if ((self_as_range && variants.empty()) || (other_as_range && other.variants.empty())) return true;
    return variants == other.variants;
}

std::vector<std::string> negotiate_filtering(const std::vector<std::string>& requested,
                                             const std::vector<std::string>& available, std::string_view fallback) {
    struct Candidate {
        std::string text;
        LanguageId id;
    };
    std::vector<Candidate> left;
    for (const auto& a : available) {
        // The original text is kept beside the parsed form because the result returns the caller's
        // spelling. Available texts that do not parse are dropped.
        if (auto id = LanguageId::parse(a)) left.push_back({a, std::move(*id)});
    }
    std::vector<std::string> chosen;
    // Moves every remaining candidate that passes into `chosen`.
    auto take = [&](auto pass) {
        // Erasing what was taken keeps a candidate from being chosen twice, and going front to
        // back keeps the order of the available list within one step.
        for (auto it = left.begin(); it != left.end();) {
            if (pass(it->id)) {
                chosen.push_back(std::move(it->text));
                it = left.erase(it);
            } else {
                ++it;
            }
        }
    };
    // Filtering runs every step for each request: all the matches count, the closer ones first.
    for (const auto& text : requested) {
        auto parsed = LanguageId::parse(text);
        if (!parsed) continue;
        LanguageId req = std::move(*parsed);
        // 1. the same identifier; 2. an available one that is less specific.
        take([&](const LanguageId& a) { return a.matches(req, false, false); });
        // The available side is the range here: "de" serves a request for "de-AT", but "de-DE"
        // does not yet.
        take([&](const LanguageId& a) { return a.matches(req, true, false); });
        // 3. the likely form of the request ("cs" is "cs-Latn-CZ").
        LanguageId likely = req;
        // For "cs" this finds "cs-CZ", whose empty script matches "Latn" as a range; step 2 missed
        // it because the request had no region.
        if (likely.maximize()) take([&](const LanguageId& a) { return a.matches(likely, true, false); });
        // 4. the request without its variants, as a range.
        req.variants.clear();
        // With both sides as ranges, a request without a region takes all regions of its language
        // here. "und" has an empty language and takes whatever is left.
        take([&](const LanguageId& a) { return a.matches(req, true, true); });
        // 5. the likely region of the language ("de-AT" falls back to "de-DE").
        req.region.clear();
        // The script of the request survives into these last steps, so a candidate with a
        // different script is still refused.
        LanguageId regional = req;
        if (regional.maximize()) take([&](const LanguageId& a) { return a.matches(regional, true, false); });
        // 6. any region of the language.
        take([&](const LanguageId& a) { return a.matches(req, true, true); });
    }
    // Compared as plain text. A fallback that was already chosen keeps its place, and one that is
    // not among the available languages is added all the same.
    if (std::find(chosen.begin(), chosen.end(), fallback) == chosen.end()) chosen.emplace_back(fallback);
    return chosen;
}

}  // namespace fluent
