// What document input needs of the rest of the service, each behind a small interface: the print server's
// account, user, port and trigger services, the offline cache, the account's trigger chain, the upload to the
// gateway, and what a job that waits watches (the channel, the disk). The service wires default_services();
// tests give their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/transient.h"
#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/ipcsupport/notify.h"
#include "morvik/triggers/context.h"
#include "morvik/triggers/journal.h"
#include "zepapi/connector.h"

namespace morvik::actor::documentinput {

// A query's answer, or why it could not be had (the channel's or the server's failure, as a display text, with
// why a later try may get it when it may).
template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, commons::ErrorText>>;
using EventContextPtr = std::shared_ptr<const domain::EventContext>;

// The print server's services over the channel (through the remoting proxy).
class ServerQueries {
public:
    virtual ~ServerQueries() = default;
    // The account of an account domain; none when the server knows none.
    virtual Answer<std::optional<domain::Account>> find_account(EventContextPtr context, std::string domain) = 0;
    // The user the credentials name in the account, as the provider knows them; none when there is none.
    virtual Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                            std::optional<domain::ProviderId> provider,
                                                            domain::LoginCredentials credentials) = 0;
    // The account's input port of that id; none when it has none.
    virtual Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr context,
                                                                     domain::AccountId account,
                                                                     domain::InputPortId port) = 0;
    // Marks the trigger inactive on the server.
    virtual Answer<void> disable_trigger(EventContextPtr context, domain::TriggerId trigger) = 0;
};

using CachedObject = std::variant<domain::Account, domain::User, domain::InputPort>;

// The offline cache's store of one object under a key; fire and forget, failures are not reported.
class OfflineCacheWriter {
public:
    virtual ~OfflineCacheWriter() = default;
    virtual void cache_object(std::string key, CachedObject object) = 0;
};

// The account's trigger chain, from the document's first context to its last; its requests kept in and
// answered from the job's journal when there is one (morvik/triggers/journal.h).
class TriggerChain {
public:
    virtual ~TriggerChain() = default;
    virtual boost::asio::awaitable<commons::Result<triggers::TriggerContext, triggers::TriggerError>> run(
        domain::AccountId account, triggers::TriggerContext context,
        std::shared_ptr<triggers::RequestJournal> journal) = 0;
};

// The upload of a job file to the gateway over REST; the server's document record as its debug text. A failure
// says why it may pass (the gateway unreachable, a 5xx); one that does not is the gateway's refusal.
class GatewayUpload {
public:
    virtual ~GatewayUpload() = default;
    virtual Answer<std::string> upload(zepapi::Connector connector, std::string user_name, std::string port_name,
                                       std::filesystem::path file, std::string title,
                                       std::optional<std::int32_t> provider_id) = 0;
};

// What a job that waits looks at to learn that its reason has gone.
class Conditions {
public:
    virtual ~Conditions() = default;
    // Whether the print server's channel is up.
    virtual boost::asio::awaitable<bool> online() = 0;
    // The bytes an unprivileged writer may still use on the disk that holds `path`; none when it cannot be
    // told. Blocking: called on the blocking pool.
    virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& path) = 0;
};

struct Services {
    std::shared_ptr<ServerQueries> queries;
    std::shared_ptr<OfflineCacheWriter> cache;
    std::shared_ptr<TriggerChain> chain;
    std::shared_ptr<GatewayUpload> gateway;
    std::shared_ptr<const ipcsupport::Notifier> notifier;
    std::shared_ptr<Conditions> conditions;
};

// The service's services: the upload through the gateway's REST API (zepapi::upload_document), the
// notifications to the apps' sockets, the print server's queries over the remoting proxy (morvik/midlevel),
// the service's trigger chain (triggers::run_trigger_chain), the offline cache, where each object found is
// filed (offlinecache::file_object), and the conditions of a waiting job: the remoting actor's IsOnline and
// commons::available_space.
std::shared_ptr<const Services> default_services();

}  // namespace morvik::actor::documentinput
