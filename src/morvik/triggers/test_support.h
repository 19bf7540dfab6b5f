// Helpers of the trigger tests: a print server that answers from the test's table and records what it was
// asked, and the records of one received job. Included by tests alone; the server's coroutines and the task
// runner are compiled once, in test_support.cpp.
//
//     auto server = std::make_shared<testing::FakeServer>();
//     server->print_code = 5;                                  // the output's print is refused
//     auto next = testing::run(execute(action, job_context(), server));
//     server->calls                                            // {"find_output_port_by_id", "print_document"}
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvik/triggers/action.h"
#include "morvik/triggers/context.h"
#include "morvik/triggers/server.h"

namespace morvik::triggers::testing {

// Runs the task on an io_context of its own until nothing is left to run there; its result, or what it threw.
ChainResult run(boost::asio::awaitable<ChainResult> task);

// An answer of the table: the record, or the request's error text.
template <class T>
using Row = commons::Result<T, commons::ErrorText>;

class FakeServer final : public TriggerServer {
public:
    FakeServer();
    ~FakeServer() override;

    std::vector<std::string> calls;  // the operations asked, in order

    Row<std::vector<domain::Trigger>> triggers = std::vector<domain::Trigger>{};
    Row<std::optional<domain::OutputPort>> output_port = std::optional<domain::OutputPort>();
    Row<std::int32_t> print_code = 0;
    Row<void> record = {};
    Row<void> deleted = {};
    Row<void> status_set = {};
    Row<void> saved = {};
    Row<std::optional<domain::TagGroup>> tag_group = std::optional<domain::TagGroup>(domain::TagGroup{});
    Row<domain::StorageDetails> storage = domain::StorageDetails{};
    Row<std::optional<domain::ProviderId>> provider = std::optional<domain::ProviderId>();
    Row<std::optional<domain::Account>> account = std::optional<domain::Account>();
    Row<std::optional<domain::User>> user = std::optional<domain::User>();
    Row<std::optional<domain::User>> generated = std::optional<domain::User>();
    Row<std::optional<domain::TemplateConfig>> email_template = std::optional<domain::TemplateConfig>();
    Row<std::optional<domain::MessagingConfig>> messaging = std::optional<domain::MessagingConfig>();
    Row<void> email_sent = {};

    // What the calls carried.
    std::vector<domain::Document> documents;  // printed, recorded, deleted, saved and stored, in order
    std::vector<std::vector<domain::Tag>> tags;
    std::vector<std::pair<std::string, domain::ProviderId>> users_asked;
    std::vector<std::string> domains_asked;
    std::vector<GeneratedDetail> details_asked;
    std::vector<domain::OutputPortId> ports_asked;
    std::vector<std::pair<std::optional<domain::ServiceId>, domain::EmailMessageSendIntent>> emails;
    std::vector<std::optional<std::filesystem::path>> stored_files;
    std::vector<domain::DocumentStatus> statuses;

    EventContextPtr request_context(domain::RequestContext request) const override;
    Answer<std::vector<domain::Trigger>> retrieve_triggers(domain::AccountId) override;
    Answer<std::optional<domain::OutputPort>> find_output_port_by_id(EventContextPtr, domain::OutputPortId id) override;
    Answer<std::int32_t> print_document(EventContextPtr, domain::AccountId, domain::User, domain::Document document,
                                        domain::OutputPort) override;
    Answer<void> record_printed_document(EventContextPtr, domain::Document document, domain::OutputPort) override;
    Answer<void> delete_document(EventContextPtr, domain::AccountId, domain::User, domain::Document document) override;
    Answer<void> set_document_status(EventContextPtr, commons::Uuid, domain::DocumentStatus status) override;
    Answer<void> save_document(EventContextPtr, domain::Document document) override;
    Answer<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr, std::vector<domain::Tag> asked) override;
    Answer<domain::StorageDetails> store_document(EventContextPtr, std::optional<std::filesystem::path> file,
                                                  domain::Document document, domain::User, domain::AccountId) override;
    Answer<std::optional<domain::ProviderId>> find_provider_for_domain(EventContextPtr, domain::AccountId,
                                                                       std::string domain_name) override;
    Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr, domain::AccountId) override;
    Answer<std::optional<domain::User>> find_user(EventContextPtr, domain::Account, std::string name,
                                                  domain::ProviderId provider_id) override;
    Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr, domain::User,
                                                             GeneratedDetail detail) override;
    Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr,
                                                                       domain::TemplateConfigId) override;
    Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr,
                                                                         domain::MessagingConfigId) override;
    Answer<void> send_email(EventContextPtr, std::optional<domain::ServiceId> service,
                            domain::EmailMessageSendIntent intent) override;
};

// Records of which a test sets one field.
inline domain::User user_named(std::string name) {
    domain::User user;
    user.user_name = std::move(name);
    return user;
}
inline domain::MessagingConfig messaging_config(std::int32_t id) {
    domain::MessagingConfig config;
    config.id = domain::MessagingConfigId(id);
    return config;
}

// The user "anna" of account 5 and provider 2: groups "sales" and "print-admins", an e-mail address, a card,
// a one-time password and a short id.
domain::User job_user();

// A received PDF "report.pdf" of 4 pages, 2 in colour, with metadata {"dept":"42"}, created at `created`.
domain::Document job_document(domain::UnixDateTime created = {});

// The printer 9 "Floor 2" at 10.0.0.7.
domain::OutputPort job_printer();

// The whole context of a job: user, document, input port 12 "Reception" (Push) bound to printer 9, account 5,
// its data file.
TriggerContext job_context(domain::UnixDateTime created = {});

}  // namespace morvik::triggers::testing
