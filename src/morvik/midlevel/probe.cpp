// A program of the tests only: the service's remoting actor, remoting proxy and offline cache, as the service
// starts them, and the mid-level queries run one after the other from the command line, so that the system
// tests in tests/midlevel/ meet the real request path with the print-server double, online and offline.
//
//   midlevel_probe CONFIG [--online] QUERY...
//
// CONFIG is the service's TOML file (its data location holds the offline cache). With --online the probe
// connects first and waits until the hello is accepted; without it the service stays offline and the proxy
// answers from the offline cache. Each QUERY is one argument, the query's name and its arguments separated by
// ":" (find_document:UUID, retrieve_triggers:42:1, authenticate:42:acme.example:anna:pw ...). Prints one JSON
// line per query: {"ok": <what it returned>} or {"error": "<MidLevelError debug text>"}. Log records go to
// standard error as "level|target|message".
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "commons/log.h"
#include "morvik/actor/channel_uplink.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/documentutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/messageutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/user_documents.h"
#include "morvik/midlevel/portutil_by_id.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/midlevel/storageutil.h"
#include "morvik/midlevel/triggerutil.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace {
namespace asio = boost::asio;
namespace midlevel = morvik::midlevel;
using nlohmann::json;

class StderrBackend final : public commons::log::Backend {
public:
    // Accepts records of any level and target, so what a reader of standard error does not want
    // has to be filtered there.
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return true; }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        // The target and message are string views, which need not end in a null character, so
        // their lengths are passed to "%.*s". The level name is copied into a std::string to get a
        // terminated text; that temporary lives until the call to fprintf is over.
        std::fprintf(stderr, "%s|%.*s|%.*s\n", std::string(commons::log::level_name(level)).c_str(),
                     static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
                     message.data());
    }
};

// Cuts the text at each ":" and keeps empty parts: "a::b" gives "a", "" and "b", and an empty text
// gives one empty part. The result therefore has at least one element, which lets run_query read
// the name at index 0. There is no escape, so an argument cannot itself contain ":".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(':', start);
        // For the last part end is npos and the count is far too large, which substr cuts to what
        // is left. With "a:bc" the first round takes one character from 0, the second starts at 2
        // and takes "bc". After a trailing ":" start equals the text's size, which substr still
        // accepts and answers with an empty part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Turns a query's result into the JSON object that is printed. The function what sees the value on
// success only and picks the part worth showing; an error becomes its debug text. Queries that
// return no value use the overload below, which prints true.
template <class T, class F>
json outcome(const midlevel::MidLevelResult<T>& result, F what) {
    if (!result) return json{{"error", result.error().debug_text()}};
    return json{{"ok", what(*result)}};
}
json outcome(const midlevel::MidLevelResult<void>& result) {
    if (!result) return json{{"error", result.error().debug_text()}};
    return json{{"ok", true}};
}
// An empty optional becomes JSON null, so {"ok": null} means that the query worked and found
// nothing, which stays distinct from an {"error": ...} line.
template <class T, class F>
json optional_of(const std::optional<T>& value, F what) {
    return value ? json(what(*value)) : json();
}

// Text that does not parse as a UUID becomes the nil UUID, and the query is still carried out with
// it.
commons::Uuid uuid_of(const std::string& text) {
    return commons::Uuid::parse(text).value_or(commons::Uuid::nil());
}

