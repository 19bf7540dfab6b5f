/*
 * Drives route_request with fake handlers and checks each answer together with the handlers it
 * reached. The helper route builds a request, runs it on a runtime system of its own and copies
 * the response into a plain Outcome, while a shared Recorder notes the calls. A table of methods
 * and targets covers the routes; two further tests cover the media type check and handler errors.
 */
#include "morvik/actor/web/routes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/web/test_support.h"
#include "morvik/websupport/responses.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::web {
namespace {
namespace asio = boost::asio;
namespace ws = morvik::websupport;
using commons::testing::LogCapture;

using testing::FakeIntake;
using testing::FakePages;
using testing::Recorder;

// The response's parts, copied out of the coroutine, and the handler calls, which stay empty when
// the router answered by itself.
struct Outcome {
    std::uint16_t status;
    std::string content_type;
    std::string body;
    std::vector<std::string> calls;
};

// Routes one request and returns what came of it. ipp_type adds the IPP media type whatever the
// path, as only the /ipp/ branch looks at it; fail makes whichever fake is reached return an
// error.
Outcome route(const char* method, const char* target, bool ipp_type = true, bool fail = false) {
    auto recorder = std::make_shared<Recorder>();
    recorder->fail = fail;
    // Both fakes share one recorder, so a call to the wrong handler shows up in the same list.
    auto routes = std::make_shared<const Routes>(Routes{std::make_shared<FakeIntake>(recorder), std::make_shared<FakePages>(recorder)});
    ws::Request request;
    request.method = method;
    request.target = target;
    // The parameter after ";" makes each accepted IPP case also check that parameters are ignored.
    if (ipp_type) request.headers.add("Content-Type", "application/ipp; charset=x");
    Outcome out;
    struct Args {
        ws::Request request;
        std::shared_ptr<const Routes> routes;
        Outcome* out;
    };
    // The coroutine lambda captures nothing, so its inputs reach it through this static pointer.
    // It is set anew on every call, before the system runs, and points at a local that lives until
    // route returns.
    static Args* args;
    Args a{std::move(request), routes, &out};
    args = &a;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        // A real actor is started because route_request takes its address; the fake intake ignores
        // it.
        auto input = system.new_arbiter("documentinput").start(documentinput::DocumentInputActor{});
        auto routing = route_request(std::move(args->request), input, args->routes);
        ws::Response r = co_await std::move(routing);
        // The response ends with the coroutine, so its parts are copied to the caller's Outcome
        // here.
        args->out->status = r.status;
        args->out->content_type = std::string(r.headers.get("Content-Type").value_or(""));
        args->out->body.assign(r.body.begin(), r.body.end());
    });
    EXPECT_EQ(code, 0);
    out.calls = recorder->calls;
    return out;
}

// The rows include near misses. "/ipp/printers/12?x=/1" must give 12, not 1, because the query is
// cut before the last slash is sought. 2147483648 is one above the 32-bit maximum, and 4294967296
// would become 0 if it were cut to 32 bits. "/%73/login.css" shows that the path is matched
// without percent-decoding.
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
        // The IPP media type is on for every row, so the /ipp/ rows are decided by their path
        // alone.
        const Outcome out = route(c.method, c.target);
        EXPECT_EQ(out.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(out.content_type, c.type) << c.method << " " << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(out.body, c.body) << c.method << " " << c.target;
        }
        // Compared for the empty lists too, which shows that a 404 or a static file touched no
        // handler.
        EXPECT_EQ(out.calls, c.calls) << c.method << " " << c.target;
    }
}

// With ipp_type false the request has no Content-Type at all. The id 12 is valid, so the 415 can
// come only from the media type check.
TEST(Routes, AnIppRequestOfAnotherMediaTypeNeverReachesTheIntake) {
    const Outcome out = route("POST", "/ipp/12", false);
    EXPECT_EQ(out.status, 415);
    EXPECT_TRUE(out.calls.empty());
}

// Takes one target for each kind of handler; POST to /oidc/authorize reaches submit_user. The body
// is the handler's error text, so the expected log line is built from it.
TEST(Routes, AHandlerErrorIsAnswered500WithItsTextAndLogged) {
    for (const char* target : {"/ipp/3", "/oidc/authorize"}) {
        LogCapture log;
        const Outcome out = route("POST", target, true, true);
        EXPECT_EQ(out.status, 500) << target;
        // An assertion rather than an expectation, since back() on an empty vector is undefined.
        ASSERT_FALSE(log.lines_of(kLogTarget).empty());
        EXPECT_EQ(log.lines_of(kLogTarget).back(), "warn|Internal error while handling request: " + out.body);
    }
}

}  // namespace
}  // namespace morvik::actor::web
