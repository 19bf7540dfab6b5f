// What the account, authentication, port, location and message queries share: a fresh event context and the
// kind check of an answer of either union (mid-level or object tree), with response.h's rule "the last element
// of a list, none when empty". Internal to the midlevel library.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morvik/midlevel/channelutil.h"
#include "morvik/midlevel/response.h"

namespace morvik::midlevel::support {

template <class T>
using QueryResult = MidLevelResult<T>;

// A context of this client made now, with a new trace id and no requester.
inline EventContextPtr fresh_context() { return new_event_context(); }

// Logs "Invalid response!" at error level under the query's target and gives InvalidResponse.
MidLevelError invalid_response(std::string_view target);

// The list an answer of the member M carries (its field `list`), or, for any other member, the logged
// InvalidResponse; an error of the request path unchanged and unlogged.
template <class M, class Union, class List>
QueryResult<List> take(QueryResult<Union>&& answer, List M::*list, std::string_view target) {
    if (!answer) return commons::Err{std::move(answer.error())};
    if (M* member = std::get_if<M>(&*answer)) return std::move(member->*list);
    return commons::Err{invalid_response(target)};
}

// The same, reduced to the list's last element.
template <class M, class Union, class T>
QueryResult<std::optional<T>> take_last(QueryResult<Union>&& answer, std::vector<T> M::*list,
                                        std::string_view target) {
    auto taken = take<M>(std::move(answer), list, target);
    if (!taken) return commons::Err{std::move(taken.error())};
    return last(std::move(*taken));
}

}  // namespace morvik::midlevel::support
