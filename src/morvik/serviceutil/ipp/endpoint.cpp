/*
 * Answers the IPP requests posted to the service's input ports and turns a Print-Job into a job
 * for document input. handle_request drives one request: read_message splits the body into decoded
 * attributes and the first document bytes, an Exchange carries both onward, the operation code
 * picks the answer, and what is left of the body is drained before encoding. print_job settles the
 * user, looks for a repeat, needs a session and, when online, a heartbeat, then spools, records
 * and hands over, in that order. The endpoint's own changing state is the job id counter and the
 * mutex-guarded list of taken jobs.
 */
#include "morvik/serviceutil/ipp/endpoint.h"

#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/accounts.h"
#include "commons/log.h"
#include "jaskar/ipp/codec.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/ipcsupport/job_record.h"
#include "morvik/serviceutil/ipp/spool.h"
#include "morvik/websupport/responses.h"
#include "platform/unix/cups.h"
#include "runtime/task.h"

namespace morvik::serviceutil::ipp {
namespace {
namespace asio = boost::asio;
namespace ipp = jaskar::ipp;
using commons::Err;
using ipp::GroupTag;
using ipp::Value;
using ipp::ValueTag;
using websupport::Bytes;
using Kind = zepipc::model::IpcMessage::Kind;

// The versions this endpoint speaks, and advertises.
// IPP/1.x and 2.x share one encoding and these operations; a client such as CUPS's ipp backend opens with 2.0,
// and refusing it would cost every job a second round.
bool supported_version(const ipp::Message& request) {
    // The major number alone decides: 1.0, 1.1 and 2.0 pass, 3.0 does not. The minor number is
    // ignored here and merely echoed by response_to.
    return request.version_major == 1 || request.version_major == 2;
}

// Starts every answer, errors included. IPP wants the charset and the natural language as the
// first two operation attributes, in this order, so callers append their groups behind the one
// made here.
ipp::Message response_to(const ipp::Message& request, std::uint16_t status) {
    ipp::Message response = ipp::Message::response(status, request.request_id);
    response.version_major = request.version_major;
    response.version_minor = request.version_minor;
    response.add_group(GroupTag::Operation)
        .add("attributes-charset", Value::string(ValueTag::Charset, "utf-8"))
        .add("attributes-natural-language", Value::string(ValueTag::NaturalLanguage, "en"));
    return response;
}

// Any id gives the same completed state, as nothing is looked up. Print-Job, the answer to a
// repeat and Get-Job-Attributes share it, so they describe a job alike.
ipp::AttributeGroup job_attributes(std::int32_t job_id) {
    ipp::AttributeGroup job{GroupTag::Job, {}};
    job.add("job-id", Value::integer(job_id))
        .add("job-state", Value::enumeration(9))  // completed: the job is document input's from here
        .add("job-state-reasons", Value::keyword("none"));
    return job;
}

std::vector<Value> keywords(std::initializer_list<const char*> words) {
    std::vector<Value> out;
    for (const char* word : words)
        out.push_back(Value::keyword(word));
    return out;
}

std::vector<Value> enums(std::initializer_list<std::int32_t> numbers) {
    std::vector<Value> out;
    for (std::int32_t n : numbers)
        out.push_back(Value::enumeration(n));
    return out;
}

// The first value's text when the attribute holds a nameWithoutLanguage.
std::optional<std::string> name_without_language(const ipp::Attribute& attribute) {
    // An attribute without values, or whose first value has another tag, counts as absent; later
    // values are not looked at. The tag is checked before the text is dereferenced below.
    if (attribute.values.empty() || attribute.values.front().tag != ValueTag::NameWithoutLanguage) return std::nullopt;
    return std::string(*attribute.values.front().as_string());
}

// An attribute of the right name but the wrong syntax does not end the search: a later one, in the
// same group or another, can still supply the name. The first usable one wins.
std::optional<std::string> requesting_user(const ipp::Message& request) {
    for (const auto& group : request.groups) {
        for (const auto& attribute : group.attributes) {
            if (attribute.name != "requesting-user-name") continue;
            if (auto name = name_without_language(attribute)) return name;
        }
    }
    return std::nullopt;
}

// The job-uuid a print system gives its job (CUPS sends it among the job attributes), in any group.
std::optional<std::string> job_uuid(const ipp::Message& request) {
    for (const auto& group : request.groups) {
        const ipp::Attribute* uuid = group.find("job-uuid");
        // A job-uuid of another syntax or without a value is passed over and the next group tried.
        // With none found the job is still printed, but a repeat of it cannot be recognised.
        if (uuid == nullptr || uuid->values.empty() || uuid->values[0].tag != ValueTag::Uri) continue;
        if (const auto text = uuid->values[0].as_string(); text && !text->empty()) return std::string(*text);
    }
    return std::nullopt;
}

// The job a Get-Job-Attributes names: its job-id, or the number that ends its job-uri.
std::optional<std::int32_t> requested_job(const ipp::Message& request) {
    const ipp::AttributeGroup* op = request.find_group(GroupTag::Operation);
    if (op == nullptr) return std::nullopt;
    // A job-id that has a value settles the matter: job-uri is not consulted after it, even when
    // that value is no integer.
    if (const ipp::Attribute* id = op->find("job-id"); id && !id->values.empty()) return id->values[0].as_integer();
    const ipp::Attribute* uri = op->find("job-uri");
    if (uri == nullptr || uri->values.empty() || !uri->values[0].as_string()) return std::nullopt;
    const std::string_view text = *uri->values[0].as_string();
    const std::string_view last = text.substr(text.rfind('/') + 1);
    std::int32_t job = 0;
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), job);
    // The whole last segment must be the number: "42x" stops before the end, and a number too
    // large for 32 bits sets ec. Either gives none, which handle_request answers as a bad request.
    if (last.empty() || ec != std::errc() || end != last.data() + last.size()) return std::nullopt;
    return job;
}