// Finds the query by its name in a chain of comparisons, carries it out and returns its output
// line. The parts are taken by value because body starts this coroutine from a temporary and
// awaits it in a later statement; name, arg and num all refer to the copy held in the coroutine's
// frame.
asio::awaitable<json> run_query(std::vector<std::string> q) {
    namespace du = midlevel::documentutil;
    // One fresh context for each query line, handed to those queries that take one; the others are
    // called without it.
    auto context = midlevel::new_event_context();
    const auto& name = q.at(0);
    const auto arg = [&](std::size_t i) { return q.at(i); };
    // Numeric arguments have to be decimal integers that fit an int: std::stoi throws on anything
    // it cannot read, just as at() throws when the argument is not there.
    const auto num = [&](std::size_t i) { return std::stoi(q.at(i)); };
    if (name == "find_document") {
        // The last argument limits the search to active documents.
        auto r = co_await du::find_document_by_uuid(context, uuid_of(arg(1)), true);
        co_return outcome(r, [](const auto& d) { return optional_of(d, [](const auto& x) { return x.document_name; }); });
    }
    if (name == "save_document") {
        // Only the UUID and the name come from the command line; the other fields keep the
        // defaults of domain::Document.
        domain::Document document;
        document.uuid = uuid_of(arg(1));
        document.document_name = arg(2);
        co_return outcome(co_await du::save_document(context, std::move(document)));
    }
    if (name == "set_document_status") {
        // The status is given as the number behind the enumerator and is cast without a range
        // check; the trigger type of retrieve_triggers is handled the same way.
        const auto status = static_cast<domain::DocumentStatus>(num(2));
        co_return outcome(co_await du::set_document_status(context, uuid_of(arg(1)), status));
    }
    if (name == "create_tag_group") {
        // The group is asked for with a single Department tag named by the argument, and the name
        // of the group that comes back is printed.
        std::vector<domain::Tag> tags{domain::Tag{arg(1), domain::TagType::Department, 0, 0}};
        auto r = co_await du::create_tag_group(context, std::move(tags));
        co_return outcome(r, [](const auto& g) { return optional_of(g, [](const auto& x) { return x.name; }); });
    }
    // The arguments are account, document and service, in that order: get_document_uri:5:UUID:12
    // asks service 12 about a document of account 5.
    if (name == "get_document_uri") {
        auto r = co_await du::get_document_uri(context, domain::AccountId(num(1)), uuid_of(arg(2)),
                                               domain::ServiceId(num(3)));
        co_return outcome(r, [](const std::string& uri) { return uri; });
    }
    if (name == "find_storage_for_service") {
        auto r = co_await midlevel::storageutil::find_storage_for_service(domain::ServiceId(num(1)));
        co_return outcome(r, [](const auto& s) {
            return optional_of(s, [](const auto& x) { return json{{"name", x.name}, {"uuid", x.uuid.to_string()}}; });
        });
    }
    if (name == "find_storage_service_for_document") {
        auto r = co_await midlevel::storageutil::find_storage_service_for_document(uuid_of(arg(1)));
        co_return outcome(r, [](const auto& s) { return optional_of(s, [](const auto& x) { return x.value; }); });
    }
    if (name == "find_server_uuid_for_service") {
        auto r = co_await midlevel::serverutil::find_server_uuid_for_service(domain::ServiceId(num(1)));
        co_return outcome(r, [](const auto& s) { return optional_of(s, [](const auto& x) { return x.to_string(); }); });
    }
    if (name == "get_services") {
        auto r = co_await midlevel::serverutil::get_services(uuid_of(arg(1)));
        co_return outcome(r, [](const auto& list) {
            json names = json::array();
            for (const auto& s : list) names.push_back(s.name);
            return names;
        });
    }
    if (name == "find_output_port_by_id") {
        auto r = co_await midlevel::portutil::find_output_port_by_id(context, domain::OutputPortId(num(1)));
        co_return outcome(r, [](const auto& p) { return optional_of(p, [](const auto& x) { return x.port_name; }); });
    }
    if (name == "retrieve_triggers") {
        auto r = co_await midlevel::triggerutil::retrieve_triggers(context, domain::AccountId(num(1)),
                                                                   static_cast<domain::TriggerType>(num(2)));
        co_return outcome(r, [](const auto& list) {
            json names = json::array();
            for (const auto& t : list) names.push_back(t.name);
            return names;
        });
    }
    if (name == "disable_trigger") {
        co_return outcome(co_await midlevel::triggerutil::disable_trigger(context, domain::TriggerId(num(1))));
    }
    if (name == "register_services") {
        std::vector<domain::ServiceId> ids;
        // Index 0 holds the query's name and index 1 the server's UUID, so the service ids start
        // at 2: register_services:UUID:3:4 passes 3 and 4. Without ids the list is empty and the
        // call is still made.
        for (std::size_t i = 2; i < q.size(); ++i) ids.emplace_back(std::stoi(q[i]));
        co_return outcome(co_await midlevel::serverutil::register_services(uuid_of(arg(1)), std::move(ids)));
    }
    // The account, sign-in, port, location, user-document and message queries. Arguments are named locals:
    // GCC 12 destroys temporaries inside co_await expressions twice.
    const auto ids_of = [](const auto& list) {
        // Stays an array when the list is empty, so "nothing found" prints as [] for lists and as
        // null for optionals.
        json ids = json::array();
        for (const auto& x : list) ids.push_back(x.id.value);
        return ids;
    };
    const auto id_or_null = [](const auto& found) { return optional_of(found, [](const auto& x) { return x.id.value; }); };
    // Reads all parts from the given index to the end as location ids; when there are none, the
    // list is empty.
    const auto location_ids = [&](std::size_t from) {
        std::vector<domain::LocationId> ids;
        for (std::size_t i = from; i < q.size(); ++i) ids.emplace_back(std::stoi(q[i]));
        return ids;
    };
    if (name == "find_account_by_domain") {
        std::string domain = arg(1);
        auto r = co_await midlevel::accountutil::find_account_by_domain(std::move(domain));
        co_return outcome(r, id_or_null);
    }
    if (name == "find_account") {
        auto r = co_await midlevel::accountutil::find_account(domain::AccountId(num(1)));
        co_return outcome(r, [](midlevel::accountutil::StorageEncryption e) {
            using E = midlevel::accountutil::StorageEncryption;
            // The three branches give plain text for the JSON line; a value that is neither
            // Encrypted nor Plain prints as "Unknown".
            return e == E::Encrypted ? "Encrypted" : e == E::Plain ? "Plain" : "Unknown";
        });
    }
    if (name == "get_auth_providers") {
        auto r = co_await midlevel::authutil::get_auth_providers(context, domain::AccountId(num(1)));
        co_return outcome(r, ids_of);
    }
    if (name == "authenticate") {  // authenticate:ACCOUNT:DOMAIN:USER:PASSWORD
        // The account is not looked up first: it is put together here from the id and one domain
        // name, with its other fields at their defaults. Since split cuts at each ":", neither the
        // user name nor the password can contain one.
        domain::Account account;
        account.id = domain::AccountId(num(1));
        account.domain_names = {arg(2)};
        domain::LoginCredentials credentials = domain::LoginCredentials::Password{arg(3), arg(4)};
        auto r = co_await midlevel::authutil::authenticate(context, std::move(account), std::move(credentials),
                                                           std::nullopt);
        co_return outcome(r, [](const auto& u) { return optional_of(u, [](const auto& x) { return x.user_name; }); });
    }
    if (name == "find_input_port") {
        // The port queries need a user; the probe sends one with the fixed name "probe" and
        // nothing else filled in.
        domain::User user;
        user.user_name = "probe";
        auto r = co_await midlevel::portutil::find_input_port(domain::AccountId(num(1)), domain::InputPortId(num(2)),
                                                              std::move(user));
        co_return outcome(r, id_or_null);
    }
    // Both queries take the account and then any number of locations, so find_output_ports:42:1:2
    // asks for account 42 at locations 1 and 2. They part below because one returns output ports
    // and the other input ports, which are different result types.
    if (name == "find_user_selected_input_ports" || name == "find_output_ports") {
        domain::User user;
        user.user_name = "probe";
        auto locations = location_ids(2);
        if (name == "find_output_ports") {
            auto r = co_await midlevel::portutil::find_output_ports(domain::AccountId(num(1)), std::move(user),
                                                                    std::move(locations));
            co_return outcome(r, ids_of);
        }
        auto r = co_await midlevel::portutil::find_user_selected_input_ports(domain::AccountId(num(1)), std::move(user),
                                                                             std::move(locations));
        co_return outcome(r, ids_of);
    }
    if (name == "find_locations") {  // find_locations:ACCOUNT:SSID
        // The network is described by one identifier, the SSID, although the query accepts a list
        // of them.
        std::vector<midlevel::locationutil::NetworkIdentifier> network{midlevel::locationutil::network::Ssid{arg(2)}};
        auto r = co_await midlevel::locationutil::find_locations(domain::AccountId(num(1)), std::move(network));
        co_return outcome(r, ids_of);
    }
    if (name == "find_user_documents") {
        // The second argument is the user's name, copied into a local of its own before it is
        // moved into the call; the names of the documents found are printed.
        std::string user = arg(2);
        auto r = co_await du::find_user_documents(context, domain::AccountId(num(1)), std::nullopt, std::move(user));
        co_return outcome(r, [](const auto& list) {
            json names = json::array();
            for (const auto& d : list) names.push_back(d.document_name);
            return names;
        });
    }
    if (name == "find_messaging_config") {
        auto r = co_await midlevel::messageutil::find_messaging_config(context, domain::MessagingConfigId(num(1)));
        co_return outcome(r, id_or_null);
    }
    if (name == "send_message") {  // send_message:ACCOUNT[:SERVICE]
        std::optional<domain::ServiceId> service;
        // The service is optional: send_message:42 leaves it empty, while send_message:42:3 names
        // service 3. The intent below carries the same account id as the call itself.
        if (q.size() > 2) service = domain::ServiceId(num(2));
        domain::EmailMessageSendIntent intent;
        intent.account_id = domain::AccountId(num(1));
        co_return outcome(co_await midlevel::messageutil::send_message(context, domain::AccountId(num(1)), service,
                                                                       std::move(intent)));
    }
    // An unknown name still gives an output line, so the lines keep matching the queries by
    // position.
    co_return json{{"error", "unknown query " + name}};
}

