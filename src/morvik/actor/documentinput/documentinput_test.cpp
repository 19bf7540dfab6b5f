/*
 * Drives the document-input actor through whole jobs against fakes of the print server, the
 * trigger chain, the gateway upload, the app notifier and the conditions a waiting job watches. A
 * test sets the answers in Server, and the fakes append what they were asked to a shared Journal,
 * which the test compares with the expected calls, notifications and log records. Each run starts
 * a fresh actor system on a manual clock that a polling loop moves on, so waits of minutes take a
 * fraction of that in real time. process() runs a job to its end, while run_until() breaks off at
 * a chosen point, and handing the same message to a second run plays a restart. The schedule's
 * arithmetic and the real offline-cache writer are tested apart, without the fakes.
 */
#include "morvik/actor/documentinput/documentinput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/testing/support.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/ipcsupport/job_record.h"
#include "runtime/clock.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::documentinput {
namespace {
namespace asio = boost::asio;
using commons::Err;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using triggers::TriggerError;
using Kind = zepipc::model::IpcMessage::Kind;

// What the fakes were asked, in order, as texts; read once the system has stopped.
struct Journal {
    // Guards the containers below, which the fakes fill on the system's threads. The counter
    // `notifications` is atomic instead, so the polling loops can read it without the lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::pair<Kind, std::uint32_t>> notified;
    std::vector<std::string> cached;
    std::vector<triggers::TriggerContext> chained;
    std::vector<runtime::TimePoint> account_lookups;  // on the system's clock
    // Raised only after the matching entry is in `notified`, so a loop that sees the count at 2
    // can rely on both entries being there.
    std::atomic<int> notifications{0};
    void reset() {
        // Clears only what was recorded. The answers and faults set in Server last until the test
        // changes them, so a second run in the same test meets the same server.
        std::lock_guard lock(mutex);
        calls.clear();
        notified.clear();
        cached.clear();
        chained.clear();
        account_lookups.clear();
        notifications = 0;
    }
    void call(std::string text) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(text));
    }
};

// The print server as a table of answers.
struct Server {
    // None is a successful answer without a value, Fails an error that carries no Transient
    // reason. The actor therefore ends the job in both cases and does not wait.
    enum class Answer { Found, None, Fails };
    enum class Step { Account, User, Port, Chain, Upload };
    // The first `times` tries of a step fail for `reason` (none: for good), the chain's as `kind`.
    struct Fault {
        Step step;
        std::optional<commons::Transient> reason;
        int times = 1;
        // Read by the trigger chain alone. The look-ups and the upload report the reason and have
        // no kind.
        TriggerError::Kind kind = TriggerError::Kind::RequestFailed;
    };
    Answer account = Answer::Found, user = Answer::Found, port = Answer::Found;
    std::optional<Fault> fault;
    // Unlike a fault, this is not counted down: each run of the chain that gets past its other
    // steps ends with it until the test resets it.
    std::optional<TriggerError> chain_error;
    std::optional<std::string> upload_error;
    bool chain_prints = false;           // the chain prints the document, through the job's journal
    bool chain_stores = false;           // and then stores it, through the journal too
    bool chain_hangs = false;            // and then never ends
    std::atomic<bool> disk_full{false};  // the store fails for space

    // Uses up one failure of the planned step and returns it, or nothing when the step should go
    // on to its normal answer. With times = 2 the first two calls fail and the third passes, and
    // calls for other steps consume nothing. The fault itself stays set when its count reaches 0,
    // which lets FakeRest::run read its kind after the last failure was taken.
    std::optional<commons::ErrorText> fails(Step step) {
        if (!fault || fault->step != step || fault->times == 0) return std::nullopt;
        --fault->times;
        return commons::ErrorText("Channel error", fault->reason);
    }
};

// What a waiting job watches: the channel, up unless told, and the free space, plenty unless told.
struct FakeConditions final : Conditions {
    std::atomic<bool> up{true};
    // 2^40 bytes, that is 1 TiB, so the need for space holds no job back unless a test lowers it.
    // The path asked about is ignored.
    std::atomic<std::uint64_t> free{std::uint64_t{1} << 40};
    asio::awaitable<bool> online() override { co_return up.load(); }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) override { return free.load(); }
};

// Puts the identity a request was made under into the recorded call, so the expected lists also
// check the context. On the local road it changes step by step: "anonymous" for the account, "for
// john in acme.example" for the user, and "as John of 5" from the port on.
std::string request_kind(const EventContextPtr& context) {
    if (const auto* a = std::get_if<domain::AuthenticatedRequest>(&context->request))
        return fmt::format("as {} of {}", a->user.user_name, a->account_id.value);
    if (const auto* u = std::get_if<domain::UnauthenticatedRequest>(&context->request))
        return fmt::format("for {} in {}", u->user_id, u->domain);
    return "anonymous";
}

// The look-ups of the local road. Each one records its call first, then takes a planned fault,
// then answers from the table in Server, so a failed try shows up in the calls as well.
class FakeQueries final : public ServerQueries {
public:
    FakeQueries(std::shared_ptr<Journal> journal, std::shared_ptr<Server> server)
        : journal_(std::move(journal)), server_(std::move(server)) {}

    Answer<std::optional<domain::Account>> find_account(EventContextPtr context, std::string domain) override {
        journal_->call(fmt::format("account {} {}", domain, request_kind(context)));
        {
            // call() has released the mutex by now. It is a std::mutex and not recursive, so
            // calling call() while holding this lock would deadlock.
            std::lock_guard lock(journal_->mutex);
            journal_->account_lookups.push_back(runtime::current_clock()->now());
        }
        if (auto failed = server_->fails(Server::Step::Account)) co_return Err{*failed};
        if (server_->account == Server::Answer::Fails) co_return Err{std::string("Channel is offline")};
        if (server_->account == Server::Answer::None) co_return std::nullopt;
        domain::Account account;
        account.id = domain::AccountId(5);
        account.name = "Acme";
        co_return account;
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        // A job without a provider shows as "provider -1", which keeps the text in one form.
        journal_->call(fmt::format("user {} {} provider {} {}", credentials.display_text(), account.id.value,
                                   provider ? provider->value : -1, request_kind(context)));
        if (auto failed = server_->fails(Server::Step::User)) co_return Err{*failed};
        if (server_->user == Server::Answer::Fails) co_return Err{std::string("Protocol error")};
        if (server_->user == Server::Answer::None) co_return std::nullopt;
        domain::User user;
        // Spelled differently from the session's "john" on purpose of the checks: a later "as John
        // of 5" shows that the user the server returned is used, not the name the session came
        // with.
        user.user_name = "John";
        user.account_id = account.id;
        co_return user;
    }
    Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr context, domain::AccountId account,
                                                             domain::InputPortId port) override {
        journal_->call(fmt::format("port {} {} {}", port.value, account.value, request_kind(context)));
        if (auto failed = server_->fails(Server::Step::Port)) co_return Err{*failed};
        if (server_->port == Server::Answer::Fails) co_return Err{std::string("Protocol error")};
        if (server_->port == Server::Answer::None) co_return std::nullopt;
        domain::InputPort found;
        // Echoes the port that was asked for, so the cache key "12" in the tests comes from the
        // job's own port id.
        found.id = port;
        found.port_name = "Office";
        co_return found;
    }
    Answer<void> disable_trigger(EventContextPtr context, domain::TriggerId trigger) override {
        journal_->call(fmt::format("disable trigger {} {}", trigger.value, request_kind(context)));
        // Fails each time. The recursion-limit case still expects its usual notification and
        // outcome, which shows that the actor does not let this error change how the job ends.
        co_return Err{std::string("ignored")};
    }

