/*
 * Tests the response forms, form decoding, body reading, static files and the online check, mostly
 * through tables of cases. Coroutines are driven to their end by the run helper, which hands their
 * result back to the plain test body. Bodies come either from bytes in memory or from a source
 * that fails after its last piece. The online check needs a running actor system, so each of its
 * cases starts one and puts the remoting actor into the state under test before asking.
 */
#include "morvik/websupport/responses.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/actor/remoting.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"
#include "zepchannel/queues.h"

namespace morvik::websupport {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;

// The smallest record parse_form can fill. Its member must be described by the macro below, since
// form_from_pairs finds the fields it requires through that description.
struct LoginForm {
    std::string username;
};
BOOST_DESCRIBE_STRUCT(LoginForm, (), (username))

std::string body_text(const Response& r) {
    return {r.body.begin(), r.body.end()};
}

// Keeps the headers in the order they were added, so a comparison checks order as well as content.
std::vector<std::pair<std::string, std::string>> fields(const Response& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : r.headers.fields()) out.emplace_back(f.name, f.value);
    return out;
}

// A body that delivers its pieces and then fails, as a connection that breaks off does.
class BrokenSource final : public BodySource {
public:
    // With an empty list of pieces the very first call to next() fails.
    explicit BrokenSource(std::vector<std::string> pieces, BodyError error) : pieces_(std::move(pieces)), error_(error) {}
    asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next() override {
        // The end of the pieces is reported as an error, never as the empty optional that
        // read_body takes for a complete body. Further calls fail in the same way, as next_ no
        // longer moves.
        if (next_ == pieces_.size()) co_return commons::Err{error_};
        const auto& p = pieces_[next_++];
        co_return std::optional<BodyPiece>(BodyPiece(p.begin(), p.end()));
    }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    BodyError error_;
};

// Runs an awaitable to completion and returns its value. The optional spares T a default
// constructor. It must hold a value by the time run_on_io returns, because it is dereferenced
// without a check.
template <class T>
T run(asio::awaitable<T> body) {
    std::optional<T> out;
    // The awaitable and the result pointer are passed as parameters, not captured: parameters are
    // kept in the coroutine's frame, while captures would live in the temporary lambda object. The
    // pointer refers to a local of run, so the coroutine must finish before run returns.
    runtime::testing::run_on_io([](asio::awaitable<T> b, std::optional<T>* o) -> asio::awaitable<void> {
        o->emplace(co_await std::move(b));
    }(std::move(body), &out));
    return std::move(*out);
}

