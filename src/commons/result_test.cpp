/*
 * Exercises commons::Result through small digit-parsing helpers. The helpers return a value, an
 * Err, or pass on an error through the VORTA_TRY macros, and the tests read the outcome back with
 * has_value(), value(), error() and the combinators. The death tests cover reading the side that
 * is not held.
 */
#include "commons/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace commons {
namespace {

// NotFound is 0 and Denied is 1; the Wide conversion test relies on these numbers.
enum class TestError { NotFound, Denied };

Result<int, TestError> parse_digit(char c) {
    if (c < '0' || c > '9') return Err{TestError::NotFound};
    return c - '0';
}

// Each macro returns from this function when its operand holds an error, so b is not parsed once a
// has failed.
Result<int, TestError> sum_of_digits(char a, char b) {
    VORTA_TRY_ASSIGN(int x, parse_digit(a));
    VORTA_TRY_ASSIGN(int y, parse_digit(b));
    return x + y;
}

// The parsed int is dropped; only the error crosses from Result<int> to Result<void>, and an empty
// return means success.
Result<void, TestError> check_digit(char c) {
    VORTA_TRY(parse_digit(c));
    return {};
}

TEST(Result, HoldsValueOrError) {
    auto ok = parse_digit('7');
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(ok.value_or(-1), 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), TestError::NotFound);
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, SameValueAndErrorTypeStayDistinct) {
    Result<std::string, std::string> value = std::string("value");
    // With equal types on both sides, only the Err wrapper marks this string as the error.
    Result<std::string, std::string> error = Err{std::string("error")};
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(*value, "value");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "error");
    EXPECT_NE(value, error);
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(*sum_of_digits('3', '4'), 7);
    EXPECT_EQ(sum_of_digits('3', 'z').error(), TestError::NotFound);
    EXPECT_TRUE(check_digit('1').has_value());
    EXPECT_EQ(check_digit('-').error(), TestError::NotFound);
}

TEST(Result, MoveOnlyValuesAndErrorConversion) {
    struct Wide {
        // The constructor is explicit, so the conversion from Err has to construct the error type
        // rather than rely on an implicit conversion.
        explicit Wide(TestError e) : code(static_cast<int>(e) + 100) {}
        int code;
    };
    Result<std::unique_ptr<int>, Wide> moved = std::make_unique<int>(5);
    std::unique_ptr<int> taken = std::move(moved).value();
    EXPECT_EQ(*taken, 5);

    // An Err of one type converts to a Result whose error type is constructible from it.
    Result<std::unique_ptr<int>, Wide> converted = Err{TestError::Denied};
    // Denied is 1, and Wide adds 100.
    EXPECT_EQ(converted.error().code, 101);
}

TEST(Result, Combinators) {
    auto doubled = parse_digit('4').map([](int v) { return v * 2; });
    EXPECT_EQ(*doubled, 8);

    auto text = parse_digit('q').map_error([](TestError) { return std::string("not a digit"); });
    EXPECT_EQ(text.error(), "not a digit");

    // '9' parses to 9, the lambda builds the character '8' from it, and parsing that gives 8.
    auto chained = parse_digit('9').and_then([](int v) { return parse_digit(static_cast<char>('0' + v - 1)); });
    EXPECT_EQ(*chained, 8);
    auto stopped = parse_digit('a').and_then([](int) -> Result<int, TestError> {
        ADD_FAILURE() << "must not run after an error";
        return 0;
    });
    EXPECT_EQ(stopped.error(), TestError::NotFound);
}

TEST(Result, VoidResult) {
    Result<void, TestError> ok;
    Result<void, TestError> failed = Err{TestError::Denied};
    EXPECT_TRUE(ok.has_value());
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), TestError::Denied);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(ok, (Result<void, TestError>{}));
    EXPECT_NE(ok, failed);
}

TEST(ResultDeathTest, AccessingTheWrongSideAborts) {
    auto bad = parse_digit('x');
    // The statement runs in a child process, so the abort does not end the test; the pattern is a
    // regular expression, hence the escaped parentheses.
    EXPECT_DEATH((void)bad.value(), "value\\(\\) called on an error");
    auto good = parse_digit('1');
    EXPECT_DEATH((void)good.error(), "error\\(\\) called on a value");
}

}  // namespace
}  // namespace commons
