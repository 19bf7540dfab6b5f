/*
 * Tests an IPP print endpoint from the HTTP body to the job handed on: the status it answers, the
 * files it spools and the users it files jobs under. A typical test encodes an IPP message, splits
 * it into pieces and gives them to the fixture's run, which drives handle_request inside a runtime
 * system and decodes the answer. Fake services stand in for the user database, sessions and
 * heartbeat, and an inbox collects the jobs in a static list. That list, the services and the temp
 * folder last for a whole test, while run builds a new endpoint unless told otherwise, so loops
 * over cases clear what earlier cases left. The repeat window and spool limits are handed over
 * when an endpoint is built and must be set before that.
 */
#include "morvik/serviceutil/ipp/endpoint.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "jaskar/ipp/codec.h"
#include "morvik/ipcsupport/job_record.h"
#include "morvik/serviceutil/ipp/spool.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::serviceutil::ipp {
namespace {
namespace asio = boost::asio;
namespace ipp = jaskar::ipp;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using ipcsupport::InputDocumentMsg;
using ipp::GroupTag;
using ipp::Value;
using ipp::ValueTag;
using websupport::Bytes;
using Kind = zepipc::model::IpcMessage::Kind;

// A body that hands out the given pieces, then ends, or fails where the list says so.
class Pieces final : public websupport::BodySource {
public:
    using Piece = commons::Result<std::optional<websupport::BodyPiece>, websupport::BodyError>;
    explicit Pieces(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}
    // Once the pieces are used up, each further call gives an empty optional, which marks the end
    // of the body. An error in the list is handed out like any other piece, so a test can make the
    // body fail at a chosen place.
    asio::awaitable<Piece> next() override {
        if (pieces_.empty()) co_return std::optional<websupport::BodyPiece>();
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        ++taken;
        co_return piece;
    }
    // True as soon as the last piece has been handed out, whether or not the reader went on to ask
    // for the end. A body built from no pieces is drained from the start.
    bool drained() const { return pieces_.empty(); }
    int taken = 0;

private:
    std::deque<Piece> pieces_;
};

// Takes the jobs handed over; stopped, it refuses them.
struct Close {};
struct Inbox {
    // Static because the Inbox object is moved into the runtime system and is out of the test's
    // reach. The jobs therefore survive the system that took them and add up over several runs,
    // until a test or the fixture's constructor clears them.
    static inline std::vector<InputDocumentMsg> jobs;
    void handle(InputDocumentMsg job, runtime::Context<Inbox>&) { jobs.push_back(std::move(job)); }
    // Stopping closes the mailbox, so a job sent afterwards fails at the sender instead of landing
    // in the list.
    void handle(Close, runtime::Context<Inbox>& ctx) { ctx.stop(); }
};

class Recorder final : public ipcsupport::Notifier {
public:
    void notify(Kind message, std::uint32_t session_id) const override { sent.emplace_back(message, session_id); }
    // Mutable because the interface declares notify as const, yet the recorder has to remember
    // what was sent.
    mutable std::vector<std::pair<Kind, std::uint32_t>> sent;
};

// The ends of the test's requests.
const websupport::Endpoint kServer{asio::ip::make_address("127.0.0.1"), 7311};
// The port shows up again in the refusal text of a connection whose owner cannot be found, and the
// endpoint is compared with what connection_owner was asked.
const websupport::Endpoint kClient{asio::ip::make_address("127.0.0.1"), 40001};

// Accounts of the fake user database.
constexpr std::uint32_t kLp = 7, kBob = 61001, kNobody = 65534, kNoAccount = 4242;

// Answers from plain fields that a test may change between runs, and records the questions, so
// that a test can check whom the endpoint asked about as well as what it decided.
class FakeServices final : public IntakeServices {
public:
    // Gives the same owner for whatever connection is asked about; that the right one was asked is
    // checked through owners_asked.
    std::optional<std::uint32_t> connection_owner(const websupport::Request& request) override {
        owners_asked.push_back(request.remote);
        return owner;
    }
    asio::awaitable<std::optional<std::uint32_t>> print_system_account() override { co_return print_system; }
    // An unknown uid gives an empty optional, which is how kNoAccount, missing from the map, plays
    // an owner without an account.
    asio::awaitable<std::optional<std::string>> login_name(std::uint32_t uid) override {
        const auto it = accounts.find(uid);
        co_return it == accounts.end() ? std::nullopt : std::optional(it->second);
    }
    // The name is recorded before the lookup, so a failed search counts too. It arrives as the
    // endpoint settled it, with the domain already stripped.
    asio::awaitable<std::optional<SessionInfo>> find_session(std::string user_name) override {
        asked.push_back(user_name);
        const auto it = sessions.find(user_name);
        co_return it == sessions.end() ? std::nullopt : std::optional(it->second);
    }
    asio::awaitable<bool> is_online() override { co_return online; }
    // The beat is recorded even when the failure set by the test is returned, so beats counts
    // attempts, not successes.
    asio::awaitable<heartbeat::Sent> send_heartbeat(const SessionInfo& session) override {
        beats.push_back(session.session_id);
        if (heartbeat_failure) co_return commons::Err{*heartbeat_failure};
        co_return heartbeat::Sent{};
    }
    const ipcsupport::Notifier& notifier() const override { return recorder; }

    // Posted by root, the print system, unless a test says otherwise.
    std::optional<std::uint32_t> owner = 0;
    // The account whose jobs may name another user, besides root. Empty stands for a system that
    // has no such account.
    std::optional<std::uint32_t> print_system = kLp;
    std::map<std::uint32_t, std::string> accounts = {
        {0, "root"}, {kLp, "lp"}, {kBob, "vorta-bob"}, {kNobody, "nobody"}};
    std::vector<websupport::Endpoint> owners_asked;
    // Keyed by the name the endpoint is expected to look up, which is the bare user name without a
    // domain.
    std::map<std::string, SessionInfo> sessions;
    // Offline by default, so jobs are taken without a heartbeat unless a test asks for one.
    bool online = false;
    std::optional<std::string> heartbeat_failure;
    std::vector<std::string> asked;
    std::vector<std::uint32_t> beats;
    Recorder recorder;
};

// Builds the attributes each request here starts with. The operation group is added first, so
// callers can extend it as groups[0]; the default id 42 is the one status_of expects back in the
// answer.
ipp::Message request(std::uint16_t operation, std::int32_t id = 42) {
    ipp::Message message = ipp::Message::request(operation, id);
    message.add_group(GroupTag::Operation)
        .add("attributes-charset", Value::string(ValueTag::Charset, "utf-8"))
        .add("attributes-natural-language", Value::string(ValueTag::NaturalLanguage, "en"))
        .add("printer-uri", Value::string(ValueTag::Uri, "ipp://127.0.0.1:7311/ipp/12"));
    return message;
}

// Without a job_name the attribute is left out altogether, which is a different request from one
// with an empty name.
ipp::Message print_job(std::string user, std::optional<std::string> job_name = "report") {
    ipp::Message message = request(ipp::operation::kPrintJob);
    message.groups[0].add("requesting-user-name", Value::string(ValueTag::NameWithoutLanguage, std::move(user)));
    if (job_name) message.groups[0].add("job-name", Value::string(ValueTag::NameWithoutLanguage, *job_name));
    return message;
}

// The document follows directly on the encoded attributes, as in the body of a Print-Job, with no
// length or separator of its own. The endpoint has to find the border by decoding.
Bytes encoded(const ipp::Message& message, std::string_view document = {}) {
    Bytes out;
    EXPECT_TRUE(ipp::encode(message, out));
    out.insert(out.end(), document.begin(), document.end());
    return out;
}

// The body in pieces of `size` bytes.
std::deque<Pieces::Piece> split(const Bytes& bytes, std::size_t size) {
    std::deque<Pieces::Piece> out;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        // The minimum clamps the last piece to what is left: 12 bytes at size 5 become pieces of
        // 5, 5 and 2. An empty body gives no pieces at all.
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + size));
        out.emplace_back(std::optional<websupport::BodyPiece>(
            websupport::BodyPiece(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)));
    }
    return out;
}

