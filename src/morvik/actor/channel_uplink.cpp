/*
 * Carries the offline cache's uplink over the remoting channel: audit events go out as a Tell,
 * while document writes and the storage lookup go out as mid-level requests through an Ask. The
 * recipients come from the given forward targets or, without them, from the registry. Failures
 * come back as strings in debug form, whether they arise in the mailbox, in the channel or in the
 * server's answer. For the document writes a delivered answer is not yet a success, so its content
 * is examined too.
 */
#include "morvik/actor/channel_uplink.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "clientapp/core/init.h"
#include "domain/model/event_context.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/remote_message.h"
#include "morvik/actor/remoting.h"
#include "runtime/system.h"

namespace morvik::actor::offlinecache {
namespace {
namespace asio = boost::asio;
namespace oc = morvik::offlinecache;
namespace req = domain::midlevel_request;
namespace res = domain::midlevel_response;
using oc::UplinkResult;

// The errors in their debug form (the MidLevelError a query of the service would give for each).
constexpr const char* kMailboxClosed = "MailboxError(Closed)";
constexpr const char* kInvalidResponse = "InvalidResponse";

std::string channel_failure(const zepchannel::ChannelError& error) {
    return fmt::format("ChannelError({})", error.kind_name());
}

std::string request_failed(std::string_view why) {
    // A false Boolean, for instance, becomes RequestFailed("Request was not carried out"), with
    // the quotes as part of the text.
    return fmt::format("RequestFailed(\"{}\")", why);
}

domain::MidLevelRequest request_of(domain::MidLevelRequestType type) {
    // Work that no user started: a fresh context of this client.
    return domain::MidLevelRequest{
        .request_type = std::move(type),
        .event_context =
            domain::EventContext::create(zepmorvik::init::process_context().event_client_uuid(), std::monostate{}),
    };
}

// The server's answer to one mid-level request, or what went wrong.
asio::awaitable<UplinkResult<domain::MidLevelResponse>> ask(std::optional<runtime::Recipient<remoting::Ask>> given,
                                                            domain::MidLevelRequestType type) {
    // Both parameters are taken by value because an asio::awaitable starts running only when it is
    // awaited; callers store it first, and by then their temporaries are gone.
    auto remote = remoting::recipient_or_registry(given);
    if (!remote) co_return commons::Err{std::string(kMailboxClosed)};
    remoting::Ask request{std::nullopt,
                          domain::RemoteDelivery::to_primary(domain::RemoteMessage(request_of(std::move(type))))};
    auto sent = remote->send(std::move(request));
    auto answer = co_await std::move(sent);
    // The answer has two layers: the outer one fails when the mailbox is closed, the inner one
    // when the channel reports an error. The outer has to be tested first.
    if (!answer) co_return commons::Err{std::string(kMailboxClosed)};
    if (!*answer) co_return commons::Err{channel_failure(answer->error())};
    auto* response = std::get_if<domain::MidLevelResponse>(&(*answer)->message);
    if (response == nullptr) co_return commons::Err{std::string(kInvalidResponse)};
    // The pointer leads into answer, which lives in this coroutine's frame, so the response is
    // moved out rather than copied.
    co_return std::move(*response);
}

class ChannelUplink final : public oc::Uplink {
public:
    explicit ChannelUplink(std::optional<remotingproxy::ForwardTargets> targets) {
        // Without targets both members stay empty, and the recipient is then looked up anew on
        // each call.
        if (targets) {
            ask_ = targets->ask;
            tell_ = targets->tell;
        }
    }

    asio::awaitable<UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent> events) override {
        auto remote = remoting::recipient_or_registry(tell_);
        if (!remote) co_return commons::Err{std::string(kMailboxClosed)};
        remoting::Tell tell{domain::RemoteDelivery::to_primary(
            domain::RemoteMessage(domain::remote_message::BatchAuditEvents{std::move(events)}))};
        auto sent = remote->send(std::move(tell));
        auto answer = co_await std::move(sent);
        if (!answer) co_return commons::Err{std::string(kMailboxClosed)};
        if (!*answer) co_return commons::Err{channel_failure(answer->error())};
        // No server message is examined here, so success means only that neither the mailbox nor
        // the channel reported an error.
        co_return UplinkResult<void>{};
    }

    asio::awaitable<UplinkResult<void>> send_document(domain::Document document,
                                                      std::optional<domain::OutputPort> output_port) override {
        // The provider and the uuid are read before the document is moved into the request; the
        // uuid is needed again for the output port. A document without details goes out with
        // provider 0.
        const domain::ProviderId provider =
            document.document_details ? document.document_details->provider_id : domain::ProviderId(0);
        const commons::Uuid uuid = document.uuid;
        auto saving = ask(ask_, req::SaveDocument{provider, std::move(document)});
        auto saved = co_await std::move(saving);
        if (!saved) co_return commons::Err{std::move(saved).error()};
        if (auto refused = refusal(*saved)) co_return commons::Err{std::move(*refused)};
        if (!output_port) co_return UplinkResult<void>{};
        // Sent only after the save was accepted, since it refers to the document by uuid. An error
        // from here on therefore does not mean that the document was not saved.
        auto setting = ask(ask_, req::SetDocumentOutputPort{uuid, std::move(*output_port)});
        auto set = co_await std::move(setting);
        if (!set) co_return commons::Err{std::move(set).error()};
        if (auto refused = refusal(*set)) co_return commons::Err{std::move(*refused)};
        co_return UplinkResult<void>{};
    }

    asio::awaitable<UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(
        domain::ServiceId service) override {
        auto finding = ask(ask_, req::FindStorageForService{service});
        auto found = co_await std::move(finding);
        if (!found) co_return commons::Err{std::move(found).error()};
        auto* storages = std::get_if<res::Storages>(&*found);
        // An error report from the server is not a storage list either, so it also ends as
        // InvalidResponse, without its text.
        if (storages == nullptr) co_return commons::Err{std::string(kInvalidResponse)};
        // No storage is a successful answer without a value, which callers can tell from an error.
        // With several, the last one listed is taken: A, B gives B.
        if (storages->storages.empty()) co_return std::optional<commons::Uuid>();
        co_return std::optional<commons::Uuid>(storages->storages.back().uuid);
    }

private:
    // Why the server did not take a write, none when it did: its error report (an answer of a kind the
    // service does not type, carrying the server's text), a false Boolean, or an answer of no kind.
    // In the debug form, as every error of the uplink.
    static std::optional<std::string> refusal(const domain::MidLevelResponse& response) {
        if (const auto* other = std::get_if<res::Other>(&response)) {
            if (const auto* report = other->value.error())
                return request_failed("The server refused the write: " + report->error);
            // An untyped answer that carries no error report counts as accepted.
            return std::nullopt;
        }
        if (const auto* b = std::get_if<res::Boolean>(&response)) {
            if (b->result) return std::nullopt;
            return request_failed("Request was not carried out");
        }
        if (std::holds_alternative<std::monostate>(response)) return std::string(kInvalidResponse);
        // Any other typed answer means that the write was taken, whatever it contains.
        return std::nullopt;
    }

    std::optional<runtime::Recipient<remoting::Ask>> ask_;
    std::optional<runtime::Recipient<remoting::Tell>> tell_;
};

}  // namespace

std::shared_ptr<oc::Uplink> channel_uplink(std::optional<remotingproxy::ForwardTargets> targets) {
    // The class is local to this file, so callers hold it through the Uplink interface alone.
    return std::make_shared<ChannelUplink>(std::move(targets));
}

}  // namespace morvik::actor::offlinecache
