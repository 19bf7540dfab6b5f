#include "morvik/actor/web/routes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/websupport/responses.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::web {
namespace {
namespace asio = boost::asio;
namespace ws = morvik::websupport;
using commons::testing::LogCapture;

// Records what reached it; answers with its own name, or fails when told to.
struct Recorder {
    std::vector<std::string> calls;
    bool fail = false;
};

class FakeIntake final : public PrintIntake {
public:
    explicit FakeIntake(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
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
    Handled<ws::Response> authorize(ws::Request&) override { return answer("authorize"); }
    Handled<ws::Response> submit_user(ws::Request&) override { return answer("submit_user"); }
    Handled<ws::Response> callback(ws::Request&) override { return answer("callback"); }
    Handled<ws::Response> login_succeeded(ws::Request&) override { return answer("login_succeeded"); }

private:
    Handled<ws::Response> answer(std::string name) {
        r_->calls.push_back(name);
        if (r_->fail) co_return commons::Err{std::string("provided string was not `true` or `false`")};
        co_return ws::text_response(200, name);
    }
    std::shared_ptr<Recorder> r_;
};

struct Outcome {
    std::uint16_t status;
    std::string content_type;
    std::string body;
    std::vector<std::string> calls;
};

Outcome route(const char* method, const char* target, bool ipp_type = true, bool fail = false) {
    auto recorder = std::make_shared<Recorder>();
    recorder->fail = fail;
    auto routes = std::make_shared<const Routes>(Routes{std::make_shared<FakeIntake>(recorder), std::make_shared<FakePages>(recorder)});
    ws::Request request;
    request.method = method;
    request.target = target;
    if (ipp_type) request.headers.add("Content-Type", "application/ipp; charset=x");
    Outcome out;
    struct Args {
        ws::Request request;
        std::shared_ptr<const Routes> routes;
        Outcome* out;
    };
    static Args* args;
    Args a{std::move(request), routes, &out};
    args = &a;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto input = system.new_arbiter("documentinput").start(documentinput::DocumentInputActor{});
        auto routing = route_request(std::move(args->request), input, args->routes);
        ws::Response r = co_await std::move(routing);
        args->out->status = r.status;
        args->out->content_type = std::string(r.headers.get("Content-Type").value_or(""));
        args->out->body.assign(r.body.begin(), r.body.end());
    });
    EXPECT_EQ(code, 0);
    out.calls = recorder->calls;
    return out;
}