private:
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<Server> server_;
};

// One object behind four interfaces, so that uploads, chain runs, cache filings and notifications
// land in the same journal as the look-ups and their order can be compared.
struct FakeRest final : OfflineCacheWriter, TriggerChain, GatewayUpload, ipcsupport::Notifier {
    FakeRest(std::shared_ptr<Journal> journal, std::shared_ptr<Server> server)
        : journal(std::move(journal)), server(std::move(server)) {}

    void cache_object(std::string key, CachedObject object) override {
        std::lock_guard lock(journal->mutex);
        // The number after the key is the index of the variant's alternative: 0 for an account, 1
        // for a user, 2 for an input port. It shows that the right type was filed without
        // comparing the object.
        journal->cached.push_back(fmt::format("{} {}", key, object.index()));
    }
    // Plays the trigger chain in a fixed order: record the call and the context, print, store,
    // take a planned fault, hang, fail with chain_error, or return the context. A fault therefore
    // strikes after the effects were made, which is the situation where a later try could repeat
    // them.
    asio::awaitable<commons::Result<triggers::TriggerContext, TriggerError>> run(
        domain::AccountId account, triggers::TriggerContext context,
        std::shared_ptr<triggers::RequestJournal> kept) override {
        // `kept` is null for a job that has no record beside its file. The calls then read "chain
        // 5" and not "chain 5 journaled", so the expected lists tell both situations apart.
        journal->call(fmt::format("chain {}{}", account.value, kept ? " journaled" : ""));
        {
            std::lock_guard lock(journal->mutex);
            journal->chained.push_back(context);
        }
        if (server->chain_prints && kept) {
            // One request with an effect, as the output action makes it.
            auto printing = triggers::kept::journaled(kept, "print_document", triggers::kept::request_of(*context.document),
                                                      true, print(journal));
            auto printed = co_await std::move(printing);
            // Holds for a replayed print too: the answer read back from the record must be the
            // same 0 that the first run got.
            EXPECT_TRUE(printed && *printed == 0);
        }
        if (server->chain_stores && kept) {
            auto storing = triggers::kept::journaled(
                kept, "store_document", triggers::kept::request_of(*context.document), true, store(journal, server));
            auto stored = co_await std::move(storing);
            // The reason is carried over from the store's error. Without it the actor would take a
            // full disk for a final failure and end the job with an error instead of letting it
            // wait.
            if (!stored) co_return Err{TriggerError(TriggerError::Kind::OperationFailed, stored.error().transient)};
        }
        if (auto failed = server->fails(Server::Step::Chain))
            co_return Err{TriggerError(server->fault->kind, failed->transient)};
        if (server->chain_hangs) {
            // 3,600,000 seconds, while the polling loops move the clock by a few thousand seconds
            // at most. The sleep does not end within a test, and the job stays cut off at this
            // point.
            auto hanging = runtime::sleep_for(std::chrono::hours(1000));
            co_await std::move(hanging);
        }
        if (server->chain_error) co_return Err{*server->chain_error};
        co_return context;
    }
    static Answer<std::int32_t> print(std::shared_ptr<Journal> journal) {
        journal->call("print");
        co_return 0;
    }
    static Answer<std::int32_t> store(std::shared_ptr<Journal> journal, std::shared_ptr<Server> server) {
        // Looked up on each try, so a test can clear the flag while the job waits and the next
        // store gets through. The failure carries NoSpace, which makes the job wait for the disk
        // and not for the channel.
        if (server->disk_full) {
            journal->call("store failed");
            co_return Err{commons::ErrorText("Cannot store document!", commons::Transient::NoSpace)};
        }
        journal->call("store");
        co_return 0;
    }
    Answer<std::string> upload(zepapi::Connector connector, std::string user_name, std::string port_name,
                               std::filesystem::path file, std::string title,
                               std::optional<std::int32_t> provider_id) override {
        // Whether the file exists is noted at the moment of the upload, so "exists true" proves
        // that the actor had not removed it before the gateway took it.
        journal->call(fmt::format("upload {} {} {} {} {} {} exists {}", connector.base_url, user_name, port_name,
                                  file.filename().string(), title, provider_id.value_or(-1),
                                  std::filesystem::exists(file)));
        if (auto failed = server->fails(Server::Step::Upload)) co_return Err{*failed};
        // Made from plain text and so without a Transient reason: the gateway's refusal is final.
        // An upload that may be tried again is set up through `fault`.
        if (server->upload_error) co_return Err{*server->upload_error};
        co_return std::string("DocumentInfo { .. }");
    }
    void notify(Kind message, std::uint32_t session_id) const override {
        {
            std::lock_guard lock(journal->mutex);
            journal->notified.emplace_back(message, session_id);
        }
        // Comes after the entry and outside the lock. Counting first would let a waiting test go
        // on and read `notified` before the entry is in it.
        ++journal->notifications;
    }

    std::shared_ptr<Journal> journal;
    std::shared_ptr<Server> server;
};

// Holds one temporary folder and one set of fakes for the whole test, while process() and
// run_until() build a new actor each time. What passes from one run to the next is thus the
// server's state and the files on disk, as in a restart of the service.
class DocumentInput : public ::testing::Test {
public:
    DocumentInput() {
        auto rest = std::make_shared<FakeRest>(journal_, server_);
        services_ = std::make_shared<const Services>(
            Services{std::make_shared<FakeQueries>(journal_, server_), rest, rest, rest, rest, conditions_});
        settings_.primary_address = "gw.acme.example";
        settings_.api_key = "key";
    }

