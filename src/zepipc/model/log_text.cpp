/*
 * Builds the text pieces that log_text_of joins into one line: escaped strings, compact JSON, and
 * the field list a LogText gathers.
 */
#include "zepipc/model/log_text.h"

#include <nlohmann/json.hpp>

namespace zepipc::model {

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LogText& LogText::raw(std::string_view name, std::string_view text) {
    // While first_ is still true, str() prints {} for a record that showed no field.
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_.append(name).append(": ").append(text);
    return *this;
}

}  // namespace zepipc::model
