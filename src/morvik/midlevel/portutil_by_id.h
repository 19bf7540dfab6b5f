// One output port by its identifier, as the print server's data layer holds it. The other port queries are in
// portutil.h.
//
//     auto port = co_await portutil::find_output_port_by_id(context, domain::OutputPortId{7});
//     // optional<OutputPort>
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::portutil {

inline constexpr std::string_view kByIdLogTarget = "morvik::midlevel::portutil";

// Asked with the caller's event context (a null context: a fresh one of this client); the last port of the
// answer, none when it lists none. The proxy has no offline answer for it: offline it fails with the
// channel's offline error.
boost::asio::awaitable<MidLevelResult<std::optional<domain::OutputPort>>> find_output_port_by_id(
    EventContextPtr context, domain::OutputPortId port);

}  // namespace morvik::midlevel::portutil
