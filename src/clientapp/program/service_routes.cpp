/*
 * Fills the table of handlers that the service master calls for work it cannot do itself. The two
 * listing and registration handlers await a server call and pass on its outcome with the error as
 * text, while the storage and print handlers hand the work to their services along with a set of
 * backends. Those backends are put together once, when the table is built, and are held by the
 * handlers themselves. Two small adapters stand between the services and the rest of the program.
 * They look up the actor they need at the moment of a call, so a stopped actor shows as a failed
 * or dropped request, not as a stale handle.
 */
#include "clientapp/program/service_routes.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "domain/model/remoting.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/local_documents.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/midlevel/storage_queries.h"
#include "morvik/serviceutil/datatransfer.h"
#include "morvik/serviceutil/documentoutput/documentoutput.h"
#include "morvik/serviceutil/storage.h"
#include "runtime/system.h"

namespace zepmorvik::application {
namespace {

namespace asio = boost::asio;
namespace actor = morvik::actor;
namespace serviceutil = morvik::serviceutil;
namespace datatransfer = serviceutil::datatransfer;
namespace documentoutput = serviceutil::documentoutput;

// Chunk requests of a download go to the remoting actor itself: a chunk has no offline answer.
class RemotingChunks final : public datatransfer::ChunkChannel {
public:
    // The answer comes in two layers: the outer one says whether the actor replied at all, the
    // inner one is the actor's own result. A missing actor and a lost reply both become
    // MailboxClosed; an error in the actor's result becomes ChannelError, and its details are not
    // carried further.
    asio::awaitable<commons::Result<domain::RemoteDelivery, Failure>> ask(domain::RemoteDelivery request) override {
        auto remoting = runtime::from_registry<actor::remoting::RemotingActor>();
        if (!remoting) co_return commons::Err{Failure::MailboxClosed};
        auto asking = remoting->send(actor::remoting::Ask{std::nullopt, std::move(request)});
        auto answer = co_await std::move(asking);
        if (!answer) co_return commons::Err{Failure::MailboxClosed};
        if (!*answer) co_return commons::Err{Failure::ChannelError};
        co_return std::move(*answer).value();
    }
};

// What document output needs of the other services: the offline cache, the storage service through the
// local document operations, and the service master for the storage work an output leaves behind.
class ServiceOutput final : public documentoutput::OutputServices {
public:
    void cache_output_port(std::string lookup_id, domain::OutputPort port) override {
        actor::offlinecache::file_object(std::move(lookup_id), actor::offlinecache::CacheObject(std::move(port)));
    }

    // The call below takes the document before the account, the reverse of this signature. The
    // error is reduced to its text, which is all that this interface can carry.
    asio::awaitable<commons::Result<std::filesystem::path, commons::ErrorText>> retrieve_document(
        domain::EventContext, domain::AccountId account, commons::Uuid document,
        domain::ProviderId provider) override {
        auto retrieving = morvik::midlevel::documentutil::retrieve_document(document, account, provider);
        auto retrieved = co_await std::move(retrieving);
        if (!retrieved) co_return commons::Err{retrieved.error().error_text()};
        co_return std::move(retrieved).value();
    }

    // The item goes back to the service master as a message and nothing is awaited, so the output
    // does not learn how the work ends.
    void submit_storage_work(domain::EventContext, domain::WorkItem item) override {
        auto master = runtime::from_registry<actor::servicemaster::ServiceMaster>();
        if (!master) return;  // the service is stopping
        master->do_send(actor::servicemaster::WorkItemToService{domain::ServiceId{0}, std::move(item)});
    }
};

}  // namespace

actor::servicemaster::Routes service_routes(const std::filesystem::path& data_location, bool injector) {
    namespace serverutil = morvik::midlevel::serverutil;
    using Routes = actor::servicemaster::Routes;
    // The assignments below replace four handlers of this starting set; what else it holds stays
    // as it is.
    auto routes = Routes::service();
    // A coroutine lambda's captures live in the closure, not in the coroutine frame. This one
    // captures nothing and takes its argument by value, so it can be suspended without depending
    // on the closure.
    routes.get_services = [](commons::Uuid client) -> Routes::Outcome<std::vector<domain::Service>> {
        auto listing = serverutil::get_services(client, actor::servicemaster::kLogTarget);
        co_return morvik::midlevel::with_error_text(co_await std::move(listing));
    };
    routes.register_services = [](std::vector<domain::ServiceId> ids, commons::Uuid client) -> Routes::Outcome<void> {
        auto registering = serverutil::register_services(client, std::move(ids));
        co_return morvik::midlevel::with_error_text(co_await std::move(registering));
    };
    // The size limit is read from the configuration here, once, when the routes are built. Copies
    // of this struct share one RemotingChunks through the shared pointer.
    serviceutil::storage::Backends storage{
        data_location, morvik::midlevel::storage_queries(),
        morvik::docstorage::Services{morvik::midlevel::accountutil::document_store_queries(),
                                     actor::offlinecache::key_cache()},
        std::make_shared<RemotingChunks>(), zepmorvik::config::current()->download_size_limit};
    // Captured by value, because the local `storage` ends with this function while the handler
    // lives on in the returned routes.
    routes.storage = [storage](domain::ServiceId id, domain::Intent intent) {
        return serviceutil::storage::handle_intent(id, std::move(intent), storage);
    };
    // `output` is copied into the print handler for the same reason; the copies share one
    // ServiceOutput.
    documentoutput::Backends output{std::make_shared<ServiceOutput>(), std::nullopt, injector, nullptr};
    routes.print = [output](domain::PrintOutputIntent intent) {
        return documentoutput::handle_print_request(std::move(intent), output);
    };
    return routes;
}

}  // namespace zepmorvik::application