SessionInfo session_of(std::string user, std::uint32_t id) {
    SessionInfo session;
    session.session_user = user;
    // Differs from session_user on purpose of the checks: a job filed by the wrong one of the two
    // names would not compare equal.
    session.user_name = user + ".print";
    session.session_id = id;
    session.storage_type = 1;
    return session;
}

// Holds what one test shares between its runs: the temp folder, the services, the settings and the
// endpoint last built.
class Endpoint : public ::testing::Test {
public:
    Endpoint() {
        // The list is static and would otherwise still hold the jobs of the test that ran before
        // in the same process.
        Inbox::jobs.clear();
        services_->sessions["jdoe"] = session_of("jdoe", 501);
    }

    struct Exchange {
        // Starts as an error, so a run that stops before the request is handled cannot pass for an
        // answer.
        commons::Result<ipp::Message, std::string> answer = commons::Err{std::string("not run")};
        bool drained = false;
    };

    // Runs one request through a new endpoint (through the last one when not `fresh`), with document input
    // stopped first when `input_gone`.
    Exchange run(std::deque<Pieces::Piece> pieces, bool injector = false, bool input_gone = false,
                 bool fresh = true) {
        struct Args {
            Endpoint* self;
            std::shared_ptr<Pieces> body;
            bool injector, input_gone, fresh;
            Exchange* out;
        };
        // The coroutine lambda below captures nothing and reaches its arguments through this
        // pointer, since a static local can be named without a capture. It points into this call's
        // stack frame, which holds because run_system has returned before run does.
        static Args* args;
        Exchange out;
        Args a{this, std::make_shared<Pieces>(std::move(pieces)), injector, input_gone, fresh, &out};
        args = &a;
        const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
            auto inbox = system.new_arbiter("inbox").start(Inbox{});
            // The closing message is awaited, so the inbox has dealt with it before the request
            // starts. Otherwise the job could still slip in ahead of the stop.
            if (args->input_gone) {
                auto closing = inbox.send(Close{});
                (void)co_await std::move(closing);
            }
            websupport::Request http;
            http.body = websupport::Body(args->body);
            http.local = kServer;
            http.remote = kClient;
            // With fresh false the last endpoint is used again as it stands, and the injector
            // argument has no effect on it. If none has been built yet, one is built anyway.
            IppEndpoint& endpoint = args->fresh || !args->self->endpoint_ ? args->self->endpoint(args->injector)
                                                                          : *args->self->endpoint_;
            auto handling = endpoint.handle_request(12, http, inbox);
            auto bytes = co_await std::move(handling);
            // Noted before the result is looked at, so a test can also tell how far the body was
            // read when the request failed.
            args->out->drained = args->body->drained();
            // Two kinds of failure end up in the same error: the endpoint giving no answer at all,
            // and an answer that does not decode. A refusal by IPP status is neither; it arrives
            // as a normal answer.
            if (!bytes) {
                args->out->answer = commons::Err{bytes.error()};
                co_return;
            }
            auto decoded = ipp::decode(*bytes);
            if (!decoded) {
                args->out->answer = commons::Err{decoded.error().message()};
                co_return;
            }
            args->out->answer = std::move(decoded->message);
        });
        EXPECT_EQ(code, 0);
        return out;
    }

    // Replaces the previous endpoint, and with it the job ids and the repeats it remembered: the
    // next job is number 1 again. The services and the folder are shared, so files and recordings
    // stay.
    IppEndpoint& endpoint(bool injector) {
        endpoint_.emplace(EndpointSettings{temp_.path(), injector, repeat_window_, spool_}, services_);
        return *endpoint_;
    }

    // Lists the folder by bare file name. A job taken with its data accounts for two entries, the
    // document and its record. The order of a directory listing is unspecified, so tests compare
    // counts or emptiness.
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared ahead of endpoint_ and therefore destroyed after it: members go in reverse order,
    // so the endpoint is gone before its folder and the fixture's hold on the services.
    TempDir temp_;
    std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
    std::optional<IppEndpoint> endpoint_;
    // Long enough for a job sent again within a test to count as a repeat. The test for expired
    // repeats sets it to zero before building its endpoint.
    std::chrono::steady_clock::duration repeat_window_ = std::chrono::minutes(1);
    SpoolLimits spool_;
};

// The status of an answer, after the checks every answer must pass: the request's version and id, the two
// operation attributes first.
std::uint16_t status_of(const ipp::Message& answer, std::uint8_t major = 1, std::uint8_t minor = 1) {
    EXPECT_EQ(answer.version_major, major);
    EXPECT_EQ(answer.version_minor, minor);
    // Every message built by request() carries this id, so a test that chose another id could not
    // use this helper.
    EXPECT_EQ(answer.request_id, 42);
    const ipp::AttributeGroup* op = answer.find_group(GroupTag::Operation);
    // The operation group must be the first one, not just present, hence the comparison of
    // addresses.
    EXPECT_TRUE(op != nullptr && op == &answer.groups.front() && op->attributes.size() == 2);
    // The size is tested again because EXPECT goes on after a failure, and indexing a shorter list
    // would be out of bounds.
    if (op != nullptr && op->attributes.size() == 2) {
        EXPECT_EQ(op->attributes[0].name, "attributes-charset");
        EXPECT_EQ(op->attributes[0].values, std::vector{Value::string(ValueTag::Charset, "utf-8")});
        EXPECT_EQ(op->attributes[1].name, "attributes-natural-language");
        EXPECT_EQ(op->attributes[1].values, std::vector{Value::string(ValueTag::NaturalLanguage, "en")});
    }
    // Besides the operation group there is room for one more, the job or the printer group.
    EXPECT_LE(answer.groups.size(), 2U);
    return answer.code;
}

// Null when either the group or the attribute in it is missing, so the two cases look alike to the
// caller.
const ipp::Attribute* attribute(const ipp::Message& answer, GroupTag group, std::string_view name) {
    const ipp::AttributeGroup* g = answer.find_group(group);
    return g ? g->find(name) : nullptr;
}

