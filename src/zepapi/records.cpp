/*
 * Turns JSON answer bodies into records and writes records as debug text, both driven by the
 * described fields of each record. The templates are defined here and instantiated through
 * ZEPAPI_RECORDS, so a record added to that list gets its reader and its debug_text together,
 * while each list reader needs its own line.
 */
#include "zepapi/records.h"

#include <utility>

#include "commons/json/described.h"
#include "wire/described_text.h"
#include "zepapi/json.h"

namespace zepapi {
namespace {

template <class T>
struct ListOf {
    static constexpr bool value = false;
};
template <class T>
struct ListOf<std::vector<T>> {
    static constexpr bool value = true;
    using Element = T;
};

using Printer = wire::debug::DescribedPrinter<>;

}  // namespace

template <class T>
commons::Result<T, ConnectorError> read_answer(std::string_view body) {
    auto read = [&] {
        // The branch is chosen at compile time: a list is read by its element type, which ListOf
        // recovers from the vector.
        if constexpr (ListOf<T>::value)
            return commons::json::read_list<typename ListOf<T>::Element>(body, json_rules());
        else
            return commons::json::read<T>(body, json_rules());
    }();
    // Only the reader's message is carried over, so callers see one error type whichever branch
    // ran.
    if (!read) return commons::Err{ConnectorError::json_error(std::move(read).error().message)};
    return *std::move(read);
}

#define ZEPAPI_READ_ANSWER_DEFINE(T) template commons::Result<T, ConnectorError> read_answer<T>(std::string_view);
ZEPAPI_RECORDS(ZEPAPI_READ_ANSWER_DEFINE)
ZEPAPI_READ_ANSWER_DEFINE(std::vector<InputPortInfo>)
ZEPAPI_READ_ANSWER_DEFINE(std::vector<LocationInfo>)
#undef ZEPAPI_READ_ANSWER_DEFINE

template <class T>
std::string debug_string(const T& value) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    Printer::write(f, value);
    return out;
}

std::string debug_form(const std::vector<std::string>& list) {
    return debug_string(list);
}

std::string debug_form(const std::optional<std::string>& value) {
    return debug_string(value);
}

#define ZEPAPI_DEBUG_TEXT_DEFINE(T)                              \
    void debug_text(wire::debug::Formatter& f, const T& value) { \
        Printer::write(f, value);                                \
    }
ZEPAPI_RECORDS(ZEPAPI_DEBUG_TEXT_DEFINE)
#undef ZEPAPI_DEBUG_TEXT_DEFINE

}  // namespace zepapi
