/*
 * Runs a trigger coroutine to its end on the calling thread and plays the print server for it. The
 * server's asynchronous operations first note their name in `calls`, many of them keep an argument
 * a test may want to inspect, and then they answer with the field the test filled beforehand. The
 * builders further down make one consistent job out of a user, a document, ports and a context.
 * Tests repeat the values of that job literally (anna, account 5, provider 2, printer 9), so a
 * change here has to be carried into their expectations.
 */
#include "morvik/triggers/test_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace morvik::triggers::testing {

ChainResult run(boost::asio::awaitable<ChainResult> task) {
    boost::asio::io_context io;
    // No thread is inside io.run() yet, so the task is only queued here. use_future puts its
    // result, or an exception that escapes it, into the future.
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // This thread drives the task, so get() has to come afterwards: called first, it would wait
    // for a task that nobody runs.
    io.run();
    return result.get();
}

FakeServer::FakeServer() = default;
FakeServer::~FakeServer() = default;

// Makes no entry in `calls`, so the call lists expected by tests name just the asynchronous
// operations.
EventContextPtr FakeServer::request_context(domain::RequestContext request) const {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::for_request(commons::Uuid(), std::move(request)));
}

Answer<std::vector<domain::Trigger>> FakeServer::retrieve_triggers(domain::AccountId) {
    calls.push_back("retrieve_triggers");
    // A member is copied by co_return, not moved from, so a repeated request gets the same answer
    // until the test changes the field.
    co_return triggers;
}

Answer<std::optional<domain::OutputPort>> FakeServer::find_output_port_by_id(EventContextPtr, domain::OutputPortId id) {
    // Noted before the answer is given, so a request that is set to fail still shows up in
    // `calls`.
    calls.push_back("find_output_port_by_id");
    ports_asked.push_back(id);
    co_return output_port;
}

// A refused print and a failed request are different answers: the first is a nonzero code such as
// 5, the second an Err in `print_code`. The user, the account and the port are dropped, so tests
// cannot check them here.
Answer<std::int32_t> FakeServer::print_document(EventContextPtr, domain::AccountId, domain::User,
                                                domain::Document document, domain::OutputPort) {
    calls.push_back("print_document");
    documents.push_back(std::move(document));
    co_return print_code;
}

Answer<void> FakeServer::record_printed_document(EventContextPtr, domain::Document document, domain::OutputPort) {
    calls.push_back("record_printed_document");
    // Five operations append to this list, so an index counts across them: after a print and its
    // record, entry 0 is the printed document and entry 1 the recorded one.
    documents.push_back(std::move(document));
    co_return record;
}

Answer<void> FakeServer::delete_document(EventContextPtr, domain::AccountId, domain::User, domain::Document document) {
    calls.push_back("delete_document");
    documents.push_back(std::move(document));
    co_return deleted;
}

Answer<void> FakeServer::set_document_status(EventContextPtr, commons::Uuid, domain::DocumentStatus status) {
    calls.push_back("set_document_status");
    statuses.push_back(status);
    co_return status_set;
}

Answer<void> FakeServer::save_document(EventContextPtr, domain::Document document) {
    calls.push_back("save_document");
    documents.push_back(std::move(document));
    co_return saved;
}

Answer<std::optional<domain::TagGroup>> FakeServer::create_tag_group(EventContextPtr, std::vector<domain::Tag> asked) {
    calls.push_back("create_tag_group");
    // One entry for each call, holding the whole list of that call.
    tags.push_back(std::move(asked));
    co_return tag_group;
}

Answer<domain::StorageDetails> FakeServer::store_document(EventContextPtr, std::optional<std::filesystem::path> file,
                                                          domain::Document document, domain::User, domain::AccountId) {
    calls.push_back("store_document");
    stored_files.push_back(std::move(file));
    documents.push_back(std::move(document));
    co_return storage;
}

Answer<std::optional<domain::ProviderId>> FakeServer::find_provider_for_domain(EventContextPtr, domain::AccountId,
                                                                               std::string domain_name) {
    calls.push_back("find_provider_for_domain");
    domains_asked.push_back(std::move(domain_name));
    co_return provider;
}

Answer<std::optional<domain::Account>> FakeServer::find_account_by_id(EventContextPtr, domain::AccountId) {
    calls.push_back("find_account_by_id");
    co_return account;
}

