// Records of every kind the offline cache stores, with their fields set, for the tests of the cache and of
// its actor and for the benchmark. Header-only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/audit.h"
#include "domain/model/document.h"
#include "domain/model/ports.h"
#include "domain/model/triggers.h"
#include "morvik/offlinecache/entry.h"
#include "morvik/offlinecache/sync.h"
#include "runtime/clock.h"

namespace morvik::offlinecache::testing {

// The id also sets the node id: 42 gives 9042. The UUID is the same for every id, so accounts made
// with different ids must not be told apart by it. The default of 42 is the account that the
// sample user, key and triggers belong to.
inline domain::Account sample_account(int id = 42) {
    return domain::Account{
        .id = domain::AccountId(id),
        .name = "Harbour Print",
        .account_type = domain::AccountType::Customer,
        .domain_names = {"harbour.example", "hp.example"},
        .configuration = R"({"applicationName":"Harbour"})",
        .node_id = domain::NodeId(9000 + id),
        .uuid = commons::Uuid::parse("6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7"),
    };
}

inline domain::User sample_user(const std::string& name = "ada") {
    domain::User user;
    user.id = domain::UserId(7);
    user.account_id = domain::AccountId(42);
    user.provider_id = domain::ProviderId(-100);
    user.user_name = name;
    user.details = {{domain::UserDetailType::Email, name + "@harbour.example"}};
    user.active = true;
    user.groups = {{.name = "Staff",
                    .dn = "cn=staff",
                    .priority = 2,
                    .provider_id = domain::ProviderId(3),
                    .id = domain::GroupId(11)}};
    user.created_date = domain::UnixDateTime{1'700'000'000'000};
    return user;
}

// Ports made with different names share id, address and dates, so comparing two of them tells the
// names apart and nothing else.
inline domain::OutputPort sample_output_port(const std::string& name = "Floor 2 colour") {
    domain::OutputPort port;
    port.port_name = name;
    port.port_type = domain::OutputPortType::Printer;
    port.address = "ipp://printer.harbour.example/ipp/print";
    port.details = {.vendor = domain::PrinterVendor::Canon, .is_embedded = true, .ip_reader_address = "10.0.0.9"};
    port.configuration = R"({"monoDevice":false})";
    port.node_id = domain::NodeId(77);
    port.id = domain::OutputPortId(12);
    port.created_date = domain::UnixDateTime{1'690'000'000'000};
    return port;
}

// Carries a complete output port, so storing it also exercises a nested record. Its creation date
// is one millisecond later than that of the nested port, so mixing up the two would show in a
// comparison.
inline domain::InputPort sample_input_port() {
    domain::InputPort port;
    port.port_name = "Follow me";
    port.port_type = domain::InputPortType::Push;
    port.output_port = sample_output_port();
    port.configuration = "{}";
    port.node_id = domain::NodeId(78);
    port.id = domain::InputPortId(5);
    port.created_date = domain::UnixDateTime{1'690'000'000'001};
    port.port_flags = 3;
    return port;
}

// The default argument is evaluated at each call, so documents made without a UUID get different
// ones and are filed as separate rows. Pass a UUID where two documents have to be equal.
inline domain::Document sample_document(const commons::Uuid& uuid = commons::Uuid::new_v4()) {
    domain::Document document;
    document.uuid = uuid;
    document.document_name = "quarterly report.pdf";
    document.document_type = domain::DocumentType::Pdf;
    // Differs from the offline storage, so a test can see whether a synchronisation replaced it.
    // The literal must stay a valid UUID, since the parse result is dereferenced unchecked.
    document.storage_details = domain::StorageDetails{*commons::Uuid::parse("0b7e1d2c-3a4f-4e5d-8c6b-7a8f9e0d1c2b")};
    domain::DocumentDetails details;
    details.user_name = "ada";
    details.total_pages = 12;
    details.copies = 2;
    document.document_details = details;
    document.input_port_name = "Follow me";
    document.status = domain::DocumentStatus::Ready;
    document.conversion_try_count = 1;
    document.created_date = domain::UnixDateTime{1'700'000'100'000};
    document.input_port_node_id = domain::NodeId(78);
    return document;
}

// Keys made with different ids hold the same material and date.
inline domain::EncryptionKey sample_key(int id = 17) {
    return domain::EncryptionKey{.id = domain::KeyId(id),
                                 .account_id = domain::AccountId(42),
                                 .key = "key material",
                                 .date_time = domain::UnixDateTime{1'650'000'000'000}};
}

inline TriggerResponse sample_triggers() {
    domain::Trigger trigger;
    trigger.name = "Colour to mono";
    trigger.trigger_type = domain::TriggerType::Automation;
    trigger.conditions = {{.subject = domain::TriggerSubject::DocumentName,
                           .predicate = domain::TriggerPredicate::Is,
                           .param = {domain::TriggerParamType::TextParam, "report"},
                           .is_and = true}};
    trigger.actions = {{.action_type = domain::TriggerActionType::OutputDocument,
                        .param = {domain::TriggerParamType::IntParam, "12"}}};
    trigger.active = true;
    trigger.account_id = domain::AccountId(42);
    trigger.id = domain::TriggerId(3);
    trigger.created_date = domain::UnixDateTime{1'600'000'000'000};
    trigger.modified_date = domain::UnixDateTime{1'600'000'000'500};
    // A copy with another name and id: conditions, actions and dates are equal in both, so the
    // order of the two shows in those two fields.
    domain::Trigger second = trigger;
    second.name = "Delete old";
    second.id = domain::TriggerId(4);
    return TriggerResponse{{trigger, second}};
}

// An audit event that says which document it is about: tests tell events apart by it. `padding` makes the
// event larger by about that many bytes.
inline domain::AuditLogEvent sample_event(const std::string& name, std::size_t padding = 0) {
    domain::EventContext context;
    context.server_id = "5d2c8e44-0f5b-4c47-9a1e-3b6f7d8e9a0b";
    context.trace_id = "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b";
    context.source = std::string(domain::kEventSource);
    context.request_offset_date_time = {.instant = 1'700'000'200'000, .zone_offset_in_secs = 3600};
    // The UUID is fixed, unlike the default of sample_document, so calls with equal arguments
    // build equal events. Two events whose names have the same length also encode to the same
    // size, which the batch tests rely on when they derive budgets from one event.
    domain::Document document = sample_document(*commons::Uuid::parse("00000000-0000-4000-8000-000000000001"));
    document.document_name = name;
    // The padding replaces the port name of the sample document: 120,000 gives a name of that many
    // letters, and 0 leaves it empty. The encoded event grows by slightly more than the padding,
    // because the length fields around it grow too.
    document.input_port_name = std::string(padding, 'p');
    return domain::AuditLogAddEntityEvent{
        .base_data = {.event_context = context, .timestamp = {.instant = 1'700'000'200'001}},
        .entity = domain::AuditLogEntity(std::move(document)),
    };
}

// The document name of an event built by sample_event.
inline std::string event_name(const domain::AuditLogEvent& event) {
    // Any other kind of event, or an added entity that is not a document, gives "?" instead of an
    // exception, so it appears as a mismatch in a list of names.
    const auto* add = std::get_if<domain::AuditLogAddEntityEvent>(&event);
    const auto* document = add != nullptr ? std::get_if<domain::Document>(&add->entity) : nullptr;
    return document != nullptr ? document->document_name : std::string("?");
}

// A verifier with fixed bytes (not one of any secret).
inline SignInVerifier sample_verifier() {
    SignInVerifier v;
    v.iterations = 1000;
    // Sixteen bytes, 0xa0 to 0xaf.
    for (std::uint8_t i = 0; i < 16; ++i)
        v.salt.push_back(static_cast<std::uint8_t>(0xa0 + i));
    // Thirty-two different bytes, 0, 7, 14 and so on up to 31 * 7 = 217, which still fits in a
    // byte, so the cast cuts nothing off.
    for (std::uint8_t i = 0; i < 32; ++i)
        v.hash.push_back(static_cast<std::uint8_t>(i * 7));
    return v;
}

// One object of each entry type, in entry-type order.
inline std::vector<CacheObject> one_of_each() {
    // The position in the list is the entry type number: the document is at 4 and the audit event
    // at 7. A new entry type has to be added at its own place. The document gets a fresh UUID on
    // each call, so keep one list if its objects are compared later.
    return {CacheObject(sample_account()),     CacheObject(sample_user()),         CacheObject(sample_input_port()),
            CacheObject(sample_output_port()), CacheObject(sample_document()),     CacheObject(sample_key()),
            CacheObject(sample_triggers()),    CacheObject(sample_event("audit")), CacheObject(sample_verifier())};
}

// Stands in for the server channel: records what the server took, and answers as the test decides. With
// a delay, each send waits that long on the clock first (a manual clock holds it until advanced).
class RecordingUplink final : public Uplink {
public:
    struct SentDocument {
        domain::Document document;
        std::optional<domain::OutputPort> output_port;
    };