TEST(Routes, EachPathReachesItsHandler) {
    const std::string text = std::string(ws::kTextContentType);
    using Calls = std::vector<std::string>;
    struct Case {
        const char* method;
        const char* target;
        std::uint16_t status;
        std::string type;
        std::string body;  // empty: not compared
        Calls calls;
    } cases[] = {
        {"GET", "/s/login.css", 200, "text/css", "", {}},
        {"GET", "/s/login.css?v=2", 200, "text/css", "", {}},
        {"POST", "/s/oidc_logo.png", 200, "image/png", "", {}},
        {"GET", "/s/LOGIN.CSS", 404, text, "Static file not found: LOGIN.CSS", {}},
        {"GET", "/s/", 404, text, "Static file not found: ", {}},
        {"GET", "/s/a/../login.css", 404, text, "Static file not found: a/../login.css", {}},
        {"GET", "/assets/oidc_logo.png", 200, "image/png", "", {}},
        {"HEAD", "/assets/oidc_logo.png", 404, text, "Unknown request: (HEAD, \"/assets/oidc_logo.png\")", {}},
        {"GET", "/oidc/authorize?session_id=1", 200, text, "authorize", {"authorize"}},
        {"POST", "/oidc/authorize?lang=de", 200, text, "submit_user", {"submit_user"}},
        {"GET", "/oidc/callback?code=x", 200, text, "callback", {"callback"}},
        {"GET", "/oidc/login_succeeded", 200, text, "login_succeeded", {"login_succeeded"}},
        {"GET", "/oidc/authorize/", 404, text, "Unknown request: (GET, \"/oidc/authorize/\")", {}},
        {"PUT", "/oidc/authorize", 404, text, "Unknown request: (PUT, \"/oidc/authorize\")", {}},
        {"POST", "/oidc/callback", 404, text, "Unknown request: (POST, \"/oidc/callback\")", {}},
        {"GET", "/ipp", 404, text, "Unknown request: (GET, \"/ipp\")", {}},
        {"POST", "/ipp/12", 200, "application/ipp", "IPP", {"ipp 12"}},
        {"POST", "/ipp/printers/12?x=/1", 200, "application/ipp", "IPP", {"ipp 12"}},
        {"GET", "/ipp/-5", 200, "application/ipp", "IPP", {"ipp -5"}},
        {"POST", "/ipp/+7", 200, "application/ipp", "IPP", {"ipp 7"}},
        {"POST", "/ipp/-2147483648", 200, "application/ipp", "IPP", {"ipp -2147483648"}},
        {"POST", "/ipp/abc", 404, text, "Not Found", {}},
        {"POST", "/ipp/12/", 404, text, "Not Found", {}},
        {"POST", "/ipp/2147483648", 404, text, "Not Found", {}},
        {"POST", "/ipp/4294967296", 404, text, "Not Found", {}},
        {"POST", "/ipp/+-5", 404, text, "Not Found", {}},
        {"POST", "/ipp/1e3", 404, text, "Not Found", {}},
        {"GET", "/", 404, text, "Unknown request: (GET, \"/\")", {}},
        {"GET", "/a\"b\\c?q=\"", 404, text, "Unknown request: (GET, \"/a\\\"b\\\\c\")", {}},
        {"GET", "/%73/login.css", 404, text, "Unknown request: (GET, \"/%73/login.css\")", {}},
    };
    for (const auto& c : cases) {
        const Outcome out = route(c.method, c.target);
        EXPECT_EQ(out.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(out.content_type, c.type) << c.method << " " << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(out.body, c.body) << c.method << " " << c.target;
        }
        EXPECT_EQ(out.calls, c.calls) << c.method << " " << c.target;
    }
}

TEST(Routes, AnIppRequestOfAnotherMediaTypeNeverReachesTheIntake) {
    const Outcome out = route("POST", "/ipp/12", false);
    EXPECT_EQ(out.status, 415);
    EXPECT_TRUE(out.calls.empty());
}

TEST(Routes, AHandlerErrorIsAnswered500WithItsTextAndLogged) {
    for (const char* target : {"/ipp/3", "/oidc/authorize"}) {
        LogCapture log;
        const Outcome out = route("POST", target, true, true);
        EXPECT_EQ(out.status, 500) << target;
        ASSERT_FALSE(log.lines_of(kLogTarget).empty());
        EXPECT_EQ(log.lines_of(kLogTarget).back(), "warn|Internal error while handling request: " + out.body);
    }
}

TEST(Routes, TheStandInIntakeAsksThePrintSystemToTryAgainLater) {
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto input = system.new_arbiter("documentinput").start(documentinput::DocumentInputActor{});
        UnavailablePrintIntake intake;
        ws::Request request;
        request.body = ws::Body::from_bytes(ws::Bytes{0x02, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x01, 0x2c, 0x01});
        auto handled = intake.handle(12, request, input);
        auto answer = co_await std::move(handled);
        CO_ASSERT_TRUE(answer);
        const ws::Bytes& b = *answer;
        CO_ASSERT_TRUE(b.size() > 9);
        EXPECT_EQ(ws::Bytes(b.begin(), b.begin() + 8), (ws::Bytes{0x02, 0x00, 0x05, 0x02, 0x00, 0x00, 0x01, 0x2c}))
            << "the request's version and id, status server-error-service-unavailable";
        EXPECT_EQ(b[8], 0x01);
        EXPECT_EQ(b.back(), 0x03);
        ws::Request short_request;
        short_request.body = ws::Body::from_bytes(ws::Bytes{0x02, 0x00});
        auto refused = intake.handle(12, short_request, input);
        auto failure = co_await std::move(refused);
        CO_ASSERT_TRUE(!failure);
        EXPECT_EQ(failure.error(), "IPP message too short");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace morvik::actor::web