    // A job of a session of storage type `storage_type`, with a PDF file (or none).
    InputDocumentMsg job(std::int32_t storage_type, bool with_file = true) {
        InputDocumentMsg message;
        if (with_file) {
            // The name is fixed, so a second job() writes over the first one's file. recorded()
            // moves the file to a name of its own, which lets several jobs lie in the folder
            // together.
            const auto path = temp_ / "0f4e8c2a-job";
            std::ofstream(path, std::ios::binary) << "%PDF-1.7\n%%EOF\n";
            message.file_path = path.string();
        }
        message.port_id = domain::InputPortId(12);
        message.document_name = "report";
        // The two names differ so that a mix-up shows: the look-up and the upload are expected to
        // use "john", the user_name, and not "jdoe".
        message.session.session_user = "jdoe";
        message.session.user_name = "john";
        message.session.provider_id = 3;
        message.session.session_id = 501;
        message.session.storage_type = storage_type;
        message.session.gateway = "gw.acme.example";
        message.session.account_domain = "acme.example";
        return message;
    }

    // Sends the job to a new actor and waits until `notifications` were sent and the job file is gone (or,
    // with `kept`, only for the notifications); with `stop_early` the actor is stopped right after it took the
    // job. The system runs on a manual clock that moves `step_` (a second) on every 10 ms of waiting.
    void process(InputDocumentMsg message, int notifications = 1, bool stop_early = false, bool kept = false) {
        struct Args {
            DocumentInput* self;
            InputDocumentMsg message;
            int notifications;
            bool stop_early;
            bool kept;
            std::shared_ptr<runtime::ManualClock> clock;
        };
        // The body is a coroutine lambda without captures, because captures live in the lambda
        // object and not in the coroutine's frame. It reaches its data through this static pointer
        // to `a`, which stays alive until run_system returns. Two calls at the same time would
        // share the pointer, so process() must not run in parallel.
        static Args* args;
        Args a{this, std::move(message), notifications, stop_early, kept, std::make_shared<runtime::ManualClock>()};
        args = &a;
        const auto body = [](runtime::System& system) -> asio::awaitable<void> {
            auto input = system.new_arbiter("documentinput")
                             .start(DocumentInputActor(args->self->settings_, args->self->services_));
            // Copied before the next line moves the message away, since the loop below needs the
            // path to see when the file is gone.
            const auto file = args->message.file_path;
            auto handing_over = input.send(std::move(args->message));
            EXPECT_TRUE(co_await std::move(handing_over));
            if (args->stop_early) {
                auto stopping = input.send(Stop{});
                (void)co_await std::move(stopping);
            }
            // At most 1000 rounds: about 10 s of real time, and 1000 s on the manual clock with
            // the default step. Running out is not reported here, the loop just ends and the
            // checks of the calling test fail.
            for (int i = 0; i < 1000; ++i) {
                // A job without a file counts as removed at once, so only the notifications are
                // waited for. With 0 notifications it is the other way round, and the file's
                // removal alone ends the loop.
                const bool removed = args->kept || !file || !std::filesystem::exists(*file);
                if (removed && args->self->journal_->notifications >= args->notifications) break;
                asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
                co_await pause.async_wait(asio::use_awaitable);
                // The clock moves only after the real pause, which gives the system's threads time
                // to run what the previous step made due.
                args->clock->advance(args->self->step_);
            }
            // Anything still to come would show up now.
            asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            // The clock stands still here, so this catches work already under way, such as a
            // second notification, but not a retry whose timer has still to run out.
            co_await settle.async_wait(asio::use_awaitable);
        };
        EXPECT_EQ(runtime::testing::run_system(body, a.clock), 0);
    }

    // Looks at the whole folder, so a record left beside a removed job file counts as well.
    // is_empty throws when the folder does not exist, so a test that clears it has to create it
    // again.
    bool file_left() const { return !std::filesystem::is_empty(temp_.path()); }

    TempDir temp_;
    Settings settings_;
    std::chrono::seconds step_{1};
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::shared_ptr<Server> server_ = std::make_shared<Server>();
    std::shared_ptr<FakeConditions> conditions_ = std::make_shared<FakeConditions>();
    std::shared_ptr<const Services> services_;
};

using Notified = std::vector<std::pair<Kind, std::uint32_t>>;

// The records of the jobs, without the actor's start and stop.
std::vector<std::string> job_records(const LogCapture& log) {
    // Keeps the order of the log. Without the filter the stop record would follow the job's last
    // one, and the tests that look at back() would not find the outcome there.
    auto lines = log.lines_of(kLogTarget);
    std::erase_if(lines, [](const std::string& line) {
        return line == "debug|Started document input service" || line == "debug|Stopped document input service";
    });
    return lines;
}

// In the API mode the storage type makes no difference (0 and 2 both upload), and otherwise only 0
// means the gateway: 1 and also -1 take the local road.
TEST_F(DocumentInput, TheApiModeOrAGatewaySessionUploadsTheJobAndRemovesItsFile) {
    struct Case {
        bool api_mode;
        std::int32_t storage_type;
        bool uploads;
    } cases[] = {{true, 0, true}, {true, 2, true}, {false, 0, true}, {false, 1, false}, {false, -1, false}};
    for (const auto& c : cases) {
        settings_.api_mode = c.api_mode;
        journal_->reset();
        LogCapture log;
        process(job(c.storage_type));
        EXPECT_FALSE(file_left());
        // An assertion that ends the test, because front() below is undefined on an empty list.
        ASSERT_FALSE(journal_->calls.empty());
        if (c.uploads) {
            // The address is the bare host of the session's gateway with scheme, port and path put
            // around it. The port goes out as its number "12", since this road asks the print
            // server for no port name.
            EXPECT_EQ(journal_->calls, std::vector<std::string>{
                                           "upload https://gw.acme.example:7300/api/v1 john 12 0f4e8c2a-job report 3 "
                                           "exists true"});
            EXPECT_EQ(journal_->notified, (Notified{{Kind::PrintFinished, 501}}));
            const auto lines = job_records(log);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Sending document to the gateway: gw.acme.example"),
                      lines.end());
            EXPECT_EQ(lines.back(), "debug|Document sent to the gateway: DocumentInfo { .. }");
        } else {
            EXPECT_EQ(journal_->calls.front(), "account acme.example anonymous") << "the local road";
        }
    }
}

