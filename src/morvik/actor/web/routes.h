// The request router of the local web server and the handlers it hands requests to.
//
//     auto response = co_await route_request(std::move(request), document_input, routes);   // never fails
//
// Routes, first match wins, by path (the target before "?", compared byte for byte):
//     /s/<name>                  any method   the embedded asset <name>
//     /oidc/authorize            GET, POST    the sign-in start page and its form
//     /oidc/callback             GET          the identity provider's answer
//     /oidc/login_succeeded      GET          the success page
//     /ipp/.../<port id>         any method   the print intake (the body must be "application/ipp")
//     /assets/oidc_logo.png      GET          the logo
// Anything else is 404 "Unknown request: (<method>, "<path>")"; a handler's error is 500 with its text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "morvik/actor/documentinput/documentinput.h"
#include "morvik/websupport/http.h"
#include "runtime/actor.h"

namespace morvik::actor::web {

inline constexpr std::string_view kLogTarget = "morvik::actor::web";

using DocumentInputAddr = runtime::Addr<documentinput::DocumentInputActor>;
template <class T>
using Handled = boost::asio::awaitable<commons::Result<T, std::string>>;

// The print intake's end of the IPP route (serviceutil/ipp): the encoded IPP response for a request posted to
// /ipp/<port id>, or the error that is answered with status 500. It reads the IPP message from the request
// body as it arrives.
class PrintIntake {
public:
    virtual ~PrintIntake() = default;
    virtual Handled<websupport::Bytes> handle(std::int32_t port_id, websupport::Request& request,
                                              DocumentInputAddr document_input) = 0;
};

// The sign-in pages (morvik/oidc/handler.h).
class SignInPages {
public:
    virtual ~SignInPages() = default;
    // The port the web server listens on, told once before the first request: the pages' own addresses.
    virtual void listening_on(std::uint16_t port) = 0;
    virtual Handled<websupport::Response> authorize(websupport::Request& request) = 0;       // GET
    virtual Handled<websupport::Response> submit_user(websupport::Request& request) = 0;     // POST
    virtual Handled<websupport::Response> callback(websupport::Request& request) = 0;
    virtual Handled<websupport::Response> login_succeeded(websupport::Request& request) = 0;
};

struct Routes {
    std::shared_ptr<PrintIntake> intake;
    std::shared_ptr<SignInPages> sign_in;
};

boost::asio::awaitable<websupport::Response> route_request(websupport::Request request, DocumentInputAddr document_input,
                                                           std::shared_ptr<const Routes> routes);

}  // namespace morvik::actor::web
