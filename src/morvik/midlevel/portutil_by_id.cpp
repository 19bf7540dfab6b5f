/*
 * Asks for the port through channelutil::request, has expect pick the OutputPorts answer out of
 * the reply, and cuts the list down to its last port.
 */
#include "morvik/midlevel/portutil_by_id.h"

#include <utility>

#include "morvik/midlevel/response.h"

namespace morvik::midlevel::portutil {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;

asio::awaitable<MidLevelResult<std::optional<domain::OutputPort>>> find_output_port_by_id(EventContextPtr context,
                                                                                          domain::OutputPortId port) {
    domain::MidLevelRequest request{domain::MidLevelRequestType(mr::FindOutputPortById{port}), std::nullopt};
    auto answer = channelutil::request(std::move(context), std::move(request));
    auto ports = expect<rs::OutputPorts>(co_await std::move(answer), kByIdLogTarget);
    // Any error that expect returns goes back as it is; an empty list is no error and goes on to
    // last.
    if (!ports) co_return commons::Err{ports.error()};
    co_return last(std::move(ports->ports));
}

}  // namespace morvik::midlevel::portutil