// The number of calls is checked in every case, not only the notification: for a gateway that is
// not the configured one it must be 0, so neither the key nor the document left the service.
TEST_F(DocumentInput, TheGatewayRoadTellsTheAppHowTheUploadWent) {
    struct Case {
        const char* name;
        bool api_mode;
        bool with_file;
        std::optional<std::string> error;
        const char* gateway;
        Kind notified;
        std::size_t uploads;
        bool kept;
        const char* record;
    } cases[] = {
        {"no file (injector mode)", true, false, std::nullopt, "gw.acme.example", Kind::PrintFinished, 0, false,
         nullptr},
        {"the gateway refuses the upload", true, true, "Authentication error", "gw.acme.example", Kind::ServerError, 1,
         false, "warn|Cannot send document to the gateway: Authentication error"},
        // A session registered again with another gateway: the key and the document stay home, the job too.
        {"another server", true, true, std::nullopt, "evil.example", Kind::ServerError, 0, true,
         "error|Document kept, not sent to the gateway evil.example: The gateway address is not the configured "
         "print server; the job file stays in "},
        {"another server, storage type 0 in the channel mode", false, true, std::nullopt, "evil.example",
         Kind::ServerError, 0, true, "error|Document kept, not sent to the gateway evil.example: "},
        {"a gateway that is no host", true, true, std::nullopt, "gw.example/x?", Kind::ServerError, 0, true,
         "error|Document kept, not sent to the gateway gw.example/x?: The gateway address is not a server address"},
    };
    for (const auto& c : cases) {
        settings_.api_mode = c.api_mode;
        journal_->reset();
        // Assigned in each round, also when empty, so that the refusal of one case does not reach
        // the next.
        server_->upload_error = c.error;
        auto message = job(0, c.with_file);
        message.session.gateway = c.gateway;
        LogCapture log;
        // For a job that is kept, process() must not wait for the file to go, or it would run
        // through all its rounds.
        process(message, 1, false, c.kept);
        EXPECT_EQ(file_left(), c.kept) << c.name;
        EXPECT_EQ(journal_->calls.size(), c.uploads) << c.name;
        EXPECT_EQ(journal_->notified, (Notified{{c.notified, 501}})) << c.name;
        if (c.record) {
            EXPECT_TRUE(job_records(log).back().starts_with(c.record)) << job_records(log).back();
        }
        // Clears away the job a case has kept, or the next case's file_left() would find it. The
        // folder is made again at once because job() writes into it and file_left() needs it to
        // exist.
        std::filesystem::remove_all(temp_.path());
        std::filesystem::create_directories(temp_.path());
    }
}

TEST_F(DocumentInput, TheLocalRoadFindsAccountUserAndPortAndRunsThePreparedDocumentThroughTheTriggers) {
    LogCapture log;
    // This job has no record beside its file, so the chain is given no journal and the last call
    // reads "chain 5".
    process(job(1));
    EXPECT_EQ(journal_->calls, (std::vector<std::string>{
                                   "account acme.example anonymous",
                                   "user UserName(john) 5 provider 3 for john in acme.example",
                                   "port 12 5 as John of 5",
                                   "chain 5",
                               }));
    // The account under its domain and its id: the actions look it up by id, also offline.
    EXPECT_EQ(journal_->cached, (std::vector<std::string>{"acme.example 0", "5 0", "5/john 1", "12 2"}));
    ASSERT_EQ(journal_->chained.size(), 1U);
    const triggers::TriggerContext& context = journal_->chained[0];
    EXPECT_EQ(context.document->document_type, domain::DocumentType::Pdf);
    EXPECT_EQ(context.document->document_name, "report");
    EXPECT_EQ(context.document->input_port_name, "Office");
    EXPECT_EQ(context.user->user_name, "John");
    EXPECT_EQ(*context.document_path, (temp_ / "0f4e8c2a-job").string());
    EXPECT_EQ(journal_->notified, (Notified{{Kind::PrintFinished, 501}}));
    EXPECT_FALSE(file_left());
    EXPECT_EQ(job_records(log).back(),
              fmt::format("debug|Processing result: Ok, deleting temporary document: Some(\"{}\")",
                          (temp_ / "0f4e8c2a-job").string()));
}

// None of these failures carries a Transient reason, so each ends the job at the first try. A
// look-up of the user or the port that fails tells the app the same as one that finds nothing,
// while for the account the two differ: no account sends no notification at all.
TEST_F(DocumentInput, EachWayThePipelineCanEndHasItsNotificationAndRemovesTheFile) {
    using A = Server::Answer;
    struct Case {
        const char* name;
        A account, user, port;
        std::optional<TriggerError> chain;
        std::optional<Kind> notified;
        const char* outcome;
        const char* log;  // a record of the way, or none
    } cases[] = {
        {"no account", A::None, A::Found, A::Found, {}, {}, "Err(AccountError)", nullptr},
        // An answer of the wrong kind: a later try gets the same.
        {"the account look-up fails for good", A::Fails, A::Found, A::Found, {}, Kind::ServerError,
         "Err(ChannelError)", nullptr},
        {"no user", A::Found, A::None, A::Found, {}, Kind::UserError, "Err(UserError)", "error|User not found!"},
        {"the user look-up fails", A::Found, A::Fails, A::Found, {}, Kind::UserError, "Err(UserError)",
         "error|User not found!"},
        {"no port", A::Found, A::Found, A::None, {}, Kind::ConfigurationError, "Err(PortError)",
         "error|Port not found!"},
        {"the port look-up fails", A::Found, A::Found, A::Fails, {}, Kind::ConfigurationError, "Err(PortError)",
         "error|Port not found!"},
        {"printing failed", A::Found, A::Found, A::Found, TriggerError(TriggerError::Kind::PrintFailed),
         Kind::PrinterError, "Err(PrintError)", nullptr},
        {"an action failed", A::Found, A::Found, A::Found, TriggerError(TriggerError::Kind::MissingData),
         Kind::InternalError, "Err(PrintError)", nullptr},
        {"the recursion limit", A::Found, A::Found, A::Found, TriggerError::recursion_limit(domain::TriggerId(7)),
         Kind::InternalError, "Err(PrintError)", "warn|Disabling trigger 7 due to recursion limit"},
    };
    for (const auto& c : cases) {
        journal_->reset();
        server_->account = c.account;
        server_->user = c.user;
        server_->port = c.port;
        server_->chain_error = c.chain;
        LogCapture log;
        // With no notification expected, process() waits for the file's removal alone. The exact
        // comparison below then also fails if one was sent after all.
        process(job(1), c.notified ? 1 : 0);
        EXPECT_FALSE(file_left()) << c.name;
        const Notified expected = c.notified ? Notified{{*c.notified, 501}} : Notified{};
        EXPECT_EQ(journal_->notified, expected) << c.name;
        const auto lines = job_records(log);
        EXPECT_TRUE(lines.back().starts_with(fmt::format("debug|Processing result: {}, deleting", c.outcome)))
            << c.name << ": " << lines.back();
        if (c.log) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end()) << c.name;
        }
    }
    // The journal is cleared for each case, so this sees the last one only. The recursion limit
    // has to stay at the end of the table.
    EXPECT_EQ(journal_->calls.back(), "disable trigger 7 as John of 5");
}