Answer<std::optional<domain::User>> FakeServer::find_user(EventContextPtr, domain::Account, std::string name,
                                                          domain::ProviderId provider_id) {
    calls.push_back("find_user");
    // Kept as a pair, so a test sees at which provider a name was looked up, for example {"bob",
    // 4}.
    users_asked.emplace_back(std::move(name), provider_id);
    co_return user;
}

Answer<std::optional<domain::User>> FakeServer::generate_user_detail(EventContextPtr, domain::User,
                                                                     GeneratedDetail detail) {
    calls.push_back("generate_user_detail");
    details_asked.push_back(detail);
    co_return generated;
}

Answer<std::optional<domain::TemplateConfig>> FakeServer::find_template_config(EventContextPtr,
                                                                               domain::TemplateConfigId) {
    calls.push_back("find_template_config");
    co_return email_template;
}

Answer<std::optional<domain::MessagingConfig>> FakeServer::find_messaging_config(EventContextPtr,
                                                                                 domain::MessagingConfigId) {
    calls.push_back("find_messaging_config");
    co_return messaging;
}

Answer<void> FakeServer::send_email(EventContextPtr, std::optional<domain::ServiceId> service,
                                    domain::EmailMessageSendIntent intent) {
    calls.push_back("send_email");
    // Kept whatever `email_sent` answers, so a mail that is set to fail can still be inspected.
    emails.emplace_back(service, std::move(intent));
    co_return email_sent;
}

domain::User job_user() {
    domain::User user;
    user.id = domain::UserId(11);
    user.account_id = domain::AccountId(5);
    user.provider_id = domain::ProviderId(2);
    user.user_name = "anna";
    // The address has to stay first: a test makes a user without e-mail by erasing the first
    // detail.
    user.details = {{domain::UserDetailType::Email, "anna@acme.example"},
                    {domain::UserDetailType::CardId, "0042"},
                    {domain::UserDetailType::Otp, "123456"},
                    {domain::UserDetailType::ShortId, "777"}};
    // Tests expect the group tags of a stored document in this order.
    for (const char* name : {"sales", "print-admins"}) {
        domain::Group group;
        group.name = name;
        user.groups.push_back(group);
    }
    return user;
}

domain::Document job_document(domain::UnixDateTime created) {
    domain::Document document;
    // Fixed, so that documents built with the same `created` have the same id. The parse result is
    // dereferenced at once, so the literal must stay a well-formed uuid.
    document.uuid = *commons::Uuid::parse("6f1c2a3e-0d4b-4c5a-9e8f-1a2b3c4d5e6f");
    document.document_name = "report.pdf";
    document.document_type = domain::DocumentType::Pdf;
    document.status = domain::DocumentStatus::Received;
    document.created_date = created;
    domain::DocumentDetails details;
    // The same name and provider as in job_user, until an assign action replaces both.
    details.user_name = "anna";
    details.provider_id = domain::ProviderId(2);
    details.total_pages = 4;
    details.color_pages = 2;
    details.copies = 1;
    // JSON text whose value is the string "42", which chain tests capture with dept={{dept}}.
    details.metadata = R"({"dept":"42"})";
    document.document_details = details;
    return document;
}

domain::OutputPort job_printer() {
    domain::OutputPort port;
    port.port_name = "Floor 2";
    port.port_type = domain::OutputPortType::Printer;
    port.address = "10.0.0.7";
    port.id = domain::OutputPortId(9);
    return port;
}

TriggerContext job_context(domain::UnixDateTime created) {
    TriggerContext context;
    // The handles point to const records. A test that needs other data copies the record, changes
    // the copy and installs a new handle.
    context.user = std::make_shared<const domain::User>(job_user());
    context.document = std::make_shared<const domain::Document>(job_document(created));
    domain::InputPort input;
    input.port_name = "Reception";
    input.port_type = domain::InputPortType::Push;
    input.id = domain::InputPortId(12);
    input.output_port = job_printer();
    context.input_port = std::make_shared<const domain::InputPort>(input);
    // A second copy of the printer: clearing this handle leaves the port inside `input` as it is.
    context.output_port = std::make_shared<const domain::OutputPort>(job_printer());
    // Just a path; no file is created for it.
    context.document_path = std::make_shared<const std::string>("/var/data/temp/job");
    context.account_id = domain::AccountId(5);
    return context;
}

}  // namespace morvik::triggers::testing