TEST(Responses, EveryFormCarriesItsTypeAndNoSniff) {
    const std::vector<std::pair<std::string, std::string>> text = {
        {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    // The markup in the text must come through unchanged; text_response does no escaping and
    // relies on the two headers.
    const Response t = text_response(404, "Unknown request: (GET, \"/<b>\")");
    EXPECT_EQ(t.status, 404);
    EXPECT_EQ(fields(t), text);
    EXPECT_EQ(body_text(t), "Unknown request: (GET, \"/<b>\")");

    const Response c = content_response("image/png", std::string_view("PNG"));
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(fields(c), (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"},
                                                                           {"X-Content-Type-Options", "nosniff"}}));
    const Response r = redirect_response("http://127.0.0.1:7311/oidc/login_succeeded?lang=de");
    EXPECT_EQ(r.status, 302);
    // A redirect has the two headers of a text response first and Location last, so the list is
    // extended, not written anew.
    auto expected = text;
    expected.emplace_back("Location", "http://127.0.0.1:7311/oidc/login_succeeded?lang=de");
    EXPECT_EQ(fields(r), expected);
    EXPECT_TRUE(r.body.empty());
}

TEST(Forms, DecodeByTheUrlEncodingRules) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The cases cover an escape beside a plus sign; empty names, values and pairs, with a second
    // "=" kept in the value; escapes that are malformed or cut short; a valid two-byte letter
    // followed by a stray byte, which turns into U+FFFD (EF BF BD); and empty text, which gives no
    // pairs.
    struct Case {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"username=a%40b+c", {{"username", "a@b c"}}},
        {"a=1&b=&c&=d&&e=x=y", {{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "x=y"}}},
        {"bad=%zz%4", {{"bad", "%zz%4"}}},
        {"u=%C3%A9%FF", {{"u", "\xC3\xA9\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_form(c.text), c.pairs) << c.text;
}

TEST(Forms, FillTheRecordOrNameTheFieldThatIsWrong) {
    // An unknown name is skipped, as "other" shows. In the last case "user" is such a name too, so
    // what gets reported is the missing `username`, not the extra field.
    struct Case {
        const char* body;
        std::string outcome;
    } cases[] = {
        {"other=1&username=a%40b+c", "a@b c"},
        {"username=a&username=b", "error: duplicate field `username`"},
        {"user=a", "error: missing field `username`"},
    };
    for (const auto& c : cases) {
        Request request;
        const std::string body = c.body;
        request.body = Body::from_bytes(Bytes(body.begin(), body.end()));
        auto form = run(parse_form<LoginForm>(request));
        // Success and failure are folded into one string, so that a single column of the table can
        // state either outcome.
        EXPECT_EQ(form ? form->username : "error: " + form.error(), c.outcome) << c.body;
    }
}

TEST(Bodies, ABodyThatBreaksOffOrRunsOverTheLimitIsAnErrorNotAShorterBody) {
    // In the third case the limit strikes before the source's own error: 5 bytes fit into 8, but 5
    // + 5 = 10 do not, so the second piece already ends the read with TooLarge.
    struct Case {
        std::vector<std::string> pieces;
        BodyError error;
        std::size_t limit;
        std::string outcome;
    } cases[] = {
        {{"username=al"}, BodyError::Incomplete, kMaxFormBody, "Request body ended early"},
        {{"user", "name=x"}, BodyError::TimedOut, kMaxFormBody, "Request body timed out"},
        {{"12345", "67890"}, BodyError::Incomplete, 8, "Request body too large"},
    };
    for (const auto& c : cases) {
        Request request;
        request.body = Body(std::make_shared<BrokenSource>(c.pieces, c.error));
        auto body = run(read_body(request, c.limit));
        ASSERT_FALSE(body);
        EXPECT_EQ(to_string(body.error()), c.outcome);
    }
    // The limit is inclusive: 8 bytes under a limit of 8 are returned whole.
    Request whole;
    whole.body = Body::from_bytes(Bytes(8, 'x'));
    auto body = run(read_body(whole, 8));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 8u);
}

TEST(StaticFiles, ContentTypesByExtension) {
    LogCapture log;
    // A null warning means that nothing may be logged. The extension is compared without regard to
    // case, only the part after the last dot counts, and a trailing dot gives an empty extension,
    // which is reported as unknown and not as absent.
    struct Case {
        const char* name;
        const char* type;
        const char* warning;
    } cases[] = {
        {"login.css", "text/css", nullptr},
        {"a/b.JS", "text/javascript", nullptr},
        {"x.JSON", "application/json", nullptr},
        {"oidc_logo.png", "image/png", nullptr},
        {"archive.tar.gz", "application/octet-stream", "unknown file extension 'gz' in file: archive.tar.gz"},
        {"dir.d/README", "application/octet-stream", "no file extension in file: dir.d/README"},
        {".hidden", "application/octet-stream", "no file extension in file: .hidden"},
        {"trailing.", "application/octet-stream", "unknown file extension '' in file: trailing."},
    };
    for (const auto& c : cases) {
        // The capture gathers lines across all the cases, so each case is measured against the
        // count taken just before its call.
        const auto before = log.lines_of(kLogTarget).size();
        EXPECT_EQ(get_mime_from_file_name(c.name), c.type) << c.name;
        const auto lines = log.lines_of(kLogTarget);
        if (c.warning) {
            ASSERT_EQ(lines.size(), before + 1) << c.name;
            EXPECT_EQ(lines.back(), std::string("warn|get_mime_from_file_name, ") + c.warning);
        } else {
            EXPECT_EQ(lines.size(), before) << c.name;
        }
    }
}

TEST(StaticFiles, AnAssetOrA404ThatSaysWhichNameWasMissing) {
    LogCapture log;
    const Response css = static_file_response("login.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.headers.get("content-type"), "text/css");
    // Asset names are matched with their case, unlike extensions: "login.css" is found above and
    // "LOGIN.CSS" is not. The empty name gets an ordinary 404 as well.
    for (const char* missing : {"LOGIN.CSS", ""}) {
        const Response r = static_file_response(missing);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(body_text(r), std::string("Static file not found: ") + missing);
        EXPECT_EQ(log.lines_of(kLogTarget).back(), std::string("warn|Static file not found: ") + missing);
    }
}

// What the registry's remoting actor answers is the answer: the API mode and a channel whose hello the server
// accepted count as online; no channel, a channel still waiting for its hello, an actor whose mailbox has closed
// and no system at all do not.
TEST(OnlineCheck, AsksTheRemotingActor) {
    enum class Remoting { BuiltOnFirstUse, ApiMode, ChannelUp, HelloPending, MailboxClosed };
    struct Case {
        const char* name;
        Remoting remoting;
        bool online;
    };
    static const Case cases[] = {
        {"the registry's own, channel mode without a channel", Remoting::BuiltOnFirstUse, false},
        {"API mode", Remoting::ApiMode, true},
        {"a channel whose hello was accepted", Remoting::ChannelUp, true},
        {"a channel whose hello is still pending", Remoting::HelloPending, false},
        {"a remoting actor whose mailbox has closed", Remoting::MailboxClosed, false},
    };
    // The coroutine lambda below captures nothing and reaches the current case through this static
    // pointer. The table is static too, so the pointer stays valid while the system runs.
    static const Case* current;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
            using actor::remoting::RemotingActor;
            // The settings callback holds its own share of the configuration, so the actor can go
            // on reading it independently of this local variable.
            auto config = std::make_shared<zepmorvik::config::CoreConfiguration>();
            config->primary_address = "127.0.0.1";
            if (current->remoting == Remoting::ApiMode) config->operation_mode = zepmorvik::config::OperationMode::Api;
            auto settings = actor::remoting::Settings::service();
            settings.configuration = [config] { return config; };
            settings.client_uuid = [](const zepmorvik::config::CoreConfiguration&) { return commons::Uuid::nil(); };
            // Far longer than a case takes, so the pending hello is still pending when the
            // question is asked.
            settings.timings.hello = std::chrono::hours(10);
            // Kept open while the actor is asked: the far ends of the channel it is handed.
            std::optional<zepchannel::Queues> far_ends;
            if (current->remoting == Remoting::MailboxClosed) {
                // The factory throws, so no actor comes to life behind the address. The address is
                // registered all the same, and is_online then finds an actor to ask but gets no
                // answer from it.
                auto closed = system.new_arbiter("remoting").start_with<RemotingActor>([]() -> RemotingActor {
                    throw std::runtime_error("the remoting actor cannot start");
                });
                // Registering comes before the question, because is_online takes its actor from
                // the registry. In the BuiltOnFirstUse case nothing is registered and the settings
                // above go unused.
                EXPECT_TRUE(system.registry().set(closed));
            } else if (current->remoting != Remoting::BuiltOnFirstUse) {
                auto remoting = system.new_arbiter("remoting").start(RemotingActor(settings));
                EXPECT_TRUE(system.registry().set(remoting));
                if (current->remoting == Remoting::ChannelUp || current->remoting == Remoting::HelloPending) {
                    far_ends.emplace(zepchannel::make_queues());
                    actor::remoting::Connected connected{std::move(far_ends->incoming), std::move(far_ends->writer)};
                    // The handover is awaited before anything else is sent, so the actor has the
                    // channel when the hello is accepted or the question is put. HelloPending
                    // stops after this step.
                    auto handing = remoting.send(std::move(connected));
                    EXPECT_TRUE(co_await std::move(handing));
                }
                if (current->remoting == Remoting::ChannelUp) {
                    auto accepting = remoting.send(actor::remoting::HelloOk{});
                    EXPECT_TRUE(co_await std::move(accepting));
                }
            }
            EXPECT_EQ(co_await is_online(), current->online);
        });
        EXPECT_EQ(code, 0);
    }
    // Runs after the last system has ended, outside run_system, and expects a plain false, not an
    // exception or a wait.
    EXPECT_FALSE(run(is_online())) << "no system runs";
}

}  // namespace
}  // namespace morvik::websupport
