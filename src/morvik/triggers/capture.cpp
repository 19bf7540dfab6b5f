/*
 * Matches trigger parameters against fixed token texts, and fills placeholders and captured keys
 * in a text from the trigger context. Both scanning functions walk the text by byte position:
 * placeholder_at measures a match and kind_of classifies it. For substitution, value_of then finds
 * the value in the context and escaped fits it to its destination. Listing and substituting share
 * one matcher, so they agree on what counts as a placeholder. Nothing is kept between calls.
 */
#include "morvik/triggers/capture.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "commons/utf8.h"
#include "templates/templates.h"

namespace morvik::triggers {
namespace {

// The size must grow with the list: a slot left unfilled would pair an empty text with the
// enumerator of value 0, Authenticated, and an empty parameter would then match it.
constexpr std::array<std::pair<std::string_view, ParamToken::Kind>, 10> kTokens{{
    {"(Authenticated)", ParamToken::Kind::Authenticated},
    {"(Associated output port)", ParamToken::Kind::AssociatedOutputPort},
    {"(Default storage)", ParamToken::Kind::DefaultStorage},
    {"(Empty)", ParamToken::Kind::Empty},
    {"(Color)", ParamToken::Kind::Color},
    {"(Black and white)", ParamToken::Kind::BlackAndWhite},
    {"(Duplex long side)", ParamToken::Kind::DuplexLongSide},
    {"(Duplex short side)", ParamToken::Kind::DuplexShortSide},
    {"(Simplex)", ParamToken::Kind::Simplex},
    {"(Alias)", ParamToken::Kind::Alias},
}};

constexpr std::array<std::pair<std::string_view, Placeholder::Kind>, 6> kPlaceholders{{
    {"{{username}}", Placeholder::Kind::UserName},
    {"{{userotp}}", Placeholder::Kind::UserOtp},
    {"{{shortid}}", Placeholder::Kind::ShortId},
    {"{{documentname}}", Placeholder::Kind::DocumentName},
    {"{{inputportname}}", Placeholder::Kind::InputPortName},
    {"{{outputportname}}", Placeholder::Kind::OutputPortName},
}};

// One character of UTF-8 text at `at`: its code point (a byte that starts no well-formed sequence stands for
// itself, above the Unicode range) and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto s = commons::utf8::next(text.substr(at));
    // A stray byte 0xFF becomes 0x1100FF, which is neither blank nor control, so it may stand
    // inside a placeholder and escaped keeps it. The length of 1 keeps the callers' loops moving.
    if (s.status != commons::utf8::Status::Valid) return {0x110000 + static_cast<unsigned char>(text[at]), 1};
    return {s.code_point, s.length};
}

// The white space of Unicode, as a Unicode-aware \s reads it.
bool is_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The length of the placeholder that starts at `at`, or 0: "{{", at least one non-blank character, and the
// first "}}" after it, with no blank before it.
std::size_t placeholder_at(std::string_view text, std::size_t at) {
    // compare stops at the end of the text, so a lone last "{" is simply unequal. `at` itself must
    // not lie past the end, or compare throws.
    if (text.compare(at, 2, "{{") != 0) return 0;
    std::size_t pos = at + 2;
    bool any = false;
    while (pos < text.size()) {
        // `any` holds back the closing test until one character has been taken: "{{}}" gives 0,
        // while "{{}}}" gives 5, its name being the first "}".
        if (any && text.compare(pos, 2, "}}") == 0) return pos + 2 - at;
        const auto [code, length] = decode(text, pos);
        if (is_blank(code)) return 0;
        any = true;
        pos += length;
    }
    return 0;
}

Placeholder::Kind kind_of(std::string_view match) {
    for (const auto& [text, kind] : kPlaceholders)
        if (text == match) return kind;
    return Placeholder::Kind::Custom;
}

const std::string* first_detail(const domain::User& user, domain::UserDetailType type) {
    for (const auto& detail : user.details)
        if (detail.detail_type == type) return &detail.detail_data;
    return nullptr;
}

// Null means there is no value, and the placeholder then stays in the text; a pointer to an empty
// string is a value and makes the placeholder vanish. The pointer looks into `context`, so it
// holds only while the context is left unchanged.
const std::string* value_of(Placeholder::Kind kind, const TriggerContext& context) {
    switch (kind) {
        case Placeholder::Kind::UserName: return context.user ? &context.user->user_name : nullptr;
        case Placeholder::Kind::UserOtp:
            return context.user ? first_detail(*context.user, domain::UserDetailType::Otp) : nullptr;
        case Placeholder::Kind::ShortId:
            return context.user ? first_detail(*context.user, domain::UserDetailType::ShortId) : nullptr;
        case Placeholder::Kind::DocumentName: return context.document ? &context.document->document_name : nullptr;
        case Placeholder::Kind::InputPortName: return context.input_port ? &context.input_port->port_name : nullptr;
        case Placeholder::Kind::OutputPortName: return context.output_port ? &context.output_port->port_name : nullptr;
        case Placeholder::Kind::Custom: return nullptr;
    }
    return nullptr;
}

std::string escaped(std::string_view value, Escape escape) {
    if (escape == Escape::None) return std::string(value);
    std::string kept;
    kept.reserve(value.size());
    for (std::size_t pos = 0; pos < value.size();) {
        const auto [code, length] = decode(value, pos);
        // Tabs and line breaks go too, with no blank put in their place: "a\r\nb" becomes "ab".
        if (!is_control(code)) kept.append(value.substr(pos, length));
        pos += length;
    }
    return escape == Escape::Html ? templates::escape_html(kept) : kept;
}

}  // namespace