// A job as the IPP endpoint leaves it: its file named by a uuid, its record beside it.
InputDocumentMsg recorded(InputDocumentMsg message, const TempDir& temp) {
    // The same id names the file and goes into the record. The record is built from the message as
    // it is now, so a test that wants another gateway in it must change the session before calling
    // this.
    const auto id = commons::Uuid::new_v4();
    const auto path = temp / id.to_string();
    std::filesystem::rename(*message.file_path, path);
    message.file_path = path.string();
    auto record = ipcsupport::accepted_job(id, message.port_id.value, message.document_name, message.session);
    // write_record returns its error, so a false value means that the record was written.
    EXPECT_FALSE(ipcsupport::write_record(path, record));
    return message;
}

std::optional<ipcsupport::JobRecord> record_of(const InputDocumentMsg& message) {
    // A record that cannot be read and one that is not there both come back as nullopt. Polling
    // code can therefore call this while the job may be removing its files.
    auto read = ipcsupport::read_record(*message.file_path);
    return read ? *read : std::nullopt;
}

// Runs the job until `until` holds on a manual clock that moves a second on every 10 ms, then stops the
// system as a crash would: whatever the job had not finished stays undone.
template <class Until>
void run_until(const Settings& settings, std::shared_ptr<const Services> services, InputDocumentMsg message,
               Until until, bool stop_early = false) {
    struct Args {
        Settings settings;
        std::shared_ptr<const Services> services;
        InputDocumentMsg message;
        Until until;
        bool stop_early;
        std::shared_ptr<runtime::ManualClock> clock;
    };
    // A static pointer for the same reason as in process(). Each lambda type passed as Until makes
    // its own copy of this function, with its own pointer.
    static Args* args;
    Args a{settings,         std::move(services), std::move(message),
           std::move(until), stop_early,          std::make_shared<runtime::ManualClock>()};
    args = &a;
    const auto body = [](runtime::System& system) -> asio::awaitable<void> {
        auto input = system.new_arbiter("documentinput").start(DocumentInputActor(args->settings, args->services));
        auto handing_over = input.send(args->message);
        EXPECT_TRUE(co_await std::move(handing_over));
        if (args->stop_early) {
            auto stopping = input.send(Stop{});
            (void)co_await std::move(stopping);
        }
        // The clock moves by 1000 s at most, which is less than an hour. Tests that set the retry
        // delay to one hour build on this: a second try within the loop cannot come from the
        // timer.
        for (int i = 0; i < 1000 && !args->until(); ++i) {
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
            args->clock->advance(std::chrono::seconds(1));
        }
        // Calls `until` once more after the loop, so the condition must still hold when asked
        // again. When the rounds ran out first, the failure is reported here.
        EXPECT_TRUE(args->until());
    };
    EXPECT_EQ(runtime::testing::run_system(body, a.clock), 0);
}

// The job is cut off after its print, with its look-ups and the print's answer on disk; taken up again, it
// asks the server nothing it had its answer to, prints nothing twice, and ends as any job does.
TEST_F(DocumentInput, AJobTakenUpAgainAfterItsPrintIsAnsweredFromItsRecordAndDoesNothingTwice) {
    const InputDocumentMsg message = recorded(job(1), temp_);
    // Read before the run, because a job that reaches its end takes its record with it and there
    // would be no id left to compare.
    const auto id = record_of(message)->job_id;
    server_->chain_prints = true;
    server_->chain_hangs = true;
    run_until(settings_, services_, message, [&] {
        const auto kept = record_of(message);
        // Waits for the print's answer in the record on disk, not for "print" in the calls: a stop
        // between the two would leave a print that the next run knows nothing about. The hanging
        // chain keeps the job from ending meanwhile.
        return kept && !kept->answers.empty() && kept->answers.back().kind == "print_document";
    });
    EXPECT_EQ(journal_->calls, (std::vector<std::string>{"account acme.example anonymous",
                                                         "user UserName(john) 5 provider 3 for john in acme.example",
                                                         "port 12 5 as John of 5", "chain 5 journaled", "print"}));
    const auto kept = record_of(message);
    ASSERT_TRUE(kept);
    std::vector<std::string> kinds;
    for (const auto& answer : kept->answers)
        kinds.push_back(answer.kind + (answer.effect ? " (effect)" : ""));
    // Only the print is marked as an effect. The look-ups are kept too, but merely to spare asking
    // again.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"find_account", "authenticate", "find_input_port", "print_document (effect)"}));
    EXPECT_TRUE(journal_->notified.empty());

    journal_->reset();
    // chain_prints stays set, so the chain asks for the print again. That the calls hold no second
    // "print" is the journal's doing, not the fake's.
    server_->chain_hangs = false;
    LogCapture log;
    process(message);
    EXPECT_EQ(journal_->calls, std::vector<std::string>{"chain 5 journaled"}) << "nothing asked again, nothing printed";
    EXPECT_EQ(journal_->notified, (Notified{{Kind::PrintFinished, 501}}));
    ASSERT_EQ(journal_->chained.size(), 1U);
    EXPECT_EQ(journal_->chained[0].document->uuid, id) << "the job's document is the one it was";
    EXPECT_EQ(journal_->chained[0].user->user_name, "John");
    EXPECT_FALSE(file_left()) << "the job's file and record";
    const auto lines = job_records(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("info|Job {}: print_document was done before, it is not done again", id)),
              lines.end());
}

