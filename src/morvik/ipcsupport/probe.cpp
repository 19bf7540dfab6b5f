// Pushes one event to the apps' sockets for the system tests in tests/ipcsupport/:
//
//   ipcsupport_probe DIR SESSION|all EVENT [--sessions=ID,...] [ACCESS ID_TOKEN REFRESH EXPIRES]
//
// sends EVENT (a variant name without data, or TokenAcquired with the token's four fields, "-" for an
// absent one) to the app of SESSION, or with "all" without a session, through the app sockets in DIR, after
// storing a session for each of --sessions in the session cache; it ends once the push has ended.
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "morvik/actor/sessioncache.h"
#include "morvik/ipcsupport/notify.h"
#include "runtime/system.h"

namespace {

namespace asio = boost::asio;
using zepipc::model::IpcMessage;

std::optional<IpcMessage::Kind> kind_named(const std::string& name) {
    for (int i = 0; i < 36; ++i) {
        if (i == 20) continue;
        const auto kind = static_cast<IpcMessage::Kind>(i);
        if (IpcMessage::name(kind) == name) return kind;
    }
    return std::nullopt;
}

std::optional<std::string> field(const std::string& text) {
    if (text == "-") return std::nullopt;
    return text;
}

asio::awaitable<void> push(std::string directory, std::optional<std::uint32_t> session, IpcMessage message,
                           std::vector<std::uint32_t> sessions) {
    auto cache = runtime::from_registry<morvik::actor::sessioncache::SessionCache>().value();
    for (std::uint32_t id : sessions) {
        zepipc::model::SessionInfo info;
        info.session_user = "user" + std::to_string(id);
        info.session_id = id;
        auto storing = cache.send(morvik::actor::sessioncache::UpdateSession{std::move(info)});
        (void)co_await std::move(storing);
    }
    auto pushing = morvik::ipcsupport::send_event_task(std::move(message), session, std::move(directory));
    co_await std::move(pushing);
    runtime::System::current().stop(0);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: ipcsupport_probe DIR SESSION|all EVENT [--sessions=ID,...] [ACCESS ID_TOKEN REFRESH EXPIRES]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) return usage();
    std::vector<std::uint32_t> sessions;
    std::vector<std::string> rest;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i].starts_with("--sessions=")) {
            std::istringstream in(args[i].substr(11));
            for (std::string id; std::getline(in, id, ',');)
                sessions.push_back(static_cast<std::uint32_t>(std::stoul(id)));
        } else {
            rest.push_back(args[i]);
        }
    }
    const auto kind = kind_named(args[2]);
    if (!kind) return usage();
    IpcMessage message(*kind);
    if (*kind == IpcMessage::Kind::TokenAcquired) {
        if (rest.size() != 4) return usage();
        message = IpcMessage::token_acquired({rest[0], field(rest[1]), field(rest[2]), std::stoi(rest[3])});
    } else if (!rest.empty() || IpcMessage::carries_payload(*kind)) {
        return usage();
    }
    std::optional<std::uint32_t> session;
    if (args[1] != "all") session = static_cast<std::uint32_t>(std::stoul(args[1]));

    runtime::System system;
    asio::co_spawn(system.arbiter().executor(), push(args[0], session, std::move(message), std::move(sessions)),
                   asio::detached);
    return system.run();
}
