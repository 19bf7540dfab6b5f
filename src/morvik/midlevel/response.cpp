/*
 * Decides whether an answer to a write means failure, taking the server's own text from its error
 * report where there is one.
 */
#include "morvik/midlevel/response.h"

namespace morvik::midlevel {

std::optional<std::string> server_error(const domain::MidLevelResponse& response) {
    const auto* other = std::get_if<domain::midlevel_response::Other>(&response);
    if (!other) return std::nullopt;
    const auto* error = other->value.error();
    if (!error) return std::nullopt;
    return error->error;
}

MidLevelResult<void> write_done(MidLevelResult<domain::MidLevelResponse> answer) {
    if (!answer) return commons::Err{answer.error()};
    if (auto error = server_error(*answer)) return commons::Err{MidLevelError::request_failed(std::move(*error))};
    // Only an explicit false fails here; an answer of another kind, such as an empty Triggers list
    // after a save, counts as done.
    if (const auto* flag = std::get_if<domain::midlevel_response::Boolean>(&*answer); flag && !flag->result)
        return commons::Err{MidLevelError::request_failed("Request was not carried out")};
    return {};
}

}  // namespace morvik::midlevel