// Runs each operation and version once through a new endpoint. None of the requests is a
// Print-Job, so nothing may reach document input.
TEST_F(Endpoint, AnswersEachOperationAsItsTableSays) {
    auto job_attributes = request(ipp::operation::kGetJobAttributes);
    job_attributes.groups[0].add("job-id", Value::integer(7));
    auto by_uri = request(ipp::operation::kGetJobAttributes);
    // The job number is the last part of the path, so this request is expected to come back as job
    // 9.
    by_uri.groups[0].add("job-uri", Value::string(ValueTag::Uri, "ipp://127.0.0.1/ipp/12/jobs/9"));
    auto old_version = request(ipp::operation::kGetJobs);
    old_version.version_minor = 0;
    auto version = [&](std::uint16_t operation, std::uint8_t major, std::uint8_t minor) {
        auto message = request(operation);
        message.version_major = major;
        message.version_minor = minor;
        return message;
    };
    // The group is the one expected after the operation group, and none means the answer has no
    // second group. The job is the id expected in the job group.
    struct Case {
        const char* name;
        ipp::Message request;
        std::uint16_t status;
        std::optional<GroupTag> group;
        std::optional<std::int32_t> job;
    } cases[] = {
        {"Validate-Job", request(ipp::operation::kValidateJob), ipp::status::kSuccessfulOk, {}, {}},
        {"Cancel-Job", request(ipp::operation::kCancelJob), ipp::status::kSuccessfulOk, {}, {}},
        {"Get-Jobs lists none: every job is completed", request(ipp::operation::kGetJobs), ipp::status::kSuccessfulOk,
         {}, {}},
        {"Get-Job-Attributes by id", job_attributes, ipp::status::kSuccessfulOk, GroupTag::Job, 7},
        {"Get-Job-Attributes by uri", by_uri, ipp::status::kSuccessfulOk, GroupTag::Job, 9},
        {"Get-Job-Attributes of no job", request(ipp::operation::kGetJobAttributes),
         ipp::status::kClientErrorBadRequest, {}, {}},
        {"Get-Printer-Attributes", request(ipp::operation::kGetPrinterAttributes), ipp::status::kSuccessfulOk,
         GroupTag::Printer, {}},
        {"Create-Job", request(ipp::operation::kCreateJob), ipp::status::kServerErrorOperationNotSupported, {}, {}},
        {"Print-URI", request(ipp::operation::kPrintUri), ipp::status::kServerErrorOperationNotSupported, {}, {}},
        {"IPP/1.0", old_version, ipp::status::kSuccessfulOk, {}, {}},
        {"IPP/2.0", version(ipp::operation::kGetPrinterAttributes, 2, 0), ipp::status::kSuccessfulOk,
         GroupTag::Printer, {}},
        {"IPP/2.2", version(ipp::operation::kGetJobs, 2, 2), ipp::status::kSuccessfulOk, {}, {}},
        {"IPP/0.9", version(ipp::operation::kGetPrinterAttributes, 0, 9), ipp::status::kServerErrorVersionNotSupported,
         {}, {}},
        {"IPP/3.0", version(ipp::operation::kGetPrinterAttributes, 3, 0), ipp::status::kServerErrorVersionNotSupported,
         {}, {}},
    };
    for (auto& c : cases) {
        LogCapture log;
        // Pieces of five bytes cut through the eight-byte fixed header and through names and
        // values, so the decoder has to cope with a head that arrives in parts.
        const auto out = run(split(encoded(c.request), 5));
        ASSERT_TRUE(out.answer) << c.name << ": " << out.answer.error();
        const ipp::Message& answer = *out.answer;
        // The answer repeats the version of the request even when that version is refused: a 0.9
        // request gets its version-not-supported status in a 0.9 message. The accepted ones here
        // are 1.0, 1.1, 2.0 and 2.2.
        EXPECT_EQ(status_of(answer, c.request.version_major, c.request.version_minor), c.status) << c.name;
        EXPECT_EQ(answer.groups.size(), c.group ? 2U : 1U) << c.name;
        if (c.group) {
            EXPECT_EQ(answer.groups.back().tag, *c.group) << c.name;
        }
        if (c.job) {
            EXPECT_EQ(attribute(answer, GroupTag::Job, "job-id")->values, std::vector{Value::integer(*c.job)});
            // State 9 is "completed" in IPP. It is reported for ids this endpoint did not hand
            // out, since each run here starts a new endpoint that has taken no job.
            EXPECT_EQ(attribute(answer, GroupTag::Job, "job-state")->values, std::vector{Value::enumeration(9)});
        }
        // An unsupported operation is answered, not failed, and leaves a trace line with its
        // numeric code as the last record.
        if (c.status == ipp::status::kServerErrorOperationNotSupported) {
            EXPECT_EQ(log.lines_of(kLogTarget).back(), fmt::format("trace|Unsupported operation: {}", c.request.code));
        }
    }
    EXPECT_TRUE(Inbox::jobs.empty());
}

TEST(PrinterAttributes, AreTheFixedSetWithTheRequestsUriAndDefaultsAmongTheSupportedValues) {
    const ipp::Attribute uri{"printer-uri", {Value::string(ValueTag::Uri, "ipp://localhost/ipp/3")}};
    const ipp::AttributeGroup printer = printer_attributes(3, &uri);
    EXPECT_EQ(printer.tag, GroupTag::Printer);
    // A fixed count, so adding or dropping a printer attribute means changing this number too.
    EXPECT_EQ(printer.attributes.size(), 28U);
    // A set drops duplicates: if a name came twice, the set would be smaller than the attribute
    // list.
    std::set<std::string> names;
    for (const auto& a : printer.attributes)
        names.insert(a.name);
    EXPECT_EQ(names.size(), printer.attributes.size()) << "no attribute twice";
    EXPECT_EQ(printer.find("printer-uri")->values, uri.values);
    EXPECT_EQ(printer.find("printer-name")->values,
              std::vector{Value::string(ValueTag::NameWithoutLanguage, "Input Port 3")});
    // Without a URI in the request the attribute is still present in the set. The negative port
    // shows that the function takes a number outside the usual range without failing.
    EXPECT_EQ(printer_attributes(-5, nullptr).find("printer-uri")->values,
              std::vector{Value::string(ValueTag::Uri, "")});

    // Compares whole values, tag and content, so a default with the right text but another value
    // tag does not count as supported.
    const auto contains = [&](std::string_view supported, const Value& value) {
        const auto& values = printer.find(supported)->values;
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    // Each default has to appear among its supported values, otherwise the printer would announce
    // a setting that it also says it does not have.
    for (const auto& [default_name, supported] :
         std::vector<std::pair<std::string, std::string>>{{"charset-configured", "charset-supported"},
                                                          {"document-format-default", "document-format-supported"},
                                                          {"print-color-mode-default", "print-color-mode-supported"},
                                                          {"sides-default", "sides-supported"},
                                                          {"finishings-default", "finishings-supported"},
                                                          {"output-bin-default", "output-bin-supported"}}) {
        EXPECT_TRUE(contains(supported, printer.find(default_name)->values.at(0))) << default_name;
    }
    // The supported copies are one range instead of a list, so the check is that a single copy
    // lies inside it.
    const auto copies = std::get<ipp::RangeOfInteger>(printer.find("copies-supported")->values.at(0).data);
    EXPECT_TRUE(copies.lower <= 1 && 1 <= copies.upper);
    // The IPP codes of Print-Job, Validate-Job, Cancel-Job, Get-Job-Attributes, Get-Jobs and
    // Get-Printer-Attributes, the operations these tests see accepted.
    for (int operation : {0x02, 0x04, 0x08, 0x09, 0x0A, 0x0B})
        EXPECT_TRUE(contains("operations-supported", Value::enumeration(operation))) << operation;
}

TEST(StripDomain, NamesTheUserOfAnAccountName) {
    // The cases fix the order of the rules. A name with "@" is cut at the first one and a
    // backslash in it stays, so "DOM\bob@x" gives "DOM\bob". Only without "@" is the part up to
    // the first backslash dropped, so "A\b\c" gives "b\c". Case and blanks are kept, and "@x"
    // leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"jdoe", "jdoe"},         {"jdoe@acme.example", "jdoe"}, {"ACME\\jdoe", "jdoe"}, {"a@b@c", "a"},
        {"DOM\\bob@x", "DOM\\bob"}, {"A\\b\\c", "b\\c"},           {"@x", ""},             {"JDoe ", "JDoe "},
    };
    for (const auto& [given, user] : cases)
        EXPECT_EQ(strip_domain(given), user) << given;
}

