// The IPP endpoint of the service's print queues: every queue the service creates prints to
// http://127.0.0.1:<web port>/ipp/<input port id>, and the web server's router hands each such request here.
//
//     auto endpoint = std::make_shared<IppEndpoint>(EndpointSettings{temp_dir, injector}, services);
//     auto routes = std::make_shared<const web::Routes>(web::Routes{endpoint, sign_in_pages});
//
// Operations (of IPP/1.x and 2.x requests alike, though ipp-versions-supported lists 1.0 and 1.1; a request of
// another major version is answered server-error-version-not-supported):
//     Print-Job               the job below
//     Validate-Job, Cancel-Job, Get-Jobs    successful-ok, operation attributes only (jobs are completed at once)
//     Get-Job-Attributes      the job (by job-id or job-uri) as completed
//     Get-Printer-Attributes  the queue's fixed printer attributes, whatever was requested
//     anything else           server-error-operation-not-supported
// Every answer carries the request's version and id, attributes-charset utf-8 and attributes-natural-language
// en first, then at most one group.
//
// Print-Job: the job's user is decided by who posted it, as the kernel names the owner of the connection's
// other end, not by what the job says. The requesting-user-name (nameWithoutLanguage, searched in every group;
// "name@domain" and "domain\name" name the user; none: client-error-bad-request) is taken as given only from
// the print system's own accounts, root and the account cupsd runs its backends as, which post their users'
// jobs. A job any other account posts is that account's own: its login name stands in for the attribute (a
// warning when the attribute named someone else). A connection whose owner cannot be found, or an owner
// without an account, is no print system: client-error-not-authorized. The user must have a session in the
// session cache; a job without one is answered cups-error-account-info-needed, which has CUPS hold that job
// (its user releases it once signed in) and go on with the queue's next. While the service is online a
// heartbeat goes to the print server first (its failure tells the user's app ServerError and answers
// server-error-device-error). The document is then
// spooled as it arrives into <temp>/<random UUID> (mode 0600, never held whole in memory), synced to disk with
// its record beside it (ipcsupport/job_record.h: what document input needs to take the job up again after a
// crash) and handed to document input, which owns both from there; only then is the job answered
// successful-ok with a job id of its own. A record that cannot be kept removes the file and answers
// server-error-busy, and a hand-over that fails removes both and answers server-error-service-unavailable, so
// the print system keeps the job; a spool that fails removes the file and fails the request (HTTP 500). A
// document larger than the spool's limit is answered client-error-request-entity-too-large, and a job that would
// leave the temp folder's disk with less than its floor free server-error-busy (the print system tries again
// later); either way the file is removed and the rest of the body left unread. A job that is not spooled has its
// document read and dropped, so the print system always reads the answer. In injector mode nothing is spooled
// and document input gets the job without a file or record.
//
// A job sent again is not printed twice: a print system restarts a job whose backend was still waiting for it
// to end (CUPS does when its queue is modified meanwhile, as the printer synchronisation may do), and sends the
// job's same job-uuid again. A Print-Job whose job-uuid, user (as named for its session) and queue match a job
// taken within the last `repeat_window` has its document read and dropped and is answered as that job, with its
// job id. The jobs a start takes up again are told with taken_before(), so that a print system that sends a job
// again because the service went down before its answer does not have it printed twice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "jaskar/ipp/message.h"
#include "morvik/actor/web/routes.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/ipcsupport/input_document.h"
#include "morvik/ipcsupport/notify.h"
#include "morvik/serviceutil/ipp/spool.h"
#include "runtime/actor.h"
#include "zepipc/model/records.h"

