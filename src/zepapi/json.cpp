/*
 * Words the errors of the shared strict JSON reader for the print server's answers and supplies
 * the rules for reading them. json_rules() gives one process-wide Rules object that points to one
 * stateless AnswerWording. The overrides build on each other: a range error takes its second half
 * from expected(), and one about a huge integer is turned into a type error.
 */
#include "zepapi/json.h"

#include <fmt/format.h>

namespace zepapi {
namespace {

using commons::json::Expected;
using commons::json::Value;

class AnswerWording final : public commons::json::Wording {
public:
    std::string found(const Value& value) const override {
        switch (value.kind) {
            case Value::Kind::Null: return "null";
            case Value::Kind::Boolean: return "a boolean";
            case Value::Kind::Integer:
            case Value::Kind::NegativeInteger: return "an integer";
            case Value::Kind::HugeInteger:
            case Value::Kind::Number: return fmt::format("the number {}", *value.text);
            case Value::Kind::String: return "a string";
            case Value::Kind::Object: return "an object";
            case Value::Kind::Array: return "an array";
        }
        return "a value";
    }

    // Names integers by sign and width, such as "a 32-bit integer" or "an unsigned 8-bit integer";
    // kinds not listed here keep the base class's words.
    std::string expected(const Expected& expected) const override {
        switch (expected.kind) {
            case Expected::Kind::Integer:
                return fmt::format("{} {}-bit integer", expected.is_signed ? "a" : "an unsigned", expected.bits);
            case Expected::Kind::Record: return "an object";
            case Expected::Kind::List: return "a sequence";
            default: return Wording::expected(expected);
        }
    }

    std::string out_of_range(const Value& found, const Expected& expected) const override {
        // Beyond 64 bits the parser has no integer, only a number.
        if (found.kind == Value::Kind::HugeInteger) return invalid_type(found, expected);
        // A negative integer sits in a member of its own, so the kind decides which one is
        // printed.
        const std::string value = found.kind == Value::Kind::NegativeInteger ? fmt::format("{}", found.negative_integer)
                                                                             : fmt::format("{}", found.integer);
        // The parameter hides the method of the same name, hence this->.
        return fmt::format("invalid value: {}, expected {}", value, this->expected(expected));
    }

    std::string missing_key(std::string_view key) const override { return fmt::format("missing field `{}`", key); }
    std::string duplicate_key(std::string_view key) const override { return fmt::format("duplicate field `{}`", key); }
    std::string too_deep(std::size_t max_depth) const override {
        return fmt::format("nested deeper than {} levels", max_depth);
    }
    std::string trailing(std::size_t, std::string_view parser) const override { return std::string(parser); }
};

}  // namespace

const commons::json::Rules& json_rules() {
    // Rules keeps a bare pointer to the wording, so both are static; the wording is built first
    // and thus destroyed last.
    static const AnswerWording wording;
    static const commons::json::Rules rules{.max_depth = kMaxJsonDepth,
                                            .limit_skipped = true,
                                            .array_form = false,
                                            .refuse_byte_order_mark = false,
                                            .wording = &wording};
    return rules;
}

}  // namespace zepapi