    // What the server took, in order.
    std::vector<std::vector<domain::AuditLogEvent>> batches;
    std::vector<SentDocument> documents;
    // Filled before the answer is given, so questions that fail are recorded as well, unlike
    // refused sends.
    std::vector<domain::ServiceId> storage_questions;

    // Outcomes: success unless these say otherwise. They run before anything is recorded.
    std::function<UplinkResult<void>(const std::vector<domain::AuditLogEvent>&)> on_events;
    // Sees the document as it is sent, with the storage of the run already set, while its row is
    // still queued; a test can therefore refile that row from here.
    std::function<UplinkResult<void>(const domain::Document&)> on_document;
    // The default is a successful answer that names no storage, which is not the same as a failed
    // question; assign an Err for that.
    UplinkResult<std::optional<commons::Uuid>> storage = std::optional<commons::Uuid>();

    // Runs while the storage is asked, as work the service does meanwhile.
    std::function<void()> storage_hook;

    // Applies to the two sends; the storage question is answered without waiting.
    std::optional<runtime::Duration> delay;
    std::shared_ptr<runtime::Clock> clock = runtime::steady_clock();

    // Every event the server took, in the order it took them, by name.
    std::vector<std::string> event_names() const {
        // Joins the batches into one list, so the borders between them are lost; tests that care
        // about the split look at batches itself.
        std::vector<std::string> names;
        for (const auto& batch : batches)
            for (const auto& event : batch)
                names.push_back(event_name(event));
        return names;
    }