TEST_F(Endpoint, APrintJobIsSpooledWholeAndHandedToDocumentInputBeforeItIsAnswered) {
    // 9 bytes and 300,000 more make 300,009. At 70,001 bytes a piece the body comes in five
    // pieces, the first holding the attributes together with the start of the document.
    std::string document = "%PDF-1.7\n";
    for (int i = 0; i < 300'000; ++i)
        document += static_cast<char>('a' + i % 26);
    LogCapture log;
    // Pieces that cut through the attributes and then through the document.
    const auto out = run(split(encoded(print_job("jdoe@acme.example"), document), 70'001));
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(status_of(*out.answer), ipp::status::kSuccessfulOk);
    EXPECT_EQ(attribute(*out.answer, GroupTag::Job, "job-state")->values, std::vector{Value::enumeration(9)});
    // One lookup, under the name without its domain. The session map has no entry for the full
    // account name.
    EXPECT_EQ(services_->asked, std::vector<std::string>{"jdoe"});
    EXPECT_TRUE(services_->beats.empty()) << "offline: no heartbeat";

    ASSERT_EQ(Inbox::jobs.size(), 1U);
    const InputDocumentMsg& job = Inbox::jobs[0];
    ASSERT_TRUE(job.file_path);
    EXPECT_EQ(std::filesystem::path(*job.file_path).parent_path(), temp_.path());
    // The port is the number run passes to handle_request, not one taken from the printer-uri.
    EXPECT_EQ(job.port_id, domain::InputPortId(12));
    EXPECT_EQ(job.document_name, "report");
    EXPECT_EQ(job.session, services_->sessions["jdoe"]);
    EXPECT_EQ(job.retry_count, 0U);
    std::ifstream in(*job.file_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), document);
    // The mode shows that the file with the user's document can be read and written by its owner
    // alone.
    struct stat info {};
    ASSERT_EQ(::stat(job.file_path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(log.lines_of(kLogTarget).back(), "debug|Print-Job for input port 12");

    // Beside it, before the answer, what takes the job up again after a crash.
    auto kept = ipcsupport::read_record(*job.file_path);
    ASSERT_TRUE(kept && *kept) << (kept ? "no record" : kept.error());
    const ipcsupport::JobRecord& record = **kept;
    // The document's file name is the job id itself, which ties the record and the document
    // together.
    EXPECT_EQ(record.job_id.to_string(), std::filesystem::path(*job.file_path).filename().string());
    // The record and the path must be enough to rebuild the message exactly as it was handed over,
    // because after a crash nothing else is left of it.
    EXPECT_EQ(ipcsupport::message_of(record, *job.file_path), job);
    EXPECT_EQ(record.requesting_user, "jdoe");
    EXPECT_EQ(record.job_uuid, std::nullopt);
    EXPECT_EQ(record.stage, ipcsupport::JobStage::Accepted);
    // A job just accepted has neither moved past its first stage nor collected answers.
    EXPECT_TRUE(record.answers.empty());
    EXPECT_EQ(spooled().size(), 2U);
}

// A job whose record cannot be written is not answered successful-ok: the print system keeps it and tries
// again later. Here the record is the file that outgrows the process's file size limit.
TEST_F(Endpoint, AJobThatCannotBeKeptIsRefusedAsBusyAndLeavesNothing) {
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // the write fails with EFBIG instead, the "File too large" in the log line expected below.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    // The four-byte document fits into 64 bytes and the record does not, so the failure falls on
    // the record. Only the soft limit is lowered; the hard limit stays, so the old value can be
    // set again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    LogCapture log;
    // The limit and the signal handling are restored right after this call and before the
    // assertions. An ASSERT that fails returns from the test, and later tests in the process would
    // run under the small limit.
    const auto out = run(split(encoded(print_job("jdoe"), "%PDF"), 16));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previous);
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(status_of(*out.answer), ipp::status::kServerErrorBusy);
    EXPECT_TRUE(Inbox::jobs.empty());
    // The document had already been spooled when its record failed, so it has to be taken away
    // again.
    EXPECT_TRUE(spooled().empty());
    EXPECT_EQ(log.lines_of(kLogTarget).back(),
              "error|Job for input port 12 refused, its record cannot be kept: File too large");
}

TEST_F(Endpoint, JobsGetIdsOfTheirOwnAndFilesOfTheirOwn) {
    // Built once ahead of the loop, because the ids are counted within one endpoint. The loop
    // calls endpoint_ directly instead of going through run.
    endpoint(false);
    std::vector<std::int32_t> ids;
    for (const char* document : {"first", "second", ""}) {
        auto job = print_job("jdoe", std::nullopt);
        // Run through the same endpoint each time.
        struct Args {
            Endpoint* self;
            Bytes body;
            std::vector<std::int32_t>* ids;
        };
        // The same arrangement as in run: the lambda captures nothing and finds its arguments here
        // while run_system is still on the stack.
        static Args* args;
        Args a{this, encoded(job, document), &ids};
        args = &a;
        EXPECT_EQ(runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
                      auto inbox = system.new_arbiter("inbox").start(Inbox{});
                      // The connection ends are left unset. The fake services answer with root as
                      // the owner whatever the remote end is, so the named user counts.
                      websupport::Request http;
                      http.body = websupport::Body::from_bytes(std::move(args->body));
                      auto handling = args->self->endpoint_->handle_request(12, http, inbox);
                      auto bytes = co_await std::move(handling);
                      // ASSERT_TRUE leaves with a plain return, which a coroutine may not contain,
                      // hence the variant for coroutines.
                      CO_ASSERT_TRUE(bytes);
                      auto answer = ipp::decode(*bytes);
                      CO_ASSERT_TRUE(answer);
                      args->ids->push_back(*attribute(answer->message, GroupTag::Job, "job-id")->values[0].as_integer());
                  }),
                  0);
    }
    // Ids start at 1 and go up by one for each job taken, the empty document included.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(Inbox::jobs.size(), 3U);
    EXPECT_NE(Inbox::jobs[0].file_path, Inbox::jobs[1].file_path);
    EXPECT_EQ(Inbox::jobs[0].document_name, "") << "no job-name";
    EXPECT_EQ(std::filesystem::file_size(*Inbox::jobs[2].file_path), 0U) << "an empty document is a job too";
    EXPECT_EQ(spooled().size(), 6U) << "each with its record";
}

// A Print-Job as CUPS sends it: the job's job-uuid among its job attributes.
ipp::Message spooler_job(std::string user, std::string uuid) {
    ipp::Message message = print_job(std::move(user));
    // The uuid goes into a job group after the operation group, so the endpoint has to look beyond
    // groups[0] to find it.
    message.add_group(GroupTag::Job).add("job-uuid", Value::string(ValueTag::Uri, std::move(uuid)));
    return message;
}

TEST_F(Endpoint, AJobItsPrintSystemSendsAgainIsAnsweredAsTheJobItWasAndNotTakenTwice) {
    LogCapture log;
    services_->sessions["ann"] = session_of("ann", 502);
    const std::string restarted = "urn:uuid:b2c5b8ae-dfbe-3746-6861-eb481729b4fa";
    // The table runs from top to bottom through one endpoint, and each row depends on the rows
    // above it.
    struct Case {
        const char* what;
        ipp::Message job;
        std::int32_t job_id;  // in the answer
        std::size_t taken;    // jobs at document input after it
    };
    // A repeat is recognised by user and uuid together. Rows one and two are the same job once the
    // domain is stripped, so both are job 1. The same uuid from ann is a new job, 2; another uuid
    // is 3, and a job without one is 4. The last row is job 1 again although others came between,
    // and the number of jobs taken stays at 4.
    const Case cases[] = {
        {"a spooler's job", spooler_job("jdoe", restarted), 1, 1},
        {"the same job sent again", spooler_job("jdoe@acme.example", restarted), 1, 1},
        {"another user's job of that uuid", spooler_job("ann", restarted), 2, 2},
        {"another job", spooler_job("jdoe", "urn:uuid:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"), 3, 3},
        {"a job without uuid", print_job("jdoe"), 4, 4},
        {"the first job once more", spooler_job("jdoe", restarted), 1, 4},
    };
    // The first row builds the endpoint and the rest use it again; a new endpoint for each row
    // would know nothing of the earlier jobs.
    bool fresh = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = run(split(encoded(c.job, "%PDF-1.7 the document"), 9), false, false, fresh);
        fresh = false;
        ASSERT_TRUE(out.answer) << out.answer.error();
        EXPECT_EQ(status_of(*out.answer), ipp::status::kSuccessfulOk);
        EXPECT_EQ(attribute(*out.answer, GroupTag::Job, "job-id")->values[0].as_integer(), c.job_id);
        // Even a repeat has its document read to the end, although nothing of it is kept.
        EXPECT_TRUE(out.drained) << "the document is read whole, taken or not";
        EXPECT_EQ(Inbox::jobs.size(), c.taken);
        EXPECT_EQ(spooled().size(), 2 * c.taken) << "nothing spooled for a repeat";
    }
    EXPECT_EQ(log.lines_of(kLogTarget).back(),
              "debug|Job " + restarted + " for input port 12 was taken already as job 1");
    // The uuid is stored with the job on disk, as the endpoint's own memory of it does not outlast
    // the process.
    EXPECT_EQ(ipcsupport::read_record(*Inbox::jobs[0].file_path).value()->job_uuid, restarted)
        << "kept, for the start that takes the job up again";

    // A job an earlier run took, which that run went down before answering: its print system sends it again.
    endpoint(false).taken_before(12, "jdoe", restarted);
    // The endpoint built just above has taken nothing itself and knows of the job through
    // taken_before alone. This run must not build a fresh one, or that knowledge would be lost.
    // The list stays at the four jobs from before.
    const auto recovered = run(split(encoded(spooler_job("jdoe", restarted), "data"), 1000), false, false, false);
    ASSERT_TRUE(recovered.answer);
    EXPECT_EQ(status_of(*recovered.answer), ipp::status::kSuccessfulOk);
    EXPECT_EQ(Inbox::jobs.size(), 4U) << "not taken twice";

    // Once its window has passed, the same uuid is a job again (a user may print a finished job anew).
    repeat_window_ = std::chrono::steady_clock::duration::zero();
    // Builds the endpoint and takes the uuid as job 1, the fifth in the list. The run after it, on
    // the same endpoint, takes the same uuid as job 2, the sixth.
    run(split(encoded(spooler_job("jdoe", restarted), "data"), 1000));
    const auto again = run(split(encoded(spooler_job("jdoe", restarted), "data"), 1000), false, false, false);
    ASSERT_TRUE(again.answer);
    EXPECT_EQ(attribute(*again.answer, GroupTag::Job, "job-id")->values[0].as_integer(), 2);
    EXPECT_EQ(Inbox::jobs.size(), 6U);
}

