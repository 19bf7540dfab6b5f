// Shared check of the reading tables in the record tests.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "commons/json/read_error.h"

namespace commons::json::testing {

// One row of a reading table. A null `error` means the text reads. Otherwise the read fails with exactly
// `error`, or, when `error` ends in "...", with a message that begins with the text before it (for the JSON
// parser's own wording and byte positions).
template <class T>
void expect_outcome(const ReadResult<T>& read, std::string_view text, const char* error) {
    if (!error) {
        EXPECT_TRUE(read) << text << ": " << read.error().message;
        return;
    }
    ASSERT_FALSE(read) << text;
    std::string_view expected = error;
    const std::string& message = read.error().message;
    if (expected.ends_with("...")) {
        expected.remove_suffix(3);
        EXPECT_TRUE(message.starts_with(expected)) << text << ": " << message;
    } else {
        EXPECT_EQ(message, expected) << text;
    }
}

}  // namespace commons::json::testing