TEST_F(DocumentInput, AJobTheGatewayHadBeforeTheCrashIsNotUploadedAgain) {
    settings_.api_mode = true;
    const InputDocumentMsg message = recorded(job(0), temp_);
    auto record = *record_of(message);
    // Sets up a crash between the gateway's answer and the removal of the files: the document has
    // arrived, but the job still lies on disk. The next run has only to tell the app and clear up.
    record.stage = ipcsupport::JobStage::Uploaded;
    ASSERT_FALSE(ipcsupport::write_record(*message.file_path, record));
    process(message);
    EXPECT_TRUE(journal_->calls.empty());
    EXPECT_EQ(journal_->notified, (Notified{{Kind::PrintFinished, 501}}));
    EXPECT_FALSE(file_left());

    // A job not yet uploaded is, once.
    journal_->reset();
    process(recorded(job(0), temp_));
    EXPECT_EQ(journal_->calls.size(), 1U);
    EXPECT_FALSE(file_left());

    // One refused for its gateway keeps its record beside its file, whole, for the next start to take up.
    journal_->reset();
    auto refused = job(0);
    // Changed before recorded() so that the record on disk names the foreign gateway as the
    // message does.
    refused.session.gateway = "evil.example";
    refused = recorded(refused, temp_);
    process(refused, 1, false, true);
    EXPECT_TRUE(journal_->calls.empty());
    EXPECT_EQ(journal_->notified, (Notified{{Kind::ServerError, 501}}));
    ASSERT_TRUE(record_of(refused));
    // Still Accepted: the refusal does not count as progress, so the next start begins the job
    // anew.
    EXPECT_EQ(record_of(refused)->stage, ipcsupport::JobStage::Accepted);
    EXPECT_TRUE(std::filesystem::exists(*refused.file_path));
}

// A try that failed for a reason that may pass keeps the job: it is tried again, and its app hears once that it
// waits and once how it ended. Each step of both roads, each reason.
TEST_F(DocumentInput, AFailureThatMayPassKeepsTheJobUntilATryGetsThrough) {
    using Step = Server::Step;
    using R = commons::Transient;
    using TK = TriggerError::Kind;
    const char* const channel = "waits for the print server's channel, trying again in 20 s";
    // The space needed is the floor, 0 by default, and a copy of the 15-byte file, which rounds to
    // 0.0 MiB. The text stops before the folder, which differs from run to run.
    const char* const disk = "waits for 0.0 MiB free on ";
    const char* const gateway = "waits for the gateway gw.acme.example to take it, trying again in 20 s";
    struct Case {
        const char* name;
        std::int32_t storage_type;
        Step step;
        R reason;
        int times;
        TK kind;    // of the chain's error
        Kind told;  // that it waits
        const char* waits;
    } cases[] = {
        {"the account look-up, the channel", 1, Step::Account, R::Channel, 1, TK::RequestFailed, Kind::ServerError,
         channel},
        {"the user look-up, the channel", 1, Step::User, R::Channel, 1, TK::RequestFailed, Kind::ServerError, channel},
        {"the port look-up, the channel", 1, Step::Port, R::Channel, 1, TK::RequestFailed, Kind::ServerError, channel},
        {"a request of an action, the channel", 1, Step::Chain, R::Channel, 1, TK::RequestFailed, Kind::ServerError,
         channel},
        {"the store, the disk", 1, Step::Chain, R::NoSpace, 1, TK::OperationFailed, Kind::InternalError, disk},
        {"the render of a print, the disk", 1, Step::Chain, R::NoSpace, 1, TK::PrintFailed, Kind::InternalError, disk},
        {"the upload, a 5xx", 0, Step::Upload, R::ServerError, 1, TK::RequestFailed, Kind::ServerError, gateway},
        {"the upload, the gateway unreachable", 0, Step::Upload, R::Unreachable, 2, TK::RequestFailed,
         Kind::ServerError, gateway},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal_->reset();
        server_->fault = Server::Fault{c.step, c.reason, c.times, c.kind};
        const InputDocumentMsg message = recorded(job(c.storage_type), temp_);
        const auto id = record_of(message)->job_id;
        LogCapture log;
        // Two notifications: one that the job waits and one that it is done. The unreachable
        // gateway fails twice and still gives two, since the second wait is logged but not told to
        // the app.
        process(message, 2);
        EXPECT_FALSE(file_left()) << "the job ended";
        EXPECT_EQ(journal_->notified, (Notified{{c.told, 501}, {Kind::PrintFinished, 501}}));
        const auto lines = job_records(log);
        const auto waits = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(fmt::format("warn|Job {} waits for ", id));
        });
        EXPECT_EQ(waits, c.times) << "one record a wait";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(fmt::format("warn|Job {} {}", id, c.waits));
        })) << fmt::format("{}", fmt::join(lines, "\n"));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            // The doubled brace is fmt's way of writing a single one. Looking for the closing
            // brace with the number keeps a count of 1 from matching 1 at the start of a longer
            // number.
            return line.starts_with("debug|Trying input document again: ") &&
                   line.find(fmt::format("retry_count: {} }}", c.times)) != std::string::npos;
        })) << "each try again counted in the message";
        // The gateway road ends with another record, so the outcome line is looked for only on the
        // local road.
        if (c.storage_type != 0) {
            EXPECT_TRUE(lines.back().starts_with("debug|Processing result: Ok, deleting")) << lines.back();
        }
    }
}