// Renders one value for the trace log, by the type its variant holds. A value without data shows
// its tag's name instead, and a type not listed falls to the last branch.
std::string value_text(const Value& value) {
    return std::visit(
        [&](const auto& data) -> std::string {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return ipp::tag_name(value.tag);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return std::to_string(data);
            } else if constexpr (std::is_same_v<T, bool>) {
                return data ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The ? format quotes and escapes the text, so a line break inside a client's
                // string cannot split the dump's one line per attribute.
                return fmt::format("{:?}", data);
            } else if constexpr (std::is_same_v<T, ipp::RangeOfInteger>) {
                return fmt::format("{}-{}", data.lower, data.upper);
            } else if constexpr (std::is_same_v<T, ipp::Resolution>) {
                return fmt::format("{}x{}/{}", data.cross_feed, data.feed, data.units);
            } else if constexpr (std::is_same_v<T, ipp::StringWithLanguage>) {
                return fmt::format("{:?} ({})", data.text, data.language);
            } else if constexpr (std::is_same_v<T, ipp::Collection>) {
                // Doubled braces print as single ones: a collection of three shows as {3 members},
                // its content left out.
                return fmt::format("{{{} members}}", data.members.size());
            } else {
                return "dateTime";
            }
        },
        value.data);
}

// The request's groups, one attribute a line.
std::string dump(const ipp::Message& request) {
    std::string out = fmt::format("IPP request {}.{}, operation 0x{:04x}, request id {}", request.version_major,
                                  request.version_minor, request.code, request.request_id);
    for (const auto& group : request.groups) {
        out += fmt::format("\n  {}", ipp::group_name(group.tag));
        for (const auto& attribute : group.attributes) {
            std::string values;
            for (const auto& value : attribute.values)
                values += (values.empty() ? "" : ", ") + value_text(value);
            // The tag shown is the first value's and stands for the whole list, so a mixed list is
            // labelled by its first member only. Two keywords print as "name (tag): a, b".
            out += fmt::format("\n    {} ({}): {}", attribute.name,
                               attribute.values.empty() ? "no value" : ipp::tag_name(attribute.values[0].tag), values);
        }
    }
    return out;
}

