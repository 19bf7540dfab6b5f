/*
 * Supplies the Handlebars helpers outside the built-in blocks as functions from a HelperCall to a
 * HelperResult. Apart from log, which accepts any number of values, a helper first runs check()
 * through CHECK_CALL, so its body can index the parameters without testing their count. Results go
 * back through value_output(), which keeps the JSON value beside its text, so that a
 * sub-expression such as (len list) hands a number to the helper around it. A failure is returned
 * as text and ends the rendering. The helpers share no state; add_standard_helpers() puts them
 * into a registry.
 */
#include "templates/standard_helpers.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commons/log.h"

namespace templates {

inline constexpr std::string_view kLogTarget = "templates";

namespace {

using Names = std::initializer_list<std::string_view>;

// Puts the helper's name in front of the reason, as check() does in its own messages, so the
// reader of an error can tell which call of a nested expression failed.
commons::Err<std::string> failure(const HelperCall& call, std::string_view what) {
    return commons::Err{fmt::format("`{}` helper: {}", call.name, what)};
}

// The call's parameters are exactly these, and its hash arguments among `hash_keys`; else why not.
std::optional<std::string> check(const HelperCall& call, Names names, Names hash_keys = {}) {
    // The first name without a value stands at index params.size(): {{eq n}} brings one parameter,
    // so names[1], "y", is reported.
    if (call.params.size() < names.size()) {
        return fmt::format("`{}` helper: Couldn't read parameter {}", call.name,
                           *(names.begin() + static_cast<std::ptrdiff_t>(call.params.size())));
    }
    if (call.params.size() > names.size()) {
        return fmt::format("`{}` helper: Takes {} parameter{}, got {}", call.name, names.size(),
                           names.size() == 1 ? "" : "s", call.params.size());
    }
    // Runs only once the count is right, so a call with both mistakes reports the parameters. With
    // the default empty hash_keys the first hash argument is refused.
    for (const auto& [key, unused] : call.hash.items()) {
        bool known = false;
        for (const auto allowed : hash_keys)
            known = known || allowed == key;
        if (!known) return fmt::format("`{}` helper: Takes no hash argument {}", call.name, key);
    }
    return std::nullopt;
}

// A macro because it has to return from the helper that uses it. It is variadic because the commas
// inside {"x", "y"} would otherwise split the list into several macro arguments, and the do-while
// makes the use a single statement that needs its semicolon.
#define CHECK_CALL(...)                                                   \
    do {                                                                  \
        if (auto wrong = check(__VA_ARGS__)) return commons::Err{*wrong}; \
    } while (false)

// A text that is a number as JSON writes one ("12", "-1.5", "1e3"): its value.
std::optional<double> number_in(const std::string& text) {
    // With exceptions switched off, text that isn't JSON gives a discarded value, which fails the
    // is_number test below just as "true" or "[1]" does.
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_number()) return std::nullopt;
    return parsed.get<double>();
}

// An empty result means the two kinds have no order between them, and comparison() turns it into
// an error. Null, lists and objects end there, as does a Boolean beside a number.
std::optional<std::partial_ordering> compare(const Json& x, const Json& y) {
    if (x.is_number() && y.is_number()) {
        // Numbers are compared as Json values rather than cast to double first, so two large
        // integers that would round to the same double still differ.
        if (x < y) return std::partial_ordering::less;
        if (y < x) return std::partial_ordering::greater;
        return std::partial_ordering::equivalent;
    }
    if (x.is_string() && y.is_string()) {
        // Byte order of UTF-8 is the order of the code points.
        return x.get_ref<const std::string&>().compare(y.get_ref<const std::string&>()) <=> 0;
    }
    if (x.is_boolean() && y.is_boolean()) return x.get<bool>() <=> y.get<bool>();
    // A number against a text works only if the whole text reads as a number: with s = "10", {{gt
    // 9 s}} compares 9.0 with 10.0 and gives false, while "b" yields no order.
    if (x.is_number() && y.is_string()) {
        const auto other = number_in(y.get<std::string>());
        if (!other) return std::nullopt;
        return x.get<double>() <=> *other;
    }
    if (x.is_string() && y.is_number()) {
        const auto one = number_in(x.get<std::string>());
        if (!one) return std::nullopt;
        return *one <=> y.get<double>();
    }
    return std::nullopt;
}

// Builds one helper from a test on the ordering, so gt, gte, lt and lte differ only in that test
// and share the checks and the error text.
template <class Decide>
Helper comparison(Decide decide) {
    return [decide](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x", "y"});
        const auto order = compare(call.params[0], call.params[1]);
        // An unordered result would make each of the four tests false and so look like an answer;
        // it is reported instead.
        if (!order || *order == std::partial_ordering::unordered) {
            return failure(call,
                           fmt::format("Couldn't compare parameter x with parameter y. They're {} and {} as JSON.",
                                       call.params[0].dump(), call.params[1].dump()));
        }
        return value_output(Json(decide(*order)));
    };
}

// Counts the bytes that begin a UTF-8 character, skipping continuation bytes of the form 10xxxxxx.
// The five bytes c3 a9 74 c3 a9 count as 3.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

HelperResult lookup_helper(const HelperCall& call) {
    CHECK_CALL(call, {"collection", "key"});
    const Json& collection = call.params[0];
    const Json& key = call.params[1];
    // Tested before the key is looked at, so a null collection gives nothing whatever the key's
    // type.
    if (collection.is_null()) return value_output(Json());
    if (collection.is_array()) {
        std::optional<std::size_t> index;
        // Json stores integers as signed or unsigned, so both are accepted. A negative number and
        // a fraction, even 1.0, end in the error below.
        if (key.is_number_unsigned() || (key.is_number_integer() && key.get<std::int64_t>() >= 0)) {
            index = key.get<std::size_t>();
        } else if (key.is_string() && !key.get_ref<const std::string&>().empty() &&
                   key.get_ref<const std::string&>().find_first_not_of("0123456789") == std::string::npos &&
                   key.get_ref<const std::string&>().size() < 19) {
            // The tests above leave 1 to 18 digits, which std::stoull can neither reject nor
            // overflow on.
            index = std::stoull(key.get<std::string>());
        } else {
            return failure(call, fmt::format("Couldn't use {} as an index of a list", key.dump()));
        }
        if (*index >= collection.size()) return value_output(Json());
        return value_output(collection[*index]);
    }
    if (collection.is_object()) {
        std::string name;
        if (key.is_string()) {
            name = key.get<std::string>();
        } else if (key.is_number_integer()) {
            // A whole number is turned into its digits, so {{lookup obj 7}} finds the member "7".
            name = key.dump();
        } else {
            return failure(call, fmt::format("Couldn't use {} as the name of a member", key.dump()));
        }
        const auto found = collection.find(name);
        if (found == collection.end()) return value_output(Json());
        return value_output(*found);
    }
    return failure(call, fmt::format("Couldn't look up {} in {}: only a list or an object holds values", key.dump(),
                                     collection.dump()));
}

HelperResult raw_helper(const HelperCall& call) {
    CHECK_CALL(call, {});
    // The reason is an argument of the format call and not its format string, so the four braces
    // come out as four.
    if (!call.raw_block) return failure(call, "Takes a raw block: {{{{raw}}}}...{{{{/raw}}}}");
    return Output{std::string(*call.raw_block), false};
}

HelperResult log_helper(const HelperCall& call) {
    // Any number of values is allowed here, which check() can't express, so the hash arguments are
    // tested by hand.
    for (const auto& [key, unused] : call.hash.items()) {
        if (key != "level") return failure(call, fmt::format("Takes no hash argument {}", key));
    }
    commons::log::Level level = commons::log::Level::Info;
    if (call.hash.contains("level")) {
        const Json& given = call.hash["level"];
        // Off is a threshold and not a level a record can have, so it is refused like an unknown
        // word or a value that is no text.
        const auto parsed = given.is_string() ? commons::log::parse_level(given.get<std::string>()) : std::nullopt;
        if (!parsed || *parsed == commons::log::Level::Off)
            return failure(call, fmt::format("Unsupported logging level {}", given.dump()));
        level = *parsed;
    }
    std::string text;
    for (std::size_t i = 0; i < call.params.size(); ++i) {
        if (i > 0) text += ' ';
        text += to_text(call.params[i]);
    }
    VORTA_LOG(level, "{}", text);
    return Output{};
}

HelperResult len_helper(const HelperCall& call) {
    CHECK_CALL(call, {"x"});
    const Json& x = call.params[0];
    // Null counts as empty, which lets a template ask for the length of an absent member without
    // failing.
    if (x.is_null()) return value_output(Json(0));
    if (x.is_array() || x.is_object()) return value_output(Json(x.size()));
    if (x.is_string()) return value_output(Json(characters(x.get_ref<const std::string&>())));
    return failure(call, fmt::format("Couldn't take the length of parameter x. It's {} as JSON.", x.dump()));
}

}  // namespace