namespace morvik::serviceutil::ipp {

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::ipp";
// The most a request's attributes may take before its document: far more than any print system sends.
inline constexpr std::size_t kMaxAttributesSize = 1024 * 1024;

using zepipc::model::SessionInfo;

// What the endpoint asks of the rest of the service.
class IntakeServices {
public:
    virtual ~IntakeServices() = default;
    // The user id owning the other end of the request's connection; none when it cannot be found.
    virtual std::optional<std::uint32_t> connection_owner(const websupport::Request& request) = 0;
    // The user id of the account the print system runs its backends as; none when the system has none.
    virtual boost::asio::awaitable<std::optional<std::uint32_t>> print_system_account() = 0;
    // The login name of the user id's account; none when the user database has none.
    virtual boost::asio::awaitable<std::optional<std::string>> login_name(std::uint32_t uid) = 0;
    // The session of the user, by user name; none when there is none or the cache cannot be asked.
    virtual boost::asio::awaitable<std::optional<SessionInfo>> find_session(std::string user_name) = 0;
    virtual boost::asio::awaitable<bool> is_online() = 0;
    virtual boost::asio::awaitable<heartbeat::Sent> send_heartbeat(const SessionInfo& session) = 0;
    virtual const ipcsupport::Notifier& notifier() const = 0;
};

// The service's: the kernel's socket diagnostics, cupsd's cups-files.conf and the user database, the session
// cache, the remoting actor's online state, the heartbeat and the apps' sockets.
std::shared_ptr<IntakeServices> service_intake_services(std::shared_ptr<const heartbeat::Heartbeat> heartbeat,
                                                        std::shared_ptr<const ipcsupport::Notifier> notifier);

struct EndpointSettings {
    std::filesystem::path temp_dir;  // where jobs are spooled
    bool injector = false;           // jobs go to document input without their data
    // How long a taken job's job-uuid answers a repeat of it; a restart comes within a second or two.
    std::chrono::steady_clock::duration repeat_window = std::chrono::minutes(1);
    SpoolLimits spool{};  // a job's size, the free space it leaves
};

// The user a requesting-user-name names: before the first "@", else after the first "\", else all of it.
std::string strip_domain(std::string_view user_name);

// The printer attributes of the queue of input port `port_id`; `printer_uri` is the request's own (copied with
// its syntax), an empty uri when it has none.
jaskar::ipp::AttributeGroup printer_attributes(std::int32_t port_id, const jaskar::ipp::Attribute* printer_uri);

class IppEndpoint final : public actor::web::PrintIntake {
public:
    IppEndpoint(EndpointSettings settings, std::shared_ptr<IntakeServices> services)
        : settings_(std::move(settings)), services_(std::move(services)) {}

    actor::web::Handled<websupport::Bytes> handle(std::int32_t port_id, websupport::Request& request,
                                                  actor::web::DocumentInputAddr document_input) override;
    // The same, handing jobs to any recipient of InputDocumentMsg.
    actor::web::Handled<websupport::Bytes> handle_request(std::int32_t port_id, websupport::Request& request,
                                                          runtime::Recipient<ipcsupport::InputDocumentMsg> input);
    // A job of an earlier run, taken up again at start-up: a repeat of it within the repeat window is answered
    // as taken.
    void taken_before(std::int32_t port_id, std::string user, std::string job_uuid);

private:
    struct Exchange;
    boost::asio::awaitable<commons::Result<jaskar::ipp::Message, std::string>> print_job(
        Exchange& exchange, runtime::Recipient<ipcsupport::InputDocumentMsg> input);
    // The user a Print-Job is filed under, as its poster decides it; none when the poster is refused.
    boost::asio::awaitable<std::optional<std::string>> job_user(const Exchange& exchange, const std::string& named);

    // A job taken, by what names it again when its print system sends it once more.
    struct TakenJob {
        std::int32_t port_id;
        std::string user;
        std::string job_uuid;
        std::int32_t job_id;
        std::chrono::steady_clock::time_point taken_at;
    };
    std::optional<std::int32_t> taken_already(std::int32_t port_id, const std::string& user,
                                              const std::string& job_uuid);
    void remember_taken(TakenJob job);

    EndpointSettings settings_;
    std::shared_ptr<IntakeServices> services_;
    std::atomic<std::int32_t> next_job_id_{1};
    std::mutex taken_mutex_;
    std::deque<TakenJob> taken_;  // oldest first, none older than the repeat window
};

}  // namespace morvik::serviceutil::ipp