// Retry 5 would be 20 s * 2^4 = 320 s and is cut to 300 s. Retry 0 gets the first delay like retry
// 1, and the huge number shows that the doubling must stop at the cap and not overflow on its way
// there.
TEST(RetrySchedule, EachWaitIsTwiceTheOneBeforeUpToTheLongest) {
    const RetrySchedule schedule;
    const std::pair<std::uint32_t, std::chrono::seconds> cases[] = {
        {0, std::chrono::seconds(20)},  {1, std::chrono::seconds(20)},
        {2, std::chrono::seconds(40)},  {3, std::chrono::seconds(80)},
        {4, std::chrono::seconds(160)}, {5, std::chrono::seconds(300)},
        {6, std::chrono::seconds(300)}, {4'000'000'000U, std::chrono::seconds(300)},
    };
    for (const auto& [retry, delay] : cases)
        EXPECT_EQ(schedule.delay(retry), delay) << retry;
    const RetrySchedule odd{std::chrono::milliseconds(300), std::chrono::milliseconds(1000)};
    // The waits would be 300, 600 and 1200 ms, and the third is cut to 1000 ms although that is no
    // doubling of the one before.
    EXPECT_EQ(odd.delay(3), std::chrono::milliseconds(1000)) << "the longest, not the next doubling";
}

// On the system's clock: a channel that keeps failing gets the job tried after 20, 40, 80, 160 and 300 s, each
// wait its own warn record; the sixth try gets through.
TEST_F(DocumentInput, TheWaitsBetweenTriesGrowOnTheSystemsClock) {
    // The five waits add up to 600 s, which takes about 300 of the loop's 1000 rounds at this
    // step. The step is also the tolerance allowed below.
    step_ = std::chrono::seconds(2);
    server_->fault = Server::Fault{Server::Step::Account, commons::Transient::Channel, 5};
    const InputDocumentMsg message = recorded(job(1), temp_);
    const auto id = record_of(message)->job_id;
    LogCapture log;
    process(message, 2);
    EXPECT_EQ(journal_->notified, (Notified{{Kind::ServerError, 501}, {Kind::PrintFinished, 501}}));
    const auto& times = journal_->account_lookups;
    // Five failed look-ups and the one that got through. An assertion, as the loop below reads
    // times[5].
    ASSERT_EQ(times.size(), 6U);
    const int delays[] = {20, 40, 80, 160, 300};
    const auto lines = job_records(log);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto waited = times[i + 1] - times[i];
        // A try may come up to one step late, because the clock jumps over the moment it was due,
        // but not early.
        EXPECT_TRUE(waited >= std::chrono::seconds(delays[i]) && waited <= std::chrono::seconds(delays[i]) + step_)
            << i << ": " << std::chrono::duration_cast<std::chrono::seconds>(waited).count() << " s";
        const auto record =
            fmt::format("warn|Job {} waits for the print server's channel, trying again in {} s", id, delays[i]);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), record), 1) << record;
    }
}

// The disk is full when the job stores it: it waits for the space a stored copy needs besides the floor, and is
// tried as soon as that is free, long before its timer; what it did before (its print) is not done again, and it
// is stored once.
TEST_F(DocumentInput, AJobWaitingForSpaceIsStoredOnceWhenSpaceIsFreed) {
    // An hour is more than run_until's clock can cover, so the second try can only come from the
    // freed space.
    settings_.retry.first = settings_.retry.longest = std::chrono::hours(1);
    settings_.data_location = temp_.path();
    settings_.min_free_space = 1024 * 1024;
    server_->chain_prints = true;
    server_->chain_stores = true;
    server_->disk_full = true;
    // Half of the 1 MiB floor, which gives the "(0.5 MiB free)" of the expected record.
    conditions_->free = 512 * 1024;
    const InputDocumentMsg message = recorded(job(1), temp_);
    const auto id = record_of(message)->job_id;
    LogCapture log;
    run_until(settings_, services_, message, [&] {
        // The condition also moves the scene on, one stage a round: first the space rises to the
        // floor, then in a later round to 64 MiB. disk_full doubles as the mark that the last
        // stage is still to come.
        if (journal_->notifications >= 1 && server_->disk_full) {
            // Told that it waits: the space comes back, a little at first.
            if (conditions_->free < std::uint64_t{1024 * 1024}) {
                conditions_->free = 1024 * 1024;  // the floor, but no room for the copy: it goes on waiting
                return false;
            }
            // Cleared before the space is raised. The other way round, the job could see the
            // space, try at once and meet a store that still fails.
            server_->disk_full = false;
            conditions_->free = 64 * 1024 * 1024;
        }
        return journal_->notifications >= 2 && !file_left();
    });
    // The second pass shows no look-ups and no print, as their answers were kept. The failed store
    // was not kept as an answer, so it is the one step done again.
    EXPECT_EQ(journal_->calls, (std::vector<std::string>{"account acme.example anonymous",
                                                         "user UserName(john) 5 provider 3 for john in acme.example",
                                                         "port 12 5 as John of 5", "chain 5 journaled", "print",
                                                         "store failed", "chain 5 journaled", "store"}));
    EXPECT_EQ(journal_->notified, (Notified{{Kind::InternalError, 501}, {Kind::PrintFinished, 501}}));
    const auto lines = job_records(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("warn|Job {} waits for 1.0 MiB free on {} (0.5 MiB free), trying again in 3600 s",
                                    id, temp_.path().string())),
              lines.end())
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("info|Job {}: print_document was done before, it is not done again", id)),
              lines.end());
}

// The channel goes down under a job: it waits, and is tried again as soon as the channel is up, long before its
// timer.
TEST_F(DocumentInput, AJobWaitingForTheChannelIsTakenUpOnceItIsOnline) {
    settings_.retry.first = settings_.retry.longest = std::chrono::hours(1);
    conditions_->up = false;
    server_->fault = Server::Fault{Server::Step::Account, commons::Transient::Channel};
    const InputDocumentMsg message = recorded(job(1), temp_);
    const auto id = record_of(message)->job_id;
    LogCapture log;
    int checks = 0;
    run_until(settings_, services_, message, [&] {
        // Leaves the channel down for about 20 s of the manual clock after the app was told, so
        // the job's checks, 2 s apart, see it down first. The retry is tied to the channel coming
        // back, not to its being up.
        if (journal_->notifications >= 1 && ++checks == 20) conditions_->up = true;
        return journal_->notifications >= 2 && !file_left();
    });
    // The failed look-up and the one after the channel returned. A third would mean the job was
    // tried while the channel was still down.
    EXPECT_EQ(journal_->account_lookups.size(), 2U);
    EXPECT_EQ(journal_->notified, (Notified{{Kind::ServerError, 501}, {Kind::PrintFinished, 501}}));
    const auto lines = job_records(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("warn|Job {} waits for the print server's channel, trying again in 3600 s", id)),
              lines.end());
}

// The three takes of a job are for crashes: a job that waited in the run is taken up at the next start as one
// that never did, its tries counted apart.
TEST_F(DocumentInput, TriesWithinARunUseUpNoneOfTheTakesOfAStart) {
    // More failures than the run can use up, so the job is still waiting when the system stops.
    server_->fault = Server::Fault{Server::Step::Account, commons::Transient::Channel, 100};
    const InputDocumentMsg message = recorded(job(1), temp_);
    run_until(settings_, services_, message, [&] {
        std::lock_guard lock(journal_->mutex);  // the look-ups are written on the service's threads
        // Four look-ups are the first try and three retries, due after 20, 60 and 140 s in all.
        return journal_->account_lookups.size() >= 4;
    });
    const auto kept = record_of(message);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->recoveries, 0U);
    EXPECT_TRUE(kept->answers.empty()) << "a failed look-up is not kept";
    // Taking the job up for a start is what counts: the record goes from 0 to 1 here, although the
    // job was tried again three times before.
    const auto recovered = ipcsupport::recover_jobs(temp_.path());
    ASSERT_EQ(recovered.size(), 1U);
    EXPECT_EQ(recovered[0].record.recoveries, 1U);
}

