/*
 * Asks the server for input and output ports, and separately turns cached printers into input
 * ports without asking anyone. The three queries share one path: port_request fills in the finder
 * request, find sends it under a fresh context, and a support helper unpacks the ports or passes
 * the error on. They differ in the finder method, its arguments and whether one port or the whole
 * list is wanted.
 */
#include "morvik/midlevel/portutil.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "domain/model/object_tree.h"
#include "domain/model/time.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::portutil {

namespace finder = domain::finder_response;

namespace {

// Every query built here carries a user and the SearchInputPort permission, the one for output
// ports included. A change to the permission therefore reaches all three queries.
domain::ObjectTreeFinderRequest port_request(std::string method, domain::AccountId account_id, domain::User user,
                                             std::vector<domain::FinderArgument> arguments,
                                             std::vector<domain::LocationId> location_ids) {
    return domain::ObjectTreeFinderRequest{
        .method = std::move(method),
        .account_id = account_id,
        .user = std::move(user),
        .permissions = {domain::Permission::SearchInputPort},
        .arguments = std::move(arguments),
        .location_ids = std::move(location_ids),
    };
}

// The request is taken by value so that the coroutine owns it while it is suspended.
boost::asio::awaitable<support::QueryResult<domain::ObjectTreeFinderResponse>> find(domain::ObjectTreeFinderRequest request) {
    // GCC 12 mishandles temporaries inside co_await expressions: every argument is a named local.
    auto context = support::fresh_context();
    auto answer = co_await channelutil::find_objects(std::move(context), std::move(request));
    co_return answer;
}

}  // namespace

Answer<std::optional<domain::InputPort>> find_input_port(domain::AccountId account_id, domain::InputPortId port_id,
                                                         domain::User user) {
    // The id travels as decimal text, not as a number: port 12 is asked for as "12".
    auto request = port_request("findInputPort", account_id, std::move(user),
                                {domain::finder_argument::String{std::to_string(port_id.value)}}, {});
    auto answer = co_await find(std::move(request));
    co_return support::take_last<finder::InputPorts>(std::move(answer), &finder::InputPorts::ports,
                                                     kLogTarget);
}

Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(domain::AccountId account_id, domain::User user,
                                                                      std::vector<domain::LocationId> location_ids) {
    auto request = port_request("findUserSelectedInputPortsWithLocations", account_id, std::move(user), {},
                                std::move(location_ids));
    auto answer = co_await find(std::move(request));
    // The whole list is handed back here, where find_input_port keeps only the last entry.
    co_return support::take<finder::InputPorts>(std::move(answer), &finder::InputPorts::ports,
                                                kLogTarget);
}

Answer<std::vector<domain::OutputPort>> find_output_ports(domain::AccountId account_id, domain::User user,
                                                          std::vector<domain::LocationId> location_ids) {
    auto request = port_request("findOutputPorts", account_id, std::move(user), {}, std::move(location_ids));
    auto answer = co_await find(std::move(request));
    co_return support::take<finder::OutputPorts>(std::move(answer), &finder::OutputPorts::ports,
                                                 kLogTarget);
}

// Takes the objects by value because the printers are moved out of them. Each distinct printer
// gives one push port that embeds it, in the order of first appearance. The port's id is the
// printer's id negated, so printer 12 becomes port -12.
std::vector<domain::InputPort> input_ports_from_output_ports(std::vector<offlinecache::CacheObject> objects) {
    std::vector<domain::InputPort> ports;
    std::set<domain::OutputPortId> seen;
    // Read once before the loop, so all ports of one call carry the same creation time.
    const auto now = domain::UnixDateTime::now();
    for (auto& object : objects) {
        auto* printer = std::get_if<domain::OutputPort>(&object);
        // The null check must come first, as the id is read right after it. Objects that are not
        // printers are skipped, and of several printers with one id only the first is kept.
        if (printer == nullptr || !seen.insert(printer->id).second) continue;
        domain::InputPort port;
        port.port_name = printer->port_name;
        port.port_type = domain::InputPortType::Push;
        port.configuration = std::string();
        port.node_id = domain::NodeId(0);
        // Negated in unsigned arithmetic: the lowest id has no negative and stays itself rather than overflow.
        port.id = domain::InputPortId(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(printer->id.value)));
        port.created_date = now;
        port.port_flags = std::nullopt;
        // The printer is moved only after its name and id have been read above; moved earlier, it
        // could leave the port with an empty name.
        port.output_port = std::move(*printer);
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace morvik::midlevel::portutil