TEST_F(Endpoint, TheUserIsTheFirstNameWithoutLanguageAndMustHaveASession) {
    const auto with_language = Value{ValueTag::NameWithLanguage, ipp::StringWithLanguage{"en", "jdoe"}};
    auto only_with_language = request(ipp::operation::kPrintJob);
    only_with_language.groups[0].add("requesting-user-name", with_language);
    // Copied before the job group is added, so the first message keeps just the name with
    // language. In this one, the search has to pass over that name and go on into the next group,
    // where "ACME\jdoe" leads to the session of jdoe.
    auto later_group = only_with_language;
    later_group.add_group(GroupTag::Job).add("requesting-user-name",
                                             Value::string(ValueTag::NameWithoutLanguage, "ACME\\jdoe"));
    // The two refusals differ in kind: a request without a usable name is a bad request, while a
    // proper name without a session asks for account information.
    struct Case {
        const char* name;
        ipp::Message request;
        std::uint16_t status;
        const char* warning;  // none: accepted
    } cases[] = {
        {"no user", request(ipp::operation::kPrintJob), ipp::status::kClientErrorBadRequest,
         "warn|Missing requesting-user-name attribute"},
        {"a name with language only", only_with_language, ipp::status::kClientErrorBadRequest,
         "warn|Missing requesting-user-name attribute"},
        {"the first without language, in a later group", later_group, ipp::status::kSuccessfulOk, nullptr},
        {"a user without session", print_job("anna@acme.example"), ipp::status::kCupsErrorAccountInfoNeeded,
         "warn|Missing session info, is frontend running?"},
    };
    for (auto& c : cases) {
        // Jobs and files of an accepted case are removed, so that the checks for an empty folder
        // and the job count speak of the current case alone.
        Inbox::jobs.clear();
        for (const auto& name : spooled())
            std::filesystem::remove(temp_ / name);
        LogCapture log;
        const auto out = run(split(encoded(c.request, "%PDF-1.7 data"), 4));
        ASSERT_TRUE(out.answer) << c.name;
        EXPECT_EQ(status_of(*out.answer), c.status) << c.name;
        EXPECT_TRUE(out.drained) << c.name << ": the document is read, so the client reads the answer";
        EXPECT_EQ(Inbox::jobs.size(), c.warning ? 0U : 1U) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.lines_of(kLogTarget).back(), c.warning) << c.name;
            EXPECT_TRUE(spooled().empty()) << c.name;
        }
    }
}

