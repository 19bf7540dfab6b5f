// The error of a JSON configuration record that does not read.
#pragma once

#include <string>

#include "commons/result.h"

namespace domain::json {

// Says what made the text unreadable (missing key, duplicate key, wrong type, value out of range, wrong number
// of array values, trailing characters, malformed JSON). Callers treat a record that does not read as absent
// and neither show nor log the text.
struct ReadError {
    std::string message;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = commons::Result<T, ReadError>;

}  // namespace domain::json