    // Waits first, then asks on_events, then records. A refusal returns before the recording, so
    // batches holds accepted events alone, and a test that holds the clock sees nothing recorded
    // while the send waits.
    boost::asio::awaitable<UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent> events) override {
        if (delay) co_await runtime::sleep_for(*delay, clock);
        if (on_events) {
            auto outcome = on_events(events);
            if (!outcome) co_return outcome;
        }
        // Moving is possible here because on_events has finished with its reference; a callback
        // that keeps events for later has to copy them.
        batches.push_back(std::move(events));
        co_return UplinkResult<void>{};
    }

    // Takes the document and its port as one step: when on_document refuses, neither is recorded.
    // The callback sees just the document, so a test cannot make the answer depend on the port.
    boost::asio::awaitable<UplinkResult<void>> send_document(domain::Document document,
                                                             std::optional<domain::OutputPort> port) override {
        if (delay) co_await runtime::sleep_for(*delay, clock);
        if (on_document) {
            auto outcome = on_document(document);
            if (!outcome) co_return outcome;
        }
        documents.push_back({std::move(document), std::move(port)});
        co_return UplinkResult<void>{};
    }

    boost::asio::awaitable<UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(
        domain::ServiceId service) override {
        storage_questions.push_back(service);
        // Runs before the answer is read, so a hook may also change storage and decide the reply
        // to this very question.
        if (storage_hook) storage_hook();
        // Returns a copy, so the same answer stands for the next question until a test assigns
        // another.
        co_return storage;
    }
};

}  // namespace morvik::offlinecache::testing
