// The account look-up with the real offline cache (what it answers and what it files where) and the
// message sending through the service look-up, against the stand-in proxy.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/object_tree.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/messageutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/test_support.h"
#include "morvik/midlevel/user_documents.h"

namespace morvik::midlevel {
namespace {

namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace ft = domain::finder_response;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;

// The name follows from the id, so accounts with different ids can be told apart in the log.
domain::Account account(std::int32_t id) {
    domain::Account a;
    a.id = domain::AccountId(id);
    a.name = "account " + std::to_string(id);
    return a;
}

// A complete settings text in which only the storage encryption varies. The other fields are there
// so that the text reads without error; settings that cannot be read would give "Unknown" whatever
// the switch says.
std::string account_config(bool storage_encryption) {
    return std::string(R"({"applicationName":"Vizid","locale":"de-DE","defaultPaperSize":"A4","strictDomain":true,)") +
           R"("pkixConfig":{"certificatePolicy":2,"trustAllClients":false,"enableOcsp":false,"ocspUrl":""},)" +
           R"("encryptionConfig":{"storageEncryption":)" + (storage_encryption ? "true" : "false") +
           R"(,"keyRetentionPeriod":30,"keyRotationPeriod":7}})";
}

// The node matters for containers only, since find_account asks for the account of a node in no
// other case; the other accounts leave it at 0.
domain::Account configured(std::int32_t id, domain::AccountType type, std::string configuration,
                           std::int64_t node = 0) {
    auto a = account(id);
    a.account_type = type;
    a.configuration = std::move(configuration);
    a.node_id = domain::NodeId(node);
    return a;
}

// The storage-encryption question with the real offline cache: what it answers and what it files where.
TEST(FindAccount, ResolvesContainersAndFilesTheAccountsItSees) {
    using Type = domain::AccountType;
    using Enc = accountutil::StorageEncryption;
    // The container says plain and the real account says encrypted, so the answer shows which of
    // the two decided.
    const auto container_plain = configured(5, Type::Container, account_config(false), 77);
    const auto real_encrypted = configured(9, Type::Customer, account_config(true));
    // One row scripts up to two replies, to the query by id and to the query by node, and names
    // the outcome: the answer's name or "error: " with the error's text.
    struct Case {
        const char* what;
        std::optional<domain::MidLevelResponse> by_id;          // none: no answer (offline)
        std::optional<domain::ObjectTreeFinderResponse> by_node;  // none: no answer
        std::string expected;
        std::map<std::string, std::int32_t> filed;  // lookup id -> account id
    };
    // In the container row, account 5 is filed as "5", its node 77 leads to account 9, which is
    // filed as "node-77" and as "9", and 9's settings give "Encrypted". Where the node query
    // fails, "5" is still expected, because the container is filed before that query goes out. The
    // rows without an account or with a wrong answer expect nothing to be filed.
    const Case cases[] = {
        {"encrypted", domain::MidLevelResponse(rs::Accounts{{configured(5, Type::Customer, account_config(true))}}),
         std::nullopt, "Encrypted", {{"5", 5}}},
        {"plain", domain::MidLevelResponse(rs::Accounts{{configured(5, Type::Customer, account_config(false))}}),
         std::nullopt, "Plain", {{"5", 5}}},
        {"unreadable settings are not plain",
         domain::MidLevelResponse(rs::Accounts{{configured(5, Type::Customer, R"({"encryptionConfig":{}})")}}),
         std::nullopt, "Unknown", {{"5", 5}}},
        {"no account is not plain", domain::MidLevelResponse(rs::Accounts{}), std::nullopt, "Unknown", {}},
        {"a container's real account decides and is filed twice",
         domain::MidLevelResponse(rs::Accounts{{container_plain}}),
         domain::ObjectTreeFinderResponse(ft::Accounts{{real_encrypted}}), "Encrypted",
         {{"5", 5}, {"node-77", 9}, {"9", 9}}},
        {"a container without a real account decides itself",
         domain::MidLevelResponse(rs::Accounts{{container_plain}}), domain::ObjectTreeFinderResponse(ft::Accounts{}),
         "Plain", {{"5", 5}}},
        {"the node query failing fails the question", domain::MidLevelResponse(rs::Accounts{{container_plain}}),
         std::nullopt, "error: Channel is offline", {{"5", 5}}},
        {"the account query failing fails the question", std::nullopt, std::nullopt, "error: Channel is offline", {}},
        {"a wrong answer fails the question", domain::MidLevelResponse(rs::Users{}), std::nullopt,
         "error: Invalid response", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so that entries filed by one row cannot turn up in the
        // next.
        commons::testing::TempDir data("midlevel-cache");
        auto script = std::make_shared<ProxyScript>();
        // A reply is scripted only where the row has one; an unscripted query ends in "Channel is
        // offline".
        if (c.by_id) script->answer_midlevel<mr::FindAccountById>(*c.by_id);
        if (c.by_node) {
            // Copied so that the handler owns its answer and does not refer to the row.
            const auto node_answer = *c.by_node;
            script->answer_message<domain::ObjectTreeFinderRequest>(
                [node_answer](const domain::RemoteDelivery& asked) -> Answer {
                    return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(node_answer)));
                });
        }
        // Filled by the coroutine through reference captures and read after run_with_proxy has
        // returned.
        std::string got;
        std::map<std::string, std::int32_t> filed;
        const int code = testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> {
            auto& system = runtime::System::current();
            auto cache = system.new_arbiter("offlinecache").start(actor::offlinecache::OfflineCache(data.path(), true));
            // file_object is given no address of a cache, so this one has to be registered before
            // find_account runs; otherwise the filings would not reach it.
            EXPECT_TRUE(system.registry().set(cache));
            auto wanted = co_await accountutil::find_account(domain::AccountId(5));
            // Turns the outcome into the text form of the rows, so that errors and answers are
            // compared in the same way.
            if (!wanted) got = "error: " + wanted.error().text();
            else got = *wanted == Enc::Encrypted ? "Encrypted" : *wanted == Enc::Plain ? "Plain" : "Unknown";
            // The filings went ahead of this look-up in the cache's mailbox.
            for (const char* id : {"5", "9", "node-77"}) {
                // These three ids are all that the rows can file under: the container's, the real
                // account's and the node's.
                actor::offlinecache::FindCacheEntry find{
                    actor::offlinecache::CacheIndex(actor::offlinecache::EntryType::Account, id)};
                auto reply = cache.send(std::move(find));
                auto entry = co_await std::move(reply);
                // Three layers are unwrapped here: the reply arrived, the search itself succeeded,
                // and only then whether there is an entry. The first two must hold; a missing
                // entry is a normal outcome.
                CO_ASSERT_TRUE(entry && *entry);
                // A miss leaves the id out of the map, so the comparison below also catches an
                // account filed where none is expected.
                if (**entry) filed[id] = std::get<domain::Account>(***entry).id.value;
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(filed, c.filed);
        // A node query, where one was sent, must carry the container's node id 77 as a Long. In
        // the offline row that stops at the account query the loop finds no such request and
        // checks nothing.
        if (c.by_node || c.expected == "error: Channel is offline") {
            for (const auto& ask : script->asked) {
                if (const auto* finder = std::get_if<domain::ObjectTreeFinderRequest>(&ask.delivery.message)) {
                    EXPECT_EQ(finder->arguments, (std::vector<domain::FinderArgument>{domain::finder_argument::Long{77}}));
                }
            }
        }
    }
}

// Handing an e-mail to a message service: the look-up when none is named, and what the done item says.
TEST(SendMessage, LooksTheServiceUpAndCountsOnlyAnAcceptedMessageAsSent) {
    // Builds a look-up reply with the services in the given order. The order matters, because the
    // last one is expected to be used.
    auto services = [](std::vector<std::int32_t> ids) {
        std::vector<domain::Service> list;
        for (auto id : ids) {
            domain::Service s;
            s.id = domain::ServiceId(id);
            list.push_back(s);
        }
        return domain::ObjectTreeFinderResponse(ft::Services{std::move(list)});
    };
    // Wraps a result as a done item of the message kind, the only kind that send_message accepts
    // as an answer to its submission.
    auto message_done = [](domain::DoneResult result) {
        return domain::WorkerDoneWork{domain::DoneItem::message(std::move(result)), {}};
    };
    // The text of a failed status is expected to come back as the error's text.
    const domain::WorkItemStatus failed{domain::WorkItemStatusCode::StatusError, std::string("SMTP refused")};
    // Each row names a service or leaves it to the look-up, scripts the replies and states the
    // outcome together with the service that must have received the work item.
    struct Case {
        const char* what;
        std::optional<std::int32_t> named;
        std::optional<domain::ObjectTreeFinderResponse> lookup;  // none: no answer
        std::optional<domain::WorkerDoneWork> done;               // none: no answer
        std::string expected;
        std::optional<std::int32_t> submitted_to;
    };
    // With services 40 and 41 found, the work item goes to 41. An empty submitted_to means that
    // nothing may be sent, as when the look-up finds no service or fails. In the last row 31 is
    // still expected although no reply comes, since the submission did go out.
    const Case cases[] = {
        {"a named service is used as it is", 31, std::nullopt, message_done(domain::WorkItemStatus{}), "sent", 31},
        {"the last service found", std::nullopt, services({40, 41}), message_done(domain::WorkItemStatus{}), "sent", 41},
        {"none found", std::nullopt, services({}), std::nullopt, "error: Message service not found", std::nullopt},
        {"a wrong look-up answer", std::nullopt, domain::ObjectTreeFinderResponse(ft::Accounts{}), std::nullopt,
         "error: Invalid response", std::nullopt},
        {"the look-up unanswered", std::nullopt, std::nullopt, std::nullopt, "error: Channel is offline", std::nullopt},
        {"a failed status is a failure", 31, std::nullopt, message_done(failed), "error: SMTP refused", 31},
        {"a failed status without text", 31, std::nullopt,
         message_done(domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, std::nullopt}),
         "error: Service work failed", 31},
        {"an intent result is taken as accepted", 31, std::nullopt,
         message_done(domain::IntentResult(domain::DeleteTemporaryDocumentIntentResult{true})), "sent", 31},
        {"a done item of another kind says nothing", 31, std::nullopt,
         domain::WorkerDoneWork{domain::DoneItem::storage(domain::WorkItemStatus{}), {}}, "error: Invalid response", 31},
        {"an empty done item says nothing", 31, std::nullopt, domain::WorkerDoneWork{}, "error: Invalid response", 31},
        {"the submission unanswered", 31, std::nullopt, std::nullopt, "error: Channel is offline", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<ProxyScript>();
        if (c.lookup) {
            const auto lookup = *c.lookup;
            script->answer_message<domain::ObjectTreeFinderRequest>([lookup](const domain::RemoteDelivery& asked) -> Answer {
                return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(lookup)));
            });
        }
        if (c.done) {
            const auto done = *c.done;
            script->answer_message<domain::WorkItemToService>([done](const domain::RemoteDelivery& asked) -> Answer {
                return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(done)));
            });
        }
        // A capture for each row, so that the look-up record of an earlier row does not count for
        // this one.
        commons::testing::LogCapture log;
        std::string got;
        const int code = testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> {
            std::optional<domain::ServiceId> named;
            if (c.named) named = domain::ServiceId(*c.named);
            domain::EmailMessageSendIntent intent;
            // Account 3 and configuration 4 differ on purpose for the checks below: the look-up
            // must carry the 3 and the work item the 4, so a mix-up of the two shows.
            intent.account_id = domain::AccountId(3);
            intent.message_config_id = domain::MessagingConfigId(4);
            auto context = new_event_context();
            auto sent =
                co_await messageutil::send_message(std::move(context), domain::AccountId(3), named, std::move(intent));
            got = sent ? "sent" : "error: " + sent.error().text();
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        std::optional<std::int32_t> submitted_to;
        bool looked_up = false;
        // The script records what was asked whether or not it had a reply, so the unanswered rows
        // can be checked here too.
        for (const auto& ask : script->asked) {
            // The e-mail must arrive as a message work item with its intent intact; the
            // configuration id stands for the intent's content.
            if (const auto* work = std::get_if<domain::WorkItemToService>(&ask.delivery.message)) {
                submitted_to = work->service_id.value;
                EXPECT_EQ(work->work_item.kind(), domain::WorkItem::Kind::Message);
                const auto& intent = std::get<domain::EmailMessageSendIntent>(*work->work_item.intent());
                EXPECT_EQ(intent.message_config_id.value, 4);
            }
            // The look-up is made for the account alone, without user or permissions. The type of
            // the argument counts as well as its value: here an Int, while the node query of the
            // other test carries a Long.
            if (const auto* finder = std::get_if<domain::ObjectTreeFinderRequest>(&ask.delivery.message)) {
                looked_up = true;
                EXPECT_EQ(finder->method, "findServicesOfType");
                EXPECT_EQ(finder->account_id.value, 3);
                EXPECT_FALSE(finder->user);
                EXPECT_TRUE(finder->permissions.empty());
                EXPECT_EQ(finder->arguments, (std::vector<domain::FinderArgument>{domain::finder_argument::Int{8}}));
            }
        }
        // Compares two optionals, so a work item sent after a failed look-up fails the row just as
        // a missing one does.
        EXPECT_EQ(submitted_to, c.submitted_to);
        // A named service must skip the look-up, and without a name there must be one, even if it
        // stays unanswered.
        EXPECT_EQ(looked_up, !c.named);
        const auto lines = log.lines_of(messageutil::kLogTarget);
        // The debug record has to go with the look-up: present when no service was named, absent
        // otherwise.
        const bool logged_lookup =
            std::find(lines.begin(), lines.end(), "debug|Looking up for message service...") != lines.end();
        EXPECT_EQ(logged_lookup, !c.named);
    }
}

}  // namespace
}  // namespace morvik::midlevel