// Registering replaces a helper of the same name, so a registry's own version of one of these has
// to be added after this call.
void add_standard_helpers(Registry& registry) {
    registry.register_helper("lookup", lookup_helper);
    registry.register_helper("raw", raw_helper);
    registry.register_helper("log", log_helper);
    registry.register_helper("eq", [](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x", "y"});
        // Equality accepts values of different types and doesn't read texts as numbers: {{eq n
        // "3"}} is false for n = 3, although {{gte "3" n}} is true.
        return value_output(Json(call.params[0] == call.params[1]));
    });
    registry.register_helper("ne", [](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x", "y"});
        return value_output(Json(call.params[0] != call.params[1]));
    });
    registry.register_helper("gt", comparison([](std::partial_ordering o) { return o > 0; }));
    registry.register_helper("gte", comparison([](std::partial_ordering o) { return o >= 0; }));
    registry.register_helper("lt", comparison([](std::partial_ordering o) { return o < 0; }));
    registry.register_helper("lte", comparison([](std::partial_ordering o) { return o <= 0; }));
    registry.register_helper("and", [](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x", "y"});
        // Both parameters were evaluated before the helper was called, so a failing sub-expression
        // in the second one fails the rendering even if the first is false. The result is a
        // Boolean, not one of the operands.
        return value_output(Json(truthy(call.params[0]) && truthy(call.params[1])));
    });
    registry.register_helper("or", [](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x", "y"});
        return value_output(Json(truthy(call.params[0]) || truthy(call.params[1])));
    });
    registry.register_helper("not", [](const HelperCall& call) -> HelperResult {
        CHECK_CALL(call, {"x"});
        return value_output(Json(!truthy(call.params[0])));
    });
    registry.register_helper("len", len_helper);
}

}  // namespace templates
