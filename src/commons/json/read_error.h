// The error of a JSON record that does not read.
#pragma once

#include <string>

#include "commons/result.h"

namespace commons::json {

// Says what made the text unreadable (missing key, duplicate key, wrong type, value out of range, wrong number
// of array values, trailing characters, malformed JSON), in the words of the record family's Wording. Whether
// the text is shown or logged is the caller's decision.
struct ReadError {
    std::string message;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = commons::Result<T, ReadError>;

}  // namespace commons::json