// Starts the cache, connects if asked to, runs the queries in order and then stops the system. It
// runs on the system's own executor and takes its parameters by value, since main hands them over
// before the event loop starts.
asio::awaitable<void> body(std::shared_ptr<const zepmorvik::config::CoreConfiguration> config, bool online,
                           std::vector<std::string> queries) {
    auto& system = runtime::System::current();
    namespace cache = morvik::actor::offlinecache;
    // The cache gets an arbiter of its own and is put into the registry before the connection and
    // the first query, so that both find it there.
    auto offline_cache = system.new_arbiter("offlinecache")
                             .start(cache::OfflineCache(config->data_location, true, cache::channel_uplink()));
    (void)system.registry().set(offline_cache);
    if (online) {
        // Without a remoting actor in the registry the connecting is skipped and the queries run
        // all the same.
        auto remoting = runtime::from_registry<morvik::actor::remoting::RemotingActor>();
        if (remoting) {
            remoting->do_send(morvik::actor::remoting::Connect{});
            // Connect is only sent, so its success has to be polled: up to 3000 rounds with a
            // pause of 10 ms, about 30 seconds. When the time is up the loop ends without a
            // message and the queries run in whatever state the connection has.
            for (int i = 0; i < 3000; ++i) {
                auto asked = remoting->send(morvik::actor::remoting::IsOnline{});
                auto up = co_await std::move(asked);
                // The outer check covers a question that got no reply, which counts as not online
                // yet; the inner one is the actor's answer.
                if (up && *up) break;
                auto nap = runtime::sleep_for(std::chrono::milliseconds(10), runtime::steady_clock());
                co_await std::move(nap);
            }
        }
    }
    // Each query is awaited before the next begins, so a later one can build on what an earlier
    // one left in the cache, and the output keeps the order of the command line.
    for (const auto& query : queries) {
        auto answer = run_query(split(query));
        const json line = co_await std::move(answer);
        // dump() without an indent adds no line breaks and escapes those inside strings, which
        // keeps each answer on one line.
        std::printf("%s\n", line.dump().c_str());
        // Standard output is usually block-buffered when it goes to a pipe; the flush lets the
        // reading test see each answer as soon as it is there.
        std::fflush(stdout);
    }
    // What the queries filed in the cache is written before the probe ends: the cache takes messages in order.
    auto settled = offline_cache.send(cache::FindCacheEntry{cache::CacheIndex(cache::EntryType::Account, "0")});
    (void)co_await std::move(settled);
    // Has to come after the wait above. The code is 0 whatever the queries answered: a failed
    // query shows in its JSON line, not in the exit status.
    system.stop(0);
}

}  // namespace

// Returns 2 for a missing CONFIG argument or a configuration that does not load, otherwise what
// the system's run returns. The log backend is set first, so that records from loading and
// initialisation reach standard error too.
int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<StderrBackend>());
    if (argc < 2) {
        std::fputs("usage: midlevel_probe CONFIG [--online] QUERY...\n", stderr);
        return 2;
    }
    auto loaded = zepmorvik::config::ZepConfig::load(argv[1]);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
        return 2;
    }
    auto config = std::make_shared<const zepmorvik::config::CoreConfiguration>(loaded->core);
    zepmorvik::init::initialize_core(config);
    bool online = false;
    std::vector<std::string> queries;
    // "--online" may stand anywhere after CONFIG and is not counted as a query; all other
    // arguments are kept in their order.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--online") online = true;
        else queries.push_back(a);
    }
    runtime::System system;
    // The system must exist by now, because its arbiter supplies the executor. Nobody waits for
    // the detached coroutine; it ends the run itself by stopping the system.
    asio::co_spawn(system.arbiter().executor(), body(config, online, std::move(queries)), asio::detached);
    return system.run();
}