// Who posted a job decides whose it is: the print system's accounts name their users, anyone else posts its own
// jobs whatever they name, and a poster the kernel cannot name is refused.
TEST_F(Endpoint, AJobIsFiledUnderTheUserItsPosterIsAndOnlyThePrintSystemNamesAnother) {
    // Both users have sessions, so a job filed under the wrong one would still be accepted. Only
    // the name on the job and the warnings tell the difference.
    services_->sessions["vorta-ann"] = session_of("vorta-ann", 61000);
    services_->sessions["vorta-bob"] = session_of("vorta-bob", kBob);
    // An empty owner means that the connection's owner cannot be found, and an empty print_system
    // that there is no such account. The sessions asked show whose session the endpoint went
    // looking for, which is none at all when the owner is refused.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> owner;
        std::optional<std::uint32_t> print_system;
        std::string named;
        std::uint16_t status;
        std::vector<std::string> sessions_asked;
        std::optional<std::string> filed_under;  // the session of the job taken
        std::vector<std::string> warnings;       // the endpoint's, in order
    };
    // Expected only when the poster names someone else. An account that names itself, domain
    // included, gives no warning.
    const std::string other_named =
        "warn|Print-Job for input port 12 from user 61001 (vorta-bob) names \"vorta-ann\": taken as vorta-bob's own";
    const std::string nobody_named =
        "warn|Print-Job for input port 12 from user 65534 (nobody) names \"vorta-ann\": taken as nobody's own";
    const std::string lp_named =
        "warn|Print-Job for input port 12 from user 7 (lp) names \"vorta-ann\": taken as lp's own";
    const std::string no_session = "warn|Missing session info, is frontend running?";
    // Root may name another user whatever the print system account is. Account 7 may do so just
    // while it is the print system account: with 8 or none in that role, its job counts as its
    // own, and since lp has no session it is refused. An owner that is unknown or has no account
    // is turned away before a session is looked up.
    const std::vector<Case> cases = {
        {"root names the user", 0, kLp, "vorta-ann", ipp::status::kSuccessfulOk, {"vorta-ann"}, "vorta-ann", {}},
        {"cupsd's backend names the user",
         kLp,
         kLp,
         "vorta-ann@acme.example",
         ipp::status::kSuccessfulOk,
         {"vorta-ann"},
         "vorta-ann",
         {}},
        {"an account naming itself",
         kBob,
         kLp,
         "ACME\\vorta-bob",
         ipp::status::kSuccessfulOk,
         {"vorta-bob"},
         "vorta-bob",
         {}},
        {"an account naming someone else files its own job",
         kBob,
         kLp,
         "vorta-ann",
         ipp::status::kSuccessfulOk,
         {"vorta-bob"},
         "vorta-bob",
         {other_named}},
        {"nobody naming a signed-in user has no session of its own",
         kNobody,
         kLp,
         "vorta-ann",
         ipp::status::kCupsErrorAccountInfoNeeded,
         {"nobody"},
         std::nullopt,
         {nobody_named, no_session}},
        {"lp while cupsd runs as another account is an account like any",
         kLp,
         8U,
         "vorta-ann",
         ipp::status::kCupsErrorAccountInfoNeeded,
         {"lp"},
         std::nullopt,
         {lp_named, no_session}},
        {"lp on a system without a print system account",
         kLp,
         std::nullopt,
         "vorta-ann",
         ipp::status::kCupsErrorAccountInfoNeeded,
         {"lp"},
         std::nullopt,
         {lp_named, no_session}},
        {"an owner that cannot be found",
         std::nullopt,
         kLp,
         "vorta-ann",
         ipp::status::kClientErrorNotAuthorized,
         {},
         std::nullopt,
         {"warn|Print-Job for input port 12 refused: the owner of the connection from 127.0.0.1:40001 cannot be "
          "found"}},
        {"an owner without an account",
         kNoAccount,
         kLp,
         "vorta-ann",
         ipp::status::kClientErrorNotAuthorized,
         {},
         std::nullopt,
         {"warn|Print-Job for input port 12 refused: user 4242 has no account"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inbox::jobs.clear();
        // The recordings belong to services shared by all cases and are compared as whole lists,
        // so they have to start empty each time.
        services_->asked.clear();
        services_->owners_asked.clear();
        // Changes to the services take effect without a new endpoint, since it works on the same
        // shared object.
        services_->owner = c.owner;
        services_->print_system = c.print_system;
        LogCapture log;
        const auto out = run(split(encoded(print_job(c.named), "%PDF-1.7 data"), 7));
        ASSERT_TRUE(out.answer) << out.answer.error();
        EXPECT_EQ(status_of(*out.answer), c.status);
        EXPECT_TRUE(out.drained) << "the document is read, so the client reads the answer";
        EXPECT_EQ(services_->owners_asked, std::vector{kClient}) << "the owner of the request's own connection";
        EXPECT_EQ(services_->asked, c.sessions_asked);
        if (c.filed_under) {
            ASSERT_EQ(Inbox::jobs.size(), 1U);
            EXPECT_EQ(Inbox::jobs[0].session.session_user, *c.filed_under);
            // The record has to name the user the job was filed under, not the one the request
            // named. It is read before the job's files are removed on the next line, which leaves
            // the folder empty for the cases that expect that.
            EXPECT_EQ(ipcsupport::read_record(*Inbox::jobs[0].file_path).value()->requesting_user, *c.filed_under);
            ipcsupport::remove_job(*Inbox::jobs[0].file_path);
        } else {
            EXPECT_TRUE(Inbox::jobs.empty());
            EXPECT_TRUE(spooled().empty());
        }
        // Other levels are filtered out, since an accepted job writes debug lines too. Comparing
        // the full list also shows that no further warning was given.
        std::vector<std::string> warnings;
        for (const auto& record : log.lines_of(kLogTarget))
            if (record.starts_with("warn|")) warnings.push_back(record);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// A job is known again under the user it was filed under: another account that sends a job with the job-uuid
// of a user's job, naming that user, has its own job taken, and the user's job is still taken when it comes.
TEST_F(Endpoint, AJobSentAgainIsKnownUnderTheUserItWasFiledUnder) {
    services_->sessions["vorta-ann"] = session_of("vorta-ann", 61000);
    services_->sessions["vorta-bob"] = session_of("vorta-bob", kBob);
    const std::string uuid = "urn:uuid:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    // Bob posts the job but names ann, so it is filed under vorta-bob, and the uuid is remembered
    // with him.
    services_->owner = kBob;
    ASSERT_TRUE(run(split(encoded(spooler_job("vorta-ann", uuid), "bob's"), 100)).answer);
    services_->owner = 0;
    // Now root posts the same uuid for ann on the same endpoint. Had the first job been remembered
    // under the name it gave, this one would be answered as job 1 and ann's document would be
    // lost.
    const auto ann = run(split(encoded(spooler_job("vorta-ann", uuid), "ann's"), 100), false, false, false);
    ASSERT_TRUE(ann.answer);
    EXPECT_EQ(status_of(*ann.answer), ipp::status::kSuccessfulOk);
    EXPECT_EQ(attribute(*ann.answer, GroupTag::Job, "job-id")->values[0].as_integer(), 2) << "a job of its own";
    ASSERT_EQ(Inbox::jobs.size(), 2U);
    EXPECT_EQ(Inbox::jobs[0].session.session_user, "vorta-bob");
    EXPECT_EQ(Inbox::jobs[1].session.session_user, "vorta-ann");
}

TEST_F(Endpoint, WhileOnlineAJobWaitsForAHeartbeatWhoseFailureRefusesItAndTellsTheApp) {
    // Being online makes the endpoint send a heartbeat for the job's session before it accepts.
    // With success, 501, the session id of jdoe, is the single beat recorded.
    services_->online = true;
    const auto accepted = run(split(encoded(print_job("jdoe"), "data"), 1000));
    ASSERT_TRUE(accepted.answer);
    EXPECT_EQ(status_of(*accepted.answer), ipp::status::kSuccessfulOk);
    EXPECT_EQ(services_->beats, std::vector<std::uint32_t>{501});

    // The text of the heartbeat's error becomes the warning in the log, while the client sees just
    // the device error status.
    services_->heartbeat_failure = "Channel is offline";
    LogCapture log;
    const auto refused = run(split(encoded(print_job("jdoe"), "data"), 1000));
    ASSERT_TRUE(refused.answer);
    EXPECT_EQ(status_of(*refused.answer), ipp::status::kServerErrorDeviceError);
    EXPECT_EQ(log.lines_of(kLogTarget).back(), "warn|Channel is offline");
    // The app is told through the session the job would have belonged to, and told once.
    EXPECT_EQ(services_->recorder.sent, (std::vector<std::pair<Kind, std::uint32_t>>{{Kind::ServerError, 501}}));
    EXPECT_EQ(Inbox::jobs.size(), 1U) << "the first job only";
    // The document and the record of the first job; the refused one adds no files.
    EXPECT_EQ(spooled().size(), 2U);
}

TEST_F(Endpoint, InInjectorModeTheJobGoesOnWithoutItsData) {
    LogCapture log;
    // The second argument turns injector mode on. The job still gets an id and reaches document
    // input, but without a file path, and neither a document nor a record is written.
    const auto out = run(split(encoded(print_job("jdoe"), "%PDF-1.7 data"), 8), true);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(status_of(*out.answer), ipp::status::kSuccessfulOk);
    EXPECT_EQ(attribute(*out.answer, GroupTag::Job, "job-id")->values, std::vector{Value::integer(1)});
    ASSERT_EQ(Inbox::jobs.size(), 1U);
    EXPECT_FALSE(Inbox::jobs[0].file_path);
    EXPECT_TRUE(spooled().empty());
    EXPECT_EQ(log.lines_of(kLogTarget).back(), "debug|Skipping IPP data stream in injector mode");
}

TEST_F(Endpoint, ABodyThatBreaksOffFailsTheRequestAndLeavesNoFile) {
    // The document spans three spool batches. Half of the pieces are then dropped and a read error
    // is put in their place, so the body fails before the document is complete.
    auto pieces = split(encoded(print_job("jdoe"), std::string(3 * kSpoolBatch, 'x')), 64 * 1024);
    pieces.resize(pieces.size() / 2);
    pieces.emplace_back(commons::Err{websupport::BodyError::Incomplete});
    LogCapture log;
    const auto out = run(std::move(pieces));
    // A broken body gives an error from handle_request instead of an IPP status, so there is no
    // message to decode.
    ASSERT_FALSE(out.answer);
    EXPECT_EQ(out.answer.error(), "Request body ended early");
    EXPECT_EQ(log.lines_of(kLogTarget).back(), "error|I/O error: Request body ended early");
    EXPECT_TRUE(spooled().empty());
    EXPECT_TRUE(Inbox::jobs.empty());
}

TEST_F(Endpoint, AJobDocumentInputDoesNotTakeIsRefusedSoThePrintSystemKeepsItAndItsFileIsRemoved) {
    LogCapture log;
    // The last argument stops document input before the request starts, so handing over the job
    // fails with a closed mailbox. The client must not be told that the job was accepted, and the
    // document and its record have to go.
    const auto out = run(split(encoded(print_job("jdoe"), "%PDF-1.7 data"), 8), false, true);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(status_of(*out.answer), ipp::status::kServerErrorServiceUnavailable);
    EXPECT_TRUE(spooled().empty());
    EXPECT_EQ(log.lines_of(kLogTarget).back(),
              "warn|Job for input port 12 not taken, document input is not running: Mailbox has closed");
}

TEST_F(Endpoint, BodiesThatHoldNoIppRequestFail) {
    Bytes endless = encoded(print_job("jdoe"));
    // Without its last byte the head is never finished, and each field appended below is one more
    // valid attribute.
    endless.pop_back();  // no end-of-attributes tag: more attributes keep coming
    // One attribute by hand: the value tag 0x44, a name length of 1, the name "k" and a value
    // length of 0x0100, which is 256. With the 256 bytes of value the field is 262 bytes long.
    Bytes field = {0x44, 0, 1, 'k', 0x01, 0x00};
    field.resize(field.size() + 256, 'v');
    // Goes at least one 4096-byte piece beyond the limit, so the size limit is reached while the
    // body still has data, and the failure cannot come from running out of input.
    while (endless.size() <= kMaxAttributesSize + 4096)
        endless.insert(endless.end(), field.begin(), field.end());
    const Bytes whole = encoded(print_job("jdoe"));
    // The form is shorter than the eight bytes of the fixed header. The cut message loses its end
    // tag and the last two bytes of its last value. The third body has a full header, followed by
    // 0x00 where a group has to begin.
    struct Case {
        const char* name;
        Bytes body;
        const char* error;
    } cases[] = {
        {"a form", {'a', '=', 'b'}, "IPP message ends"},
        {"cut short in the attributes", Bytes(whole.begin(), whole.end() - 3), "IPP message ends"},
        {"a tag that cannot stand there", {1, 1, 0, 2, 0, 0, 0, 1, 0x00}, "Invalid tag"},
        {"attributes without end", endless, "IPP request attributes larger than"},
    };
    for (auto& c : cases) {
        const auto out = run(split(c.body, 4096));
        ASSERT_FALSE(out.answer) << c.name;
        // Only a part of the text is looked for, so the details that follow it in the message may
        // change freely.
        EXPECT_NE(out.answer.error().find(c.error), std::string::npos) << c.name << ": " << out.answer.error();
    }
    EXPECT_TRUE(spooled().empty());
}

TEST_F(Endpoint, AHeadSentAByteAtATimeIsDecodedOnceItHasArrived) {
    // 64 KiB of attributes, each byte its own piece (as HTTP/2 DATA frames of one byte come): decoding it again
    // for every piece took minutes here.
    ipp::Message job = print_job("jdoe");
    std::vector<Value> padding;
    // Counted at 36 bytes a value, the loop stops at 1821 values, since 1820 times 36 is 65,520
    // and still below 65,536. The tag and lengths that go with each 32-byte keyword bring the
    // encoded head above 64 KiB, yet it stays within the size the endpoint accepts.
    while (padding.size() * 36 < 64 * 1024)
        padding.push_back(Value::keyword(std::string(32, 'k')));
    job.add_group(GroupTag::Job).add("x-padding", std::move(padding));
    const auto out = run(split(encoded(job, "%PDF-1.7 data"), 1));
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(status_of(*out.answer), ipp::status::kSuccessfulOk);
    ASSERT_EQ(Inbox::jobs.size(), 1U);
    std::ifstream in(*Inbox::jobs[0].file_path, std::ios::binary);
    // The document begins at the exact byte after the head even when both arrive one byte at a
    // time.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7 data");
}

TEST_F(Endpoint, AJobTooLargeOrOneThatWouldFillTheDiskIsRefusedLeavingNoFileAndItsBodyUnread) {
    // The free space each check finds, in turn (then the last one again); none: cannot be told.
    struct FreeSpace {
        std::vector<std::optional<std::uint64_t>> answers;
        std::atomic<std::size_t> asked{0};
    };
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // With a 3 MiB limit and a 10 MiB floor, the cases sit right at the borders. 11 MiB less one
    // byte is still above the floor, so that refusal shows that the room the job needs is counted
    // on top of it.
    struct Case {
        const char* name;
        std::size_t document;
        std::vector<std::optional<std::uint64_t>> free;
        std::uint16_t status;
        // Null for a case that is accepted, in which no record is compared.
        const char* record;  // the last record, without its level
    } cases[] = {
        {"a document at the limit", 3 * kMiB, {100 * kMiB}, ipp::status::kSuccessfulOk, nullptr},
        {"one byte more",
         3 * kMiB + 1,
         {100 * kMiB},
         ipp::status::kClientErrorRequestEntityTooLarge,
         "Job refused: its document is larger than the 3145728 bytes a job may have"},
        {"far more",
         8 * kMiB,
         {100 * kMiB},
         ipp::status::kClientErrorRequestEntityTooLarge,
         "Job refused: its document is larger than the 3145728 bytes a job may have"},
        {"a disk below the floor already",
         kMiB,
         {10 * kMiB - 1},
         ipp::status::kServerErrorBusy,
         "Job refused: 10485759 bytes free in the file system of {temp}, too few to spool and store it and keep "
         "10485760 free"},
        {"a disk the job would bring below the floor",
         3 * kMiB,
         {100 * kMiB, 11 * kMiB - 1},
         ipp::status::kServerErrorBusy,
         "Job refused: 11534335 bytes free in the file system of {temp}, too few to spool and store it and keep "
         "10485760 free"},
        {"free space that cannot be told", 3 * kMiB, {std::nullopt}, ipp::status::kSuccessfulOk, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inbox::jobs.clear();
        // Shared because the lambda is kept in spool_ and in the endpoint's settings, both of
        // which outlive this turn of the loop.
        auto free = std::make_shared<FreeSpace>();
        free->answers = c.free;
        // Set before run, which hands it to the new endpoint.
        spool_ = SpoolLimits{
            .max_size = 3 * kMiB, .min_free = 10 * kMiB, .free_space = [free](const std::filesystem::path&) {
                const std::size_t n = free->asked++;
                // The index is clamped to the last answer: with 100 MiB and then 11 MiB less one
                // byte, the first check sees the former and each later one the latter.
                return free->answers[std::min(n, free->answers.size() - 1)];
            }};
        LogCapture log;
        // 3 MiB is exactly 48 pieces of 64 KiB, and the attributes in front push the end of the
        // document into a 49th. The extra byte therefore shows up in the last piece, while the 8
        // MiB document goes over the limit with many pieces still to come.
        const auto out = run(split(encoded(print_job("jdoe"), std::string(c.document, 'x')), 64 * 1024));
        ASSERT_TRUE(out.answer) << out.answer.error();
        EXPECT_EQ(status_of(*out.answer), c.status);
        const bool taken = c.status == ipp::status::kSuccessfulOk;
        EXPECT_EQ(Inbox::jobs.size(), taken ? 1U : 0U);
        if (taken) {
            EXPECT_EQ(std::filesystem::file_size(*Inbox::jobs[0].file_path), c.document);
            ipcsupport::remove_job(*Inbox::jobs[0].file_path);  // the document and its record
            continue;
        }
        EXPECT_TRUE(spooled().empty());
        // Refused at the last piece, one byte more leaves nothing to read.
        if (c.document != 3 * kMiB + 1) {
            EXPECT_FALSE(out.drained) << "the rest of a refused document is not read";
        }
        // The folder's name is known only at run time, so the table holds a mark of six characters
        // that is replaced here.
        std::string record = c.record;
        if (const auto at = record.find("{temp}"); at != std::string::npos)
            record.replace(at, 6, temp_.path().string());
        EXPECT_EQ(log.lines_of(kLogTarget).back(), "warn|" + record);
    }
    // The cases above use a made-up check, so this calls the real one once on an existing folder.
    EXPECT_GT(commons::available_space(temp_.path()).value_or(0), 0U) << "the file system's own answer";
}

// The disk as the spool uses it: what was free before the job, less what the temp folder holds by now. A job is
// taken when the disk holds it twice (its spool and the store's copy) and the floor besides.
TEST_F(Endpoint, AJobIsTakenOnlyWhenTheDiskHoldsTwiceItsSizeAndTheFloor) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    constexpr std::uint64_t kDocument = 3 * kMiB, kFloor = 10 * kMiB;
    // With a 3 MiB document and a 10 MiB floor the job needs 2 * 3 + 10 = 16 MiB. One byte less is
    // refused, and so are 13 MiB, which would hold just the spooled copy and the floor.
    struct Case {
        const char* name;
        std::uint64_t free;
        std::uint16_t status;
    } cases[] = {
        {"room for both copies and the floor", 2 * kDocument + kFloor, ipp::status::kSuccessfulOk},
        {"a byte less", 2 * kDocument + kFloor - 1, ipp::status::kServerErrorBusy},
        {"room for the spool and the floor alone", kDocument + kFloor, ipp::status::kServerErrorBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inbox::jobs.clear();
        // The size limit is well above the document, so it is the free space alone that decides.
        // The lambda holds the folder and the starting value as copies, because it outlives this
        // turn of the loop.
        spool_ = SpoolLimits{.max_size = 8 * kMiB,
                             .min_free = kFloor,
                             .free_space = [dir = temp_.path(), before = c.free](const std::filesystem::path&) {
                                 // Counts the files the job has written so far, so the reported
                                 // space shrinks as the spool grows, as on a real disk. The
                                 // subtraction is unsigned; it does not wrap here because the
                                 // smallest starting value, 13 MiB, is far above what one job
                                 // writes.
                                 std::uint64_t used = 0;
                                 for (const auto& entry : std::filesystem::directory_iterator(dir))
                                     if (entry.is_regular_file()) used += entry.file_size();
                                 return std::optional<std::uint64_t>(before - used);
                             }};
        const auto out = run(split(encoded(print_job("jdoe"), std::string(kDocument, 'x')), 64 * 1024));
        ASSERT_TRUE(out.answer) << out.answer.error();
        EXPECT_EQ(status_of(*out.answer), c.status);
        if (c.status == ipp::status::kSuccessfulOk) {
            ASSERT_EQ(Inbox::jobs.size(), 1U);
            EXPECT_EQ(std::filesystem::file_size(*Inbox::jobs[0].file_path), kDocument);
            // Files left behind would be counted as used space in the next case and shift its
            // border.
            ipcsupport::remove_job(*Inbox::jobs[0].file_path);
        } else {
            EXPECT_TRUE(Inbox::jobs.empty());
            EXPECT_TRUE(spooled().empty());
        }
    }
}

}  // namespace
}  // namespace morvik::serviceutil::ipp
