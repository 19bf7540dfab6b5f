/*
 * Builds the document record and the first trigger context for one spooled job. prepare_document
 * obtains the header through read_header, gives its language to document_type_of and its variables
 * to job_details, and job_details calls metadata_json for the full set. The parts share no state
 * and pass only values along. A missing or unparsable value turns into a default on the way, so
 * callers get no error to handle.
 */
#include "morvik/documentsupport/documentsupport.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "commons/json/compact_writer.h"
#include "commons/log.h"
#include "commons/uuid.h"
#include "voskel/sandbox/sandbox.h"

namespace morvik::documentsupport {
namespace {

using Vars = std::map<std::string, std::string>;

// Null means the variable is absent; a variable set to an empty string still gives a pointer. The
// pointer refers into `vars` and is valid only while that map keeps the entry.
const std::string* find(const Vars& vars, std::string_view name) {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? nullptr : &it->second;
}

// A decimal 32-bit number with an optional sign and nothing around it.
std::optional<std::int32_t> parse_int(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed by hand. The second
    // check keeps "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "4x", where from_chars stops after the 4 without
    // an error; "2147483648" fails through `ec` as out of range.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fallback stands in for an absent variable and for one that is no number. Negative numbers
// pass through: "-1" gives -1.
std::int32_t int_or(const Vars& vars, std::string_view name, std::int32_t fallback) {
    const std::string* value = find(vars, name);
    if (value == nullptr) return fallback;
    return parse_int(*value).value_or(fallback);
}

// The received document is outside input: its header is parsed by a confined render child, never here.
pjl::PjlInfo read_header(const std::string& path) {
    const auto config = zepmorvik::config::current();
    voskel::sandbox::SandboxSettings sandbox;
    sandbox.user = config->render_user;
    sandbox.job_root = zepmorvik::init::render_dir(*config);
    sandbox.time_limit = std::chrono::seconds(config->render_time_limit);
    sandbox.time_per_mib = std::chrono::seconds(config->render_time_per_mib);
    // Shifting by 20 turns MiB into bytes: 512 becomes 536870912. The value is widened first
    // because 4096 MiB no longer fits in 32 bits.
    sandbox.memory_limit = std::uint64_t{config->render_memory_limit} << 20;
    auto header = voskel::sandbox::read_header_in_child(path, sandbox);
    if (header) return std::move(*header);
    LOG_DEBUG("No header read from {}: {}", path, header.error().to_string());
    return {};
}

}  // namespace

domain::DocumentType document_type_of(std::string_view language) {
    if (language == "PDF") return domain::DocumentType::Pdf;
    if (language == "POSTSCRIPT") return domain::DocumentType::Postscript;
    if (language == "PCLXL") return domain::DocumentType::Pcl6;
    return domain::DocumentType::Unknown;
}

// The map iterates in name order, so equal variables give identical text and documents prepared
// twice compare equal.
std::string metadata_json(const Vars& vars) {
    commons::json::CompactWriter out;
    out.begin_object();
    for (const auto& [name, value] : vars)
        out.key(name).string(value);
    out.end_object();
    return std::move(out).text();
}

domain::DocumentDetails job_details(const Vars& vars, const domain::User& user, domain::UnixDateTime now) {
    domain::DocumentDetails details;
    details.provider_id = user.provider_id;
    details.user_name = user.user_name;
    // Without the variable the field keeps its initial value; once it is present, everything but
    // "LONG" gives Short, "OFF" included.
    if (const std::string* duplex = find(vars, "TRQDUPLEX"))
        details.duplex_type = *duplex == "LONG" ? domain::DuplexType::Long : domain::DuplexType::Short;
    if (const std::string* mode = find(vars, "TRQCOLORMODE")) details.grayscale = *mode != "COLOR";
    details.total_pages = int_or(vars, "TRQPAGECOUNT", 0);
    // Needs both `grayscale` and `total_pages` set above: 4 pages in colour give 4, 3 pages in
    // grayscale give 0.
    details.color_pages = details.grayscale ? 0 : details.total_pages;
    const std::string* size = find(vars, "TRQMEDIASIZE");
    details.paper_size = size ? *size : "A4";
    details.copies = int_or(vars, "TRQCOPIES", 1);
    details.metadata = metadata_json(vars);
    details.date_time = now;
    details.job_type = domain::JobType::Print;
    return details;
}

triggers::TriggerContext prepare_document(ipcsupport::InputDocumentMsg message, domain::InputPort port,
                                          domain::User user, domain::AccountId account_id,
                                          std::optional<JobIdentity> identity) {
    const pjl::PjlInfo header = message.file_path ? read_header(*message.file_path) : pjl::PjlInfo{};
    LOG_DEBUG("{}", header);
    // One reading of the clock for both stamps; before 1970 reads as 1970.
    const domain::UnixDateTime now{
        std::max<std::int64_t>(0, identity ? identity->accepted.millis : domain::UnixDateTime::now().millis)};

    domain::Document document;
    document.uuid = identity ? identity->document_id : commons::Uuid::new_v4();
    document.document_name = std::move(message.document_name);
    document.document_type = document_type_of(header.language);
    // Reads `user`, so it has to run before `user` is moved into the context below.
    document.document_details = job_details(header.vars, user, now);
    document.input_port_name = port.port_name;
    document.status = domain::DocumentStatus::Received;
    document.created_date = now;
    document.input_port_node_id = port.node_id;

    triggers::TriggerContext context;
    // Copied out of `port` before `port` itself is moved; a port without an output port leaves the
    // context's pointer null.
    if (port.output_port) context.output_port = std::make_shared<const domain::OutputPort>(*port.output_port);
    context.user = std::make_shared<const domain::User>(std::move(user));
    context.document = std::make_shared<const domain::Document>(std::move(document));
    context.input_port = std::make_shared<const domain::InputPort>(std::move(port));
    // Set whenever the message names a file, even if its header could not be read.
    if (message.file_path) context.document_path = std::make_shared<const std::string>(std::move(*message.file_path));
    context.account_id = account_id;
    return context;
}

}  // namespace morvik::documentsupport
