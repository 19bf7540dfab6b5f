// Helpers of the trigger tests: a print server that answers from the test's table and records what it was
// asked, and the records of one received job. Header-only, included by tests alone.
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
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "morvik/triggers/context.h"
#include "morvik/triggers/server.h"

namespace morvik::triggers::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

// An answer of the table: the record, or the request's error text.
template <class T>
using Row = commons::Result<T, std::string>;

class FakeServer final : public TriggerServer {
public:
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

    EventContextPtr request_context(domain::RequestContext request) const override {
        return std::make_shared<const domain::EventContext>(
            domain::EventContext::for_request(commons::Uuid(), std::move(request)));
    }
    Answer<std::vector<domain::Trigger>> retrieve_triggers(domain::AccountId) override {
        calls.push_back("retrieve_triggers");
        co_return triggers;
    }
    Answer<std::optional<domain::OutputPort>> find_output_port_by_id(EventContextPtr, domain::OutputPortId id) override {
        calls.push_back("find_output_port_by_id");
        ports_asked.push_back(id);
        co_return output_port;
    }
    Answer<std::int32_t> print_document(EventContextPtr, domain::AccountId, domain::User, domain::Document document,
                                        domain::OutputPort) override {
        calls.push_back("print_document");
        documents.push_back(std::move(document));
        co_return print_code;
    }
    Answer<void> record_printed_document(EventContextPtr, domain::Document document, domain::OutputPort) override {
        calls.push_back("record_printed_document");
        documents.push_back(std::move(document));
        co_return record;
    }
    Answer<void> delete_document(EventContextPtr, domain::AccountId, domain::User, domain::Document document) override {
        calls.push_back("delete_document");
        documents.push_back(std::move(document));
        co_return deleted;
    }
    Answer<void> set_document_status(EventContextPtr, commons::Uuid, domain::DocumentStatus status) override {
        calls.push_back("set_document_status");
        statuses.push_back(status);
        co_return status_set;
    }
    Answer<void> save_document(EventContextPtr, domain::Document document) override {
        calls.push_back("save_document");
        documents.push_back(std::move(document));
        co_return saved;
    }
    Answer<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr, std::vector<domain::Tag> asked) override {
        calls.push_back("create_tag_group");
        tags.push_back(std::move(asked));
        co_return tag_group;
    }
    Answer<domain::StorageDetails> store_document(EventContextPtr, std::optional<std::filesystem::path> file,
                                                  domain::Document document, domain::User, domain::AccountId) override {
        calls.push_back("store_document");
        stored_files.push_back(std::move(file));
        documents.push_back(std::move(document));
        co_return storage;
    }
    Answer<std::optional<domain::ProviderId>> find_provider_for_domain(EventContextPtr, domain::AccountId,
                                                                     std::string domain_name) override {
        calls.push_back("find_provider_for_domain");
        domains_asked.push_back(std::move(domain_name));
        co_return provider;
    }
    Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr, domain::AccountId) override {
        calls.push_back("find_account_by_id");
        co_return account;
    }
    Answer<std::optional<domain::User>> find_user(EventContextPtr, domain::Account, std::string name,
                                                  domain::ProviderId provider_id) override {
        calls.push_back("find_user");
        users_asked.emplace_back(std::move(name), provider_id);
        co_return user;
    }
    Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr, domain::User,
                                                             GeneratedDetail detail) override {
        calls.push_back("generate_user_detail");
        details_asked.push_back(detail);
        co_return generated;
    }
    Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr, domain::TemplateConfigId) override {
        calls.push_back("find_template_config");
        co_return email_template;
    }
    Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr,
                                                                       domain::MessagingConfigId) override {
        calls.push_back("find_messaging_config");
        co_return messaging;
    }
    Answer<void> send_email(EventContextPtr, std::optional<domain::ServiceId> service,
                            domain::EmailMessageSendIntent intent) override {
        calls.push_back("send_email");
        emails.emplace_back(service, std::move(intent));
        co_return email_sent;
    }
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
inline domain::User job_user() {
    domain::User user;
    user.id = domain::UserId(11);
    user.account_id = domain::AccountId(5);
    user.provider_id = domain::ProviderId(2);
    user.user_name = "anna";
    user.details = {{domain::UserDetailType::Email, "anna@acme.example"},
                    {domain::UserDetailType::CardId, "0042"},
                    {domain::UserDetailType::Otp, "123456"},
                    {domain::UserDetailType::ShortId, "777"}};
    for (const char* name : {"sales", "print-admins"}) {
        domain::Group group;
        group.name = name;
        user.groups.push_back(group);
    }
    return user;
}

// A received PDF "report.pdf" of 4 pages, 2 in colour, with metadata {"dept":"42"}, created at `created`.
inline domain::Document job_document(domain::UnixDateTime created = {}) {
    domain::Document document;
    document.uuid = *commons::Uuid::parse("6f1c2a3e-0d4b-4c5a-9e8f-1a2b3c4d5e6f");
    document.document_name = "report.pdf";
    document.document_type = domain::DocumentType::Pdf;
    document.status = domain::DocumentStatus::Received;
    document.created_date = created;
    domain::DocumentDetails details;
    details.user_name = "anna";
    details.provider_id = domain::ProviderId(2);
    details.total_pages = 4;
    details.color_pages = 2;
    details.copies = 1;
    details.metadata = R"({"dept":"42"})";
    document.document_details = details;
    return document;
}

inline domain::OutputPort job_printer() {
    domain::OutputPort port;
    port.port_name = "Floor 2";
    port.port_type = domain::OutputPortType::Printer;
    port.address = "10.0.0.7";
    port.id = domain::OutputPortId(9);
    return port;
}

// The whole context of a job: user, document, input port 12 "Reception" (Push) bound to printer 9, account 5,
// its data file.
inline TriggerContext job_context(domain::UnixDateTime created = {}) {
    TriggerContext context;
    context.user = std::make_shared<const domain::User>(job_user());
    context.document = std::make_shared<const domain::Document>(job_document(created));
    domain::InputPort input;
    input.port_name = "Reception";
    input.port_type = domain::InputPortType::Push;
    input.id = domain::InputPortId(12);
    input.output_port = job_printer();
    context.input_port = std::make_shared<const domain::InputPort>(input);
    context.output_port = std::make_shared<const domain::OutputPort>(job_printer());
    context.document_path = std::make_shared<const std::string>("/var/data/temp/job");
    context.account_id = domain::AccountId(5);
    return context;
}

}  // namespace morvik::triggers::testing