// The IPP message at the head of the body, and the document bytes read behind it. The pieces are gathered until
// the attributes' end has arrived and decoded then, once: a head sent in many small pieces (one HTTP/2 DATA frame
// each) costs time linear in its length.
asio::awaitable<commons::Result<std::pair<ipp::Message, Bytes>, std::string>> read_message(websupport::Body& body) {
    Bytes head;
    // Declared outside the loop so that the search for the end can carry on from piece to piece,
    // instead of starting over at each.
    ipp::AttributesEnd end;
    for (;;) {
        auto reading = body.next();
        auto piece = co_await std::move(reading);
        if (!piece) co_return Err{std::string(websupport::to_string(piece.error()))};
        // An empty optional is the end of the body, distinct from a read error, which has returned
        // above. It must not be dereferenced, hence the test before the insert.
        const bool ended = !*piece;
        if (!ended) head.insert(head.end(), (*piece)->begin(), (*piece)->end());
        const auto found = end.find(head);
        if (!found && !ended) {
            // Checked only while the end is still missing, so document bytes that arrive in the
            // same piece as the end do not count against the limit. Head may overshoot it by at
            // most the last piece read.
            if (head.size() > kMaxAttributesSize)
                co_return Err{fmt::format("IPP request attributes larger than {} bytes", kMaxAttributesSize)};
            continue;
        }
        // Reached with the end found, or with the body finished without one. In the second case
        // the decoder judges the incomplete bytes, and its error becomes the request's.
        auto decoded = ipp::decode(head);
        if (!decoded) co_return Err{decoded.error().message()};
        // Whatever follows the attributes is already document: with 300 bytes read and data_offset
        // 280, the last 20 go to rest. They are gone from the body, so the spool must write them
        // before it reads on.
        Bytes rest(head.begin() + static_cast<std::ptrdiff_t>(decoded->data_offset), head.end());
        co_return std::make_pair(std::move(decoded->message), std::move(rest));
    }
}

class ServiceIntakeServices final : public IntakeServices {
public:
    ServiceIntakeServices(std::shared_ptr<const heartbeat::Heartbeat> heartbeat,
                          std::shared_ptr<const ipcsupport::Notifier> notifier)
        : heartbeat_(std::move(heartbeat)), notifier_(std::move(notifier)) {}

    std::optional<std::uint32_t> connection_owner(const websupport::Request& request) override {
        // The qualified name picks the free function; unqualified, the lookup would find this
        // method itself and recurse. The same goes for is_online and login_name below.
        return websupport::connection_owner(request);
    }
    // Read at each job: an administrator may change cupsd's account and restart it while the service runs.
    asio::awaitable<std::optional<std::uint32_t>> print_system_account() override {
        auto reading = runtime::spawn_blocking([] { return platform::unix::cups::backend_uid(); });
        auto read = co_await std::move(reading).join();
        // Two layers: join fails when the task itself did not complete, and the inner optional is
        // empty when there is no such account. Both come out as none, and job_user then treats the
        // poster as an ordinary account.
        co_return read ? *read : std::nullopt;
    }
    asio::awaitable<std::optional<std::string>> login_name(std::uint32_t uid) override {
        // The user database may be a network's (NSS): not on the web server's thread.
        auto looking = runtime::spawn_blocking([uid] { return commons::login_name(uid); });
        auto found = co_await std::move(looking).join();
        // A lookup that did not complete reads like a missing account, so job_user refuses the job
        // rather than filing it under an unconfirmed name.
        co_return found ? *found : std::nullopt;
    }

    asio::awaitable<std::optional<SessionInfo>> find_session(std::string user_name) override {
        auto finding = actor::sessioncache::find_session(actor::sessioncache::SessionUserName{std::move(user_name)});
        co_return co_await std::move(finding);
    }
    asio::awaitable<bool> is_online() override { return websupport::is_online(); }
    asio::awaitable<heartbeat::Sent> send_heartbeat(const SessionInfo& session) override {
        return heartbeat_->send(session);
    }
    const ipcsupport::Notifier& notifier() const override { return *notifier_; }

private:
    std::shared_ptr<const heartbeat::Heartbeat> heartbeat_;
    std::shared_ptr<const ipcsupport::Notifier> notifier_;
};

}  // namespace

// One request's state, kept in handle_request's coroutine frame while print_job and job_user work
// on it by reference. It holds the HTTP request and body by reference too, so both must outlive
// it. print_job moves document_start out when it spools and reports back through leave_unread.
struct IppEndpoint::Exchange {
    std::int32_t port_id;
    const websupport::Request& http;  // its connection's ends
    ipp::Message request;
    Bytes document_start;  // the document's bytes read with the attributes
    websupport::Body& body;
    bool leave_unread = false;  // the rest of the body is not worth reading
};

