// The print queues (input ports) and printers (output ports) the server's object tree holds for an account
// and its user.
//
//     auto port = co_await portutil::find_input_port(account, domain::InputPortId(12), user);
//     // Result<optional<InputPort>, MidLevelError>: the last port of the answer
//     auto queues = co_await portutil::find_user_selected_input_ports(account, user, location_ids);
//     auto printers = co_await portutil::find_output_ports(account, user, location_ids);
//     // Result<vector<...>, MidLevelError>: the server's list as it came
//     auto offline = portutil::input_ports_from_output_ports(std::move(cached_objects));
//
// Every query is one object-tree request with a fresh event context through channelutil::find_objects
// and the one permission SearchInputPort (the output-port query too); an answer of another kind is logged
// "Invalid response!" and is InvalidResponse, errors of the request path come back unchanged. The queries
// never file anything in the offline cache; while offline the remoting proxy answers what it can.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/midlevel/channelutil.h"
#include "morvik/offlinecache/entry.h"

namespace morvik::midlevel::portutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::portutil";

template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, MidLevelError>>;

// "findInputPort", the port id as the decimal text of one text argument.
Answer<std::optional<domain::InputPort>> find_input_port(domain::AccountId account_id, domain::InputPortId port_id,
                                                         domain::User user);

// "findUserSelectedInputPortsWithLocations" and "findOutputPorts" for the user at those locations (the list
// is sent as given, also when empty).
Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(domain::AccountId account_id, domain::User user,
                                                                      std::vector<domain::LocationId> location_ids);
Answer<std::vector<domain::OutputPort>> find_output_ports(domain::AccountId account_id, domain::User user,
                                                          std::vector<domain::LocationId> location_ids);

// The queues of the printers the offline cache holds: each output port's first copy, in order, becomes a
// push queue of the port's name bound to it, with the port's id negated as its id (printer 7 gives queue
// -7), created now. Every other cached object is dropped.
std::vector<domain::InputPort> input_ports_from_output_ports(std::vector<offlinecache::CacheObject> objects);

}  // namespace morvik::midlevel::portutil