ParamToken parse_param_token(std::string_view value) {
    for (const auto& [text, kind] : kTokens)
        if (text == value) return ParamToken{kind, {}};
    return ParamToken{ParamToken::Kind::Text, std::string(value)};
}

std::vector<Placeholder> find_placeholders(std::string_view text) {
    std::vector<Placeholder> found;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto length = placeholder_at(text, pos)) {
            const auto match = text.substr(pos, length);
            found.push_back(Placeholder{kind_of(match), std::string(match)});
            pos += length;
        } else {
            // A step of one byte is enough even inside a multi-byte character, since none of its
            // bytes can equal "{". In "{{a b}} {{dept}}" the blank rules out the first start, and
            // the scan goes on to find "{{dept}}".
            ++pos;
        }
    }
    return found;
}

// One pass over the text, so that what a value brings in is never read as a placeholder or a key itself.
std::string substitute_placeholders(std::string_view text, const TriggerContext& context, Escape escape) {
    // Longer keys first, so that a key that begins another does not cut it.
    std::vector<const std::pair<const std::string, std::string>*> captured;
    // An empty key would match at every position and advance by nothing, so the loop below would
    // never end.
    for (const auto& entry : context.attributes)
        if (!entry.first.empty()) captured.push_back(&entry);
    std::stable_sort(captured.begin(), captured.end(),
                     [](auto* a, auto* b) { return a->first.size() > b->first.size(); });

    std::string out;
    out.reserve(text.size());
    std::size_t custom_end = 0;  // inside a placeholder without a value only keys are looked for
    for (std::size_t pos = 0; pos < text.size();) {
        if (pos >= custom_end) {
            if (const auto length = placeholder_at(text, pos)) {
                if (const auto* value = value_of(kind_of(text.substr(pos, length)), context)) {
                    out += escaped(*value, escape);
                    pos += length;
                    continue;
                }
                // Without this mark the scan would find new placeholders inside the one just
                // passed over. "{{a{{username}}" is a single Custom match of 15 bytes, so the
                // "{{username}}" at its offset 3 is not filled in, in line with find_placeholders.
                custom_end = pos + length;
            }
        }
        // Keys match anywhere, in or out of braces. A placeholder whose value was found has
        // already been consumed above, so a key with the same text comes into play only where that
        // did not happen.
        const auto key = std::find_if(captured.begin(), captured.end(), [&](auto* entry) {
            return text.compare(pos, entry->first.size(), entry->first) == 0;
        });
        if (key != captured.end()) {
            out += escaped((*key)->second, escape);
            pos += (*key)->first.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

}  // namespace morvik::triggers