// While the service stops, a job may fail only because what it waits for has stopped: it is kept whole for the
// next start, and its app hears nothing yet.
TEST_F(DocumentInput, AJobThatFailsWhileTheServiceStopsIsKeptForTheNextStart) {
    // Reads the id from the record at each call, so it can be used only for jobs whose record
    // stays on disk, as a kept job's does.
    const auto kept_line = [](const LogCapture& log, const InputDocumentMsg& message) {
        const auto lines = log.lines_of(kLogTarget);
        const auto text =
            fmt::format("info|Job {} is kept for the next start: the service stops", record_of(message)->job_id);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    {
        settings_.stopping = std::make_shared<const std::atomic<bool>>(true);
        // Without the stop this error is final and would end the job with PrinterError. The flag
        // is already set when the job fails, so it is kept and the app is not told.
        server_->chain_error = TriggerError(TriggerError::Kind::PrintFailed);
        const InputDocumentMsg message = recorded(job(1), temp_);
        LogCapture log;
        run_until(settings_, services_, message, [&] { return kept_line(log, message); });
        EXPECT_TRUE(journal_->notified.empty());
        EXPECT_TRUE(record_of(message));
        EXPECT_TRUE(std::filesystem::exists(*message.file_path));
        std::filesystem::remove_all(temp_.path());
        std::filesystem::create_directory(temp_.path());
    }
    // A job that waits when the service begins to stop: it leaves at once, long before its timer.
    journal_->reset();
    settings_.stopping.reset();
    server_->chain_error.reset();
    settings_.retry.first = settings_.retry.longest = std::chrono::hours(1);
    server_->fault = Server::Fault{Server::Step::Account, commons::Transient::Channel};
    // The test keeps a writable pointer, while the settings hold a read-only one to the same flag.
    // The actor gets a copy of the settings, but the change below still reaches it through the
    // shared flag.
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    settings_.stopping = stopping;
    {
        const InputDocumentMsg message = recorded(job(1), temp_);
        LogCapture log;
        run_until(settings_, services_, message, [&] {
            // Set only once the app has heard that the job waits, so the stop meets the job in its
            // wait and not in its first try.
            if (journal_->notifications >= 1) stopping->store(true);
            return kept_line(log, message);
        });
        EXPECT_EQ(journal_->notified, (Notified{{Kind::ServerError, 501}})) << "told that it waits, no more";
        EXPECT_EQ(journal_->account_lookups.size(), 1U);
        EXPECT_TRUE(record_of(message));
        EXPECT_TRUE(std::filesystem::exists(*message.file_path));
        std::filesystem::remove_all(temp_.path());
        std::filesystem::create_directory(temp_.path());
    }
    // A retry that document input, stopped, does not take back.
    journal_->reset();
    settings_.stopping.reset();
    // Back to the normal schedule: the retry has to come due within the loop this time, and after
    // the hour set above it would not.
    settings_.retry = RetrySchedule{};
    server_->fault = Server::Fault{Server::Step::Account, commons::Transient::Channel};
    const InputDocumentMsg message = recorded(job(1), temp_);
    LogCapture log;
    run_until(
        settings_, services_, message, [&] { return kept_line(log, message); }, true);
    EXPECT_EQ(journal_->notified, (Notified{{Kind::ServerError, 501}}));
    EXPECT_EQ(journal_->account_lookups.size(), 1U);
    EXPECT_TRUE(record_of(message));
    EXPECT_TRUE(std::filesystem::exists(*message.file_path));
}

// The service's own writer files what the pipeline found in the registered offline cache, under the keys the
// offline answers look them up by, so that a job printed while the print server is away finds them.
TEST(DocumentInputServices, TheCacheWriterFilesAccountUserAndPortInTheOfflineCache) {
    namespace cache = actor::offlinecache;
    TempDir dir("documentinput-cache");
    domain::Account account;
    account.id = domain::AccountId(5);
    account.name = "Acme";
    domain::User user;
    user.user_name = "jdoe.print";
    user.account_id = account.id;
    domain::InputPort port;
    port.id = domain::InputPortId(12);
    port.port_name = "Reception";
    // This lambda captures by reference but is no coroutine itself. It calls the inner one, which
    // captures nothing and takes its arguments by value, so they live in the coroutine's frame
    // across its suspensions.
    const int code = runtime::testing::run_system([&](runtime::System& system) {
        auto registered = system.new_arbiter("offlinecache").start(cache::OfflineCache(dir.path(), true));
        // The writer is given no address, so the cache has to be registered before anything is
        // filed.
        EXPECT_TRUE(system.registry().set(registered));
        return [](runtime::Addr<cache::OfflineCache> address, domain::Account a, domain::User u,
                  domain::InputPort p) -> asio::awaitable<void> {
            auto writer = default_services()->cache;
            // Filing returns nothing to wait for. That the entry has arrived is seen only by
            // asking the cache itself, as the loop below does.
            writer->cache_object("acme.example", a);
            writer->cache_object("5/jdoe.print", u);
            writer->cache_object("12", p);
            const std::vector<std::pair<cache::CacheIndex, cache::CacheObject>> expected = {
                {cache::CacheIndex(cache::EntryType::Account, "acme.example"), cache::CacheObject(a)},
                {cache::CacheIndex(cache::EntryType::User, "5/jdoe.print"), cache::CacheObject(u)},
                {cache::CacheIndex(cache::EntryType::InputPort, "12"), cache::CacheObject(p)},
            };
            for (const auto& [index, object] : expected) {
                // Behind the filings in the cache's mailbox.
                auto finding = address.send(cache::FindCacheEntry{index});
                auto found = co_await std::move(finding);
                // Checks the three layers in turn: the message was answered, the look-up did not
                // fail, and an entry was found. gtest's own ASSERT macros use a plain return,
                // which a coroutine does not allow, hence the CO_ form.
                CO_ASSERT_TRUE(found && *found && **found);
                EXPECT_EQ(***found, object);
            }
        }(registered, account, user, port);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace morvik::actor::documentinput
