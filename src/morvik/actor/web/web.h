// The web actor: the owner of the service's local web server on 127.0.0.1 (port 7311 unless `run --web-port`).
// Every HTTP request becomes a WebRequest to this actor, which routes it in a task of its own (route_request,
// web/routes.h), so that a sign-in waiting on an identity provider holds up no print job. Once it listens it
// tells the sign-in pages the port, which their addresses name, and its `listening` callback, through which the
// service tells the print system's zepportmon backend where its IPP endpoint is.
//
//     // the dispatcher's WebStarter (application start-up):
//     auto web = system.new_arbiter("web").start(WebActor(document_input, port, routes, listening));
//
// A listener that cannot be created logs "Web server error: ..." and says it, with the address, on standard
// error ("ERROR: the web server cannot listen on 127.0.0.1:<port>: ..."); then it stops the service with exit
// code 1.
// Stop ends the server gracefully (no new connection; open ones finish), stops the document-input actor and
// answers after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "morvik/actor/dispatcher.h"
#include "morvik/actor/stop.h"
#include "morvik/actor/web/routes.h"
#include "morvik/websupport/http.h"
#include "runtime/actor.h"

namespace morvik::actor::web {

inline constexpr std::uint16_t kDefaultPort = 7311;
// The exit code of a service whose web server could not start.
inline constexpr int kListenerFailedExitCode = 1;

// Told the port once the server listens, on the actor's thread; it must not block.
using Listening = std::function<void(std::uint16_t port)>;

// One request from a connection; the reply is the router's response.
struct WebRequest {
    using Reply = websupport::Response;
    websupport::Request request;
};

class WebActor {
public:
    WebActor(DocumentInputAddr document_input, std::optional<std::uint16_t> port, std::shared_ptr<const Routes> routes,
             Listening listening = {})
        : document_input_(std::move(document_input)),
          port_(port),
          routes_(std::move(routes)),
          listening_(std::move(listening)) {}

    void started(runtime::Context<WebActor>& ctx);
    void handle(WebRequest request, runtime::Context<WebActor>& ctx, runtime::ReplySlot<websupport::Response> reply);
    void handle(Stop, runtime::Context<WebActor>& ctx, runtime::ReplySlot<void> reply);

private:
    std::optional<runtime::ReplySlot<void>> shutdown_;  // set while the server runs; taken by Stop
    DocumentInputAddr document_input_;
    std::optional<std::uint16_t> port_;
    std::shared_ptr<const Routes> routes_;
    Listening listening_;
};

// The dispatcher's starter of the web server: a WebActor on an arbiter "web" of its own.
dispatcher::WebStarter starter(std::optional<std::uint16_t> port, std::shared_ptr<const Routes> routes,
                               Listening listening = {});

}  // namespace morvik::actor::web