std::shared_ptr<IntakeServices> service_intake_services(std::shared_ptr<const heartbeat::Heartbeat> heartbeat,
                                                        std::shared_ptr<const ipcsupport::Notifier> notifier) {
    return std::make_shared<ServiceIntakeServices>(std::move(heartbeat), std::move(notifier));
}

// "@" is looked for first and ends the matter: "DOM\ann@site" gives "DOM\ann", the backslash part
// kept. "DOM\ann" alone gives "ann", "ann" stays as it is, and "@site" gives an empty name.
std::string strip_domain(std::string_view user_name) {
    if (const auto at = user_name.find('@'); at != std::string_view::npos) return std::string(user_name.substr(0, at));
    if (const auto slash = user_name.find('\\'); slash != std::string_view::npos)
        return std::string(user_name.substr(slash + 1));
    return std::string(user_name);
}

// Only printer-name and printer-uri differ between queues and requests; port 7 is named "Input
// Port 7". The operations listed are the ones handle_request has cases for, so a case added or
// dropped there needs the same change here.
ipp::AttributeGroup printer_attributes(std::int32_t port_id, const ipp::Attribute* printer_uri) {
    ipp::AttributeGroup printer{GroupTag::Printer, {}};
    printer.add("charset-configured", Value::string(ValueTag::Charset, "utf-8"))
        .add("charset-supported", Value::string(ValueTag::Charset, "utf-8"))
        .add("document-format-default", Value::string(ValueTag::MimeMediaType, "application/pdf"))
        .add("document-format-supported", {Value::string(ValueTag::MimeMediaType, "application/pdf"),
                                           Value::string(ValueTag::MimeMediaType, "application/postscript")})
        .add("ipp-versions-supported", keywords({"1.0", "1.1"}))
        .add("operations-supported", enums({ipp::operation::kPrintJob, ipp::operation::kValidateJob,
                                            ipp::operation::kCancelJob, ipp::operation::kGetJobAttributes,
                                            ipp::operation::kGetJobs, ipp::operation::kGetPrinterAttributes}))
        .add("printer-make-and-model", Value::string(ValueTag::NameWithoutLanguage, "ZEP"))
        .add("printer-name", Value::string(ValueTag::NameWithoutLanguage, fmt::format("Input Port {}", port_id)))
        .add("printer-is-accepting-jobs", Value::boolean(true))
        .add("printer-state", Value::enumeration(3))
        .add("printer-state-reasons", Value::keyword("none"));
    // A null pointer means the request had no operation group or no printer-uri in it; an
    // attribute without values is treated the same way.
    if (printer_uri != nullptr && !printer_uri->values.empty()) {
        printer.add("printer-uri", printer_uri->values);
    } else {
        printer.add("printer-uri", Value::string(ValueTag::Uri, ""));
    }
    printer.add("uri-authentication-supported", Value::keyword("none"))
        .add("uri-security-supported", Value::keyword("none"))
        .add("print-color-mode-supported", keywords({"monochrome", "color"}))
        .add("print-color-mode-default", Value::keyword("color"))
        .add("copies-default", Value::integer(1))
        .add("copies-supported", Value{ValueTag::RangeOfInteger, ipp::RangeOfInteger{1, 9999}})
        .add("multiple-document-handling-supported",
             keywords({"separate-documents-uncollated-copies", "separate-documents-collated-copies"}))
        .add("sides-default", Value::keyword("one-sided"))
        .add("sides-supported", keywords({"one-sided", "two-sided-long-edge", "two-sided-short-edge"}))
        .add("pdl-override-supported", Value::keyword("not-attempted"))
        .add("compression-supported", Value::keyword("none"))
        // The default (3, none) is among the supported values, as a client checks.
        .add("finishings-supported", enums({3, 4, 5, 7}))
        .add("finishings-default", Value::enumeration(3))
        .add("media-source-supported",
             keywords({"auto", "manual", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "tray-6"}))
        .add("output-bin-supported", keywords({"tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "tray-6"}))
        .add("output-bin-default", Value::keyword("tray-1"));
    return printer;
}

actor::web::Handled<Bytes> IppEndpoint::handle(std::int32_t port_id, websupport::Request& request,
                                               actor::web::DocumentInputAddr document_input) {
    // Wraps the address as a plain recipient and returns the other method's awaitable. The request
    // stays a reference throughout, so the caller must keep it alive until that awaitable has
    // finished.
    return handle_request(port_id, request, runtime::Recipient<ipcsupport::InputDocumentMsg>(std::move(document_input)));
}

// Two kinds of failure leave here. What IPP can express becomes a response with a status and is
// encoded like a success; an unreadable body, a failed spool or a failed encoding returns Err,
// without an IPP answer and, for the first two, without draining.
actor::web::Handled<Bytes> IppEndpoint::handle_request(std::int32_t port_id, websupport::Request& request,
                                                       runtime::Recipient<ipcsupport::InputDocumentMsg> input) {
    auto reading = read_message(request.body);
    auto message = co_await std::move(reading);
    if (!message) co_return Err{std::move(message).error()};
    Exchange exchange{port_id, request, std::move(message->first), std::move(message->second), request.body};
    // Refers to the message inside the exchange, since the one read has been moved from.
    const ipp::Message& ipp_request = exchange.request;
    // The level is tested first so that the dump, which walks every attribute, is not built when
    // nobody logs it.
    if (commons::log::enabled(commons::log::Level::Trace, kLogTarget)) LOG_TRACE("{}", dump(ipp_request));

    ipp::Message response;
    // Comes before the operation code, so a request of another major version does not reach
    // print_job. It is still drained and answered like the rest.
    if (!supported_version(ipp_request)) {
        response = response_to(ipp_request, ipp::status::kServerErrorVersionNotSupported);
    } else {
        switch (ipp_request.code) {
            case ipp::operation::kPrintJob: {
                auto printing = print_job(exchange, std::move(input));
                auto printed = co_await std::move(printing);
                if (!printed) co_return Err{std::move(printed).error()};
                response = std::move(*printed);
                break;
            }
            case ipp::operation::kValidateJob:
            case ipp::operation::kCancelJob:
            case ipp::operation::kGetJobs: response = response_to(ipp_request, ipp::status::kSuccessfulOk); break;
            case ipp::operation::kGetJobAttributes:
                // The number is not compared with the jobs taken; whichever one the client names
                // is reported as completed.
                if (auto job = requested_job(ipp_request)) {
                    response = response_to(ipp_request, ipp::status::kSuccessfulOk);
                    response.groups.push_back(job_attributes(*job));
                } else {
                    response = response_to(ipp_request, ipp::status::kClientErrorBadRequest);
                }
                break;
            case ipp::operation::kGetPrinterAttributes: {
                response = response_to(ipp_request, ipp::status::kSuccessfulOk);
                const ipp::AttributeGroup* op = ipp_request.find_group(GroupTag::Operation);
                response.groups.push_back(printer_attributes(port_id, op ? op->find("printer-uri") : nullptr));
                break;
            }
            default:
                LOG_TRACE("Unsupported operation: {}", ipp_request.code);
                response = response_to(ipp_request, ipp::status::kServerErrorOperationNotSupported);
        }
    }
    // Whatever the request still carries is read, so the client has finished sending when it reads the answer.
    if (!exchange.leave_unread) {
        auto draining = drain(request.body);
        co_await std::move(draining);
    }
    Bytes out;
    if (auto written = ipp::encode(response, out); !written) co_return Err{written.error().message()};
    co_return out;
}

asio::awaitable<commons::Result<ipp::Message, std::string>> IppEndpoint::print_job(
    Exchange& exchange, runtime::Recipient<ipcsupport::InputDocumentMsg> input) {
    const ipp::Message& request = exchange.request;
    LOG_DEBUG("Print-Job for input port {}", exchange.port_id);
    std::string job_name;
    if (const ipp::AttributeGroup* op = request.find_group(GroupTag::Operation)) {
        // Only the operation group is searched, unlike the user name. A missing name or another
        // syntax leaves it empty and does not refuse the job.
        if (const ipp::Attribute* name = op->find("job-name")) job_name = name_without_language(*name).value_or("");
    }
    const auto user = requesting_user(request);
    if (!user) {
        LOG_WARN("Missing requesting-user-name attribute");
        co_return response_to(request, ipp::status::kClientErrorBadRequest);
    }
    auto deciding = job_user(exchange, *user);
    const std::optional<std::string> decided = co_await std::move(deciding);
    if (!decided) co_return response_to(request, ipp::status::kClientErrorNotAuthorized);
    const std::string& user_name = *decided;
    const std::optional<std::string> uuid = job_uuid(request);
    if (uuid) {
        // Asked before the session and the heartbeat, so a repeat is answered as taken even when
        // its user has signed out since or the print server no longer responds. The key uses the
        // decided user, not the name the request gave.
        if (const auto job_id = taken_already(exchange.port_id, user_name, *uuid)) {
            LOG_DEBUG("Job {} for input port {} was taken already as job {}", *uuid, exchange.port_id, *job_id);
            ipp::Message response = response_to(request, ipp::status::kSuccessfulOk);
            response.groups.push_back(job_attributes(*job_id));
            co_return response;
        }
    }
    auto finding = services_->find_session(user_name);
    const std::optional<SessionInfo> session = co_await std::move(finding);
    if (!session) {
        // Held by CUPS rather than tried again: the queue goes on with the next job meanwhile.
        LOG_WARN("Missing session info, is frontend running?");
        co_return response_to(request, ipp::status::kCupsErrorAccountInfoNeeded);
    }
    auto asking = services_->is_online();
    // Offline, the job is accepted without a heartbeat. Online, a failed one stops it here, before
    // any of the document is written to disk.
    if (co_await std::move(asking)) {
        auto beating = services_->send_heartbeat(*session);
        if (auto sent = co_await std::move(beating); !sent) {
            LOG_WARN("{}", sent.error());
            services_->notifier().notify(Kind::ServerError, session->session_id);
            co_return response_to(request, ipp::status::kServerErrorDeviceError);
        }
    }

    // Stays empty in injector mode. The hand-over passes it on as it is, and the clean-up after a
    // failed hand-over checks it.
    std::optional<std::string> file_path;
    if (settings_.injector) {
        LOG_DEBUG("Skipping IPP data stream in injector mode");
    } else {
        // The bytes read along with the attributes go in first and the body continues them. From
        // here document_start is moved from and must not be used again.
        auto spooling =
            spool_document(settings_.temp_dir, std::move(exchange.document_start), exchange.body, settings_.spool);
        auto spooled = co_await std::move(spooling);
        if (!spooled) {
            // Size and space have IPP answers of their own, and reading on would be wasted, so the
            // body is left. Any other failure leaves the switch and fails the whole request.
            switch (spooled.error().kind) {
                case SpoolError::Kind::TooLarge:
                    exchange.leave_unread = true;
                    co_return response_to(request, ipp::status::kClientErrorRequestEntityTooLarge);
                case SpoolError::Kind::NoSpace:
                    exchange.leave_unread = true;
                    co_return response_to(request, ipp::status::kServerErrorBusy);
                case SpoolError::Kind::Failed: break;
            }
            co_return Err{std::move(spooled).error().text};
        }
        file_path = spooled->string();
        // Answered successful-ok, the job is the service's alone: its record is on disk first.
        ipcsupport::JobRecord record =
            ipcsupport::accepted_job(commons::Uuid::parse(spooled->filename().string()).value_or(commons::Uuid::nil()),
                                     exchange.port_id, job_name, *session);
        record.requesting_user = user_name;
        record.job_uuid = uuid;
        // Disk work runs off the web server's thread. The path is copied into the task because the
        // clean-up below needs it again; the record is moved, being of no further use here.
        auto committing = runtime::spawn_blocking(
            [path = *spooled, record = std::move(record)] { return ipcsupport::write_record(path, record); });
        auto committed = co_await std::move(committing).join();
        // A true inner value is an error code, so *committed means the write failed, while
        // !committed means the task never delivered a result. Only a finished task with an empty
        // code lets the job go on.
        if (!committed || *committed) {
            LOG_ERROR("Job for input port {} refused, its record cannot be kept: {}", exchange.port_id,
                      committed ? committed->message() : std::string(runtime::to_string(committed.error())));
            // The file goes before the answer does: a refused job stays with the print system, and
            // a copy left here could be printed as well when it is sent again.
            auto removing = runtime::spawn_blocking([path = *spooled] { ipcsupport::remove_job(path); });
            (void)co_await std::move(removing).join();
            co_return response_to(request, ipp::status::kServerErrorBusy);
        }
    }
    ipcsupport::InputDocumentMsg job{file_path, domain::InputPortId(exchange.port_id), std::move(job_name), *session, 0};
    auto handing_over = input.send(std::move(job));
    // Until send succeeds the file and record are still this method's to remove; afterwards
    // document input owns them and they must not be touched here.
    if (auto handed = co_await std::move(handing_over); !handed) {
        LOG_WARN("Job for input port {} not taken, document input is not running: {}", exchange.port_id,
                 handed.error());
        if (file_path) {
            auto removing = runtime::spawn_blocking([path = *file_path] { ipcsupport::remove_job(path); });
            (void)co_await std::move(removing).join();
        }
        co_return response_to(request, ipp::status::kServerErrorServiceUnavailable);
    }
    // Drawn only once the job is handed over, so refused jobs use up no number. fetch_add returns
    // the value before adding, so the first id of a run is 1, and concurrent requests get
    // different ones.
    const std::int32_t job_id = next_job_id_.fetch_add(1);
    // Remembered only after the hand-over: noted earlier, a job refused above would be answered as
    // taken when sent again, and never be printed.
    if (uuid) remember_taken({exchange.port_id, user_name, *uuid, job_id, std::chrono::steady_clock::now()});
    ipp::Message response = response_to(request, ipp::status::kSuccessfulOk);
    response.groups.push_back(job_attributes(job_id));
    co_return response;
}

asio::awaitable<std::optional<std::string>> IppEndpoint::job_user(const Exchange& exchange,
                                                                  const std::string& requesting) {
    const std::string named = strip_domain(requesting);
    // Asked first because nothing the request says counts until its poster is known; without an
    // owner there is no account to file the job under.
    const std::optional<std::uint32_t> owner = services_->connection_owner(exchange.http);
    if (!owner) {
        LOG_WARN("Print-Job for input port {} refused: the owner of the connection from {} cannot be found",
                 exchange.port_id, exchange.http.remote.to_string());
        co_return std::nullopt;
    }
    // The print system hands on the jobs of its users, each naming its own.
    if (*owner == 0) co_return named;
    auto asking = services_->print_system_account();
    const std::optional<std::uint32_t> print_system = co_await std::move(asking);
    // Both sides are optionals and owner holds a value here, so a missing print system account
    // never matches and the poster falls through to its own login name.
    if (print_system == owner) co_return named;
    auto naming = services_->login_name(*owner);
    std::optional<std::string> login = co_await std::move(naming);
    if (!login) {
        LOG_WARN("Print-Job for input port {} refused: user {} has no account", exchange.port_id, *owner);
        co_return std::nullopt;
    }
    // A mismatch is logged, not refused: when ann's account posts a job naming "bob@site", "bob"
    // differs from "ann" and the job is filed under ann. The comparison is exact, so a difference
    // in case also warns.
    if (*login != named) {
        LOG_WARN("Print-Job for input port {} from user {} ({}) names {:?}: taken as {}'s own", exchange.port_id,
                 *owner, *login, requesting, *login);
    }
    co_return login;
}

std::optional<std::int32_t> IppEndpoint::taken_already(std::int32_t port_id, const std::string& user,
                                                       const std::string& job_uuid) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(taken_mutex_);
    // Old entries are dropped from the front, which relies on remember_taken appending at the
    // back. With a window of one minute, a job taken 59 seconds ago still matches and one taken
    // exactly 60 seconds ago is gone.
    while (!taken_.empty() && now - taken_.front().taken_at >= settings_.repeat_window)
        taken_.pop_front();
    // Queue, user and uuid must all agree, so the same uuid from another user or on another queue
    // is a new job. A match does not renew taken_at: the window runs from the first taking.
    for (const auto& job : taken_)
        if (job.port_id == port_id && job.user == user && job.job_uuid == job_uuid) return job.job_id;
    return std::nullopt;
}

// The window counts from this call, not from when the earlier run took the job. A fresh id is
// drawn from this run's counter, and a repeat is answered with that one.
void IppEndpoint::taken_before(std::int32_t port_id, std::string user, std::string job_uuid) {
    remember_taken(
        {port_id, std::move(user), std::move(job_uuid), next_job_id_.fetch_add(1), std::chrono::steady_clock::now()});
}

void IppEndpoint::remember_taken(TakenJob job) {
    // The mutex is not recursive, so this must not be called with it held. Nothing is pruned here;
    // expired entries stay until the next taken_already.
    std::lock_guard lock(taken_mutex_);
    taken_.push_back(std::move(job));
}

}  // namespace morvik::serviceutil::ipp
