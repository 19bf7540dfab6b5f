// Test doubles of the web actor's handlers, for the route and actor tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "morvik/actor/web/routes.h"
#include "morvik/websupport/responses.h"

namespace morvik::actor::web::testing {
namespace ws = morvik::websupport;

// Records what reached it; answers with its own name, or fails when told to.
struct Recorder {
    // One entry for each call, in order, such as "ipp 12", "authorize" or "listening_on 7311".
    std::vector<std::string> calls;
    // Read when a handler runs, not when the fakes are built, so a test may set it at any time
    // before the request.
    bool fail = false;
};

class FakeIntake final : public PrintIntake {
public:
    explicit FakeIntake(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
    // The call is recorded before the failure is considered, so a failing handler still shows that
    // it was reached.
    Handled<ws::Bytes> handle(std::int32_t port_id, ws::Request&, DocumentInputAddr) override {
        r_->calls.push_back("ipp " + std::to_string(port_id));
        if (r_->fail) co_return commons::Err{std::string("failed to decode IPP message")};
        co_return ws::Bytes{'I', 'P', 'P'};
    }

private:
    std::shared_ptr<Recorder> r_;
};

class FakePages final : public SignInPages {
public:
    explicit FakePages(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
    void listening_on(std::uint16_t port) override { r_->calls.push_back("listening_on " + std::to_string(port)); }
    Handled<ws::Response> authorize(ws::Request&) override { return answer("authorize"); }
    Handled<ws::Response> submit_user(ws::Request&) override { return answer("submit_user"); }
    Handled<ws::Response> callback(ws::Request&) override { return answer("callback"); }
    Handled<ws::Response> login_succeeded(ws::Request&) override { return answer("login_succeeded"); }

private:
    // Takes the name by value: an awaitable's body starts only when it is awaited, after authorize
    // and its siblings have returned, so a reference to their temporary string would dangle.
    Handled<ws::Response> answer(std::string name) {
        r_->calls.push_back(name);
        if (r_->fail) co_return commons::Err{std::string("provided string was not `true` or `false`")};
        co_return ws::text_response(200, name);
    }
    std::shared_ptr<Recorder> r_;
};

// The caller keeps its own pointer to the recorder and reads the calls from it after the run.
inline std::shared_ptr<const Routes> fake_routes(std::shared_ptr<Recorder> recorder) {
    return std::make_shared<const Routes>(
        Routes{std::make_shared<FakeIntake>(recorder), std::make_shared<FakePages>(recorder)});
}

}  // namespace morvik::actor::web::testing
