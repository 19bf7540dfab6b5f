#include "zepipc/model/log_text.h"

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

LogText& LogText::raw(std::string_view name, std::string_view text) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_.append(name).append(": ").append(text);
    return *this;
}

std::string LogText::value_text(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_text(v[i]);
    }
    return out + "]";
}

}  // namespace zepipc::model
