// What the trigger chain and its actions ask of the print server, behind one interface: the service's
// queries over the channel (channel.h), or a test's own.
//
//     auto triggers = co_await server.retrieve_triggers(account);     // Result<vector<Trigger>, ErrorText>
//
// Every answer is the requested record, none where a look-up can miss, or the request's error as its display
// text with why it may pass (commons::ErrorText). Each call takes the event context of the action's request
// (the job's user in its account).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/transient.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/ports.h"
#include "domain/model/triggers.h"

namespace morvik::triggers {

template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, commons::ErrorText>>;
using EventContextPtr = std::shared_ptr<const domain::EventContext>;

// What the server generates a user detail from (a one-time password, a short id); it stores the value.
struct GeneratedDetail {
    domain::UserDetailType detail_type = domain::UserDetailType::Otp;
    bool unique = false;
    std::int32_t max_length = 0;
    char32_t from_char = U'0';
    char32_t to_char = U'9';

    friend bool operator==(const GeneratedDetail&, const GeneratedDetail&) = default;
};

class TriggerServer {
public:
    virtual ~TriggerServer() = default;

    // The event context of an action's requests: this client's, for what the caller knows of the requester.
    virtual EventContextPtr request_context(domain::RequestContext request) const = 0;

    // The account's triggers of the type Trigger, in the server's order.
    virtual Answer<std::vector<domain::Trigger>> retrieve_triggers(domain::AccountId account) = 0;

    virtual Answer<std::optional<domain::OutputPort>> find_output_port_by_id(EventContextPtr context,
                                                                            domain::OutputPortId port) = 0;
    // The document printed on the port, waiting for the print's result code (0 printed).
    virtual Answer<std::int32_t> print_document(EventContextPtr context, domain::AccountId account, domain::User user,
                                                domain::Document document, domain::OutputPort port) = 0;
    // A record of the printed copy (a new uuid, status Printed, the pages that were printed).
    virtual Answer<void> record_printed_document(EventContextPtr context, domain::Document document,
                                                 domain::OutputPort port) = 0;
    virtual Answer<void> delete_document(EventContextPtr context, domain::AccountId account, domain::User user,
                                         domain::Document document) = 0;
    virtual Answer<void> set_document_status(EventContextPtr context, commons::Uuid document,
                                             domain::DocumentStatus status) = 0;
    virtual Answer<void> save_document(EventContextPtr context, domain::Document document) = 0;
    // None when the server created none, as an offline service answers.
    virtual Answer<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr context,
                                                                     std::vector<domain::Tag> tags) = 0;
    // The document stored with its data file; the storage it went to.
    virtual Answer<domain::StorageDetails> store_document(EventContextPtr context,
                                                          std::optional<std::filesystem::path> data_file,
                                                          domain::Document document, domain::User user,
                                                          domain::AccountId account) = 0;

    // The identity provider the account registered for the domain name.
    virtual Answer<std::optional<domain::ProviderId>> find_provider_for_domain(EventContextPtr context,
                                                                             domain::AccountId account,
                                                                             std::string domain_name) = 0;
    virtual Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr context,
                                                                     domain::AccountId account) = 0;
    // The user of that name in the provider, signed in by name alone.
    virtual Answer<std::optional<domain::User>> find_user(EventContextPtr context, domain::Account account,
                                                          std::string user_name, domain::ProviderId provider) = 0;
    // The user as the server returns it with the generated detail saved.
    virtual Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr context, domain::User user,
                                                                     GeneratedDetail detail) = 0;

    virtual Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr context,
                                                                             domain::TemplateConfigId id) = 0;
    virtual Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr context,
                                                                               domain::MessagingConfigId id) = 0;
    // The e-mail handed to the message service (found by the server's list when none is named).
    virtual Answer<void> send_email(EventContextPtr context, std::optional<domain::ServiceId> service,
                                    domain::EmailMessageSendIntent intent) = 0;
};

}  // namespace morvik::triggers
