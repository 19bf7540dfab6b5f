// What the queries do with a mid-level response, in one place: the variant a look-up expects (any other is
// logged "Invalid response!" under the query's target and becomes InvalidResponse), the last element of a
// list answer (an empty list is no object, not an error), and whether a write was done.
//
//     auto triggers = expect<domain::midlevel_response::Triggers>(co_await std::move(answer), kLogTarget);
//     if (!triggers) co_return commons::Err{triggers.error()};
//     co_return last(std::move(triggers->triggers));         // std::optional<domain::Trigger>
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commons/log.h"
#include "domain/model/midlevel_response.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel {

// The member R of a response; a request error passes up unchanged (no log line), another member is logged
// "Invalid response!" at error level under `target` and returned as InvalidResponse.
template <class R>
MidLevelResult<R> expect(MidLevelResult<domain::MidLevelResponse> answer, std::string_view target) {
    if (!answer) return commons::Err{answer.error()};
    auto* member = std::get_if<R>(&*answer);
    if (!member) {
        commons::log::write(commons::log::Level::Error, target, "Invalid response!");
        return commons::Err{MidLevelError::invalid_response()};
    }
    return std::move(*member);
}

// The last element of a list answer; none when the list is empty.
template <class T>
std::optional<T> last(std::vector<T> list) {
    if (list.empty()) return std::nullopt;
    return std::move(list.back());
}

// The error text of the server's error report, none for any other response.
std::optional<std::string> server_error(const domain::MidLevelResponse& response);

// A data-layer write is done unless the answer says otherwise: the server's error report fails it with the
// server's text, a Boolean false with "Request was not carried out"; a request error passes up unchanged.
MidLevelResult<void> write_done(MidLevelResult<domain::MidLevelResponse> answer);

}  // namespace morvik::midlevel
