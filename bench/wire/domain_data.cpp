/*
 * Builds fixed sample records from an index and encodes them, so that different decoders can be
 * run on the same input. The small builders derive their varying fields from the index, with no
 * clock or random source, so equal counts give equal records. make_envelope collects those records
 * in responses, wraps the responses as delivery messages and moves the finished list into one
 * envelope. envelope_bytes keeps the encoding of one such envelope. Several fields agree across
 * builders, so a changed offset or modulus in one can break the match with another.
 */
#include "domain_data.h"

#include <string>
#include <utility>

#include "com/kls/trqng/domain/midlevel.wire.h"
#include "com/kls/trqng/domain/responses.wire.h"
#include "wire/codec.h"

namespace wire::bench {

namespace pb = domain::pb;

std::string text(const char* head, int number, const char* tail) {
    std::string s = head;
    s += std::to_string(number);
    s += tail;
    return s;
}

namespace {

// Adding 100,000,000,000 gives twelve digits without padding: 7 becomes 100000000007. n must not
// be negative, as a shorter number would make the substr position wrap round and throw.
std::string uuid(int n) {
    std::string digits = std::to_string(100'000'000'000 + n);
    return "6f1c2d3e-8a9b-4c5d-9e0f-" + digits.substr(digits.size() - 12);
}

pb::RDocument document(int i) {
    pb::RDocument d;
    d.document_id = uuid(i);
    d.document_name = text("Quarterly report ", i, " (final).pdf");
    d.document_type = 1 + i % 10;
    d.storage_details.emplace().primary_storage_id = uuid(90'000 + i % 4);
    auto& job = d.document_details.emplace();
    job.provider_id = 3;
    job.user_name = text("user", i % 200, "@example.org");
    job.total_pages = 1 + i % 40;
    job.color_pages = i % 7;
    job.duplex_type = i % 3;
    job.paper_size = i % 2 == 0 ? "A4" : "Letter";
    job.copies = 1;
    job.is_grayscale = i % 2 == 1;
    job.metadata = R"({"application":"Preview","host":"mac-0042"})";
    // LL makes the product 64 bits wide; as an int it would overflow from i = 35,792.
    job.date_time = 1'700'000'000'000 + i * 60'000LL;
    job.job_type = 0;
    // The same remainder sets duplex_type, so the documents with tags are exactly those with
    // duplex_type 0.
    if (i % 3 == 0) {
        auto& group = job.tag_group.emplace();
        group.id = 7;
        group.group_name = "Departments";
        for (int t = 0; t < 2; ++t) {
            pb::RTag tag;
            tag.id = 70 + t;
            tag.group_id = 7;
            tag.tag_name = t == 0 ? "Finance" : "Legal";
            group.tags.push_back(std::move(tag));
        }
    }
    d.document_status = i % 6;
    d.input_port_name = text("Floor ", i % 5, " secure queue");
    d.created_date = 1'700'000'000'000 + i * 60'000LL;
    if (i % 4 == 0) d.conversion_try_count = 1;
    // Name and node id use the same remainder and match input_port: document 7 gets "Floor 2
    // secure queue" and 5002, as input_port(2) does.
    d.input_port_node_id = 5'000 + i % 5;
    return d;
}

pb::RUser user(int i) {
    pb::RUser u;
    u.name = text("user", i);
    const std::pair<int, std::string> details[] = {
        {0, text("User Number ", i)},
        {1, text("user", i, "@example.org")},
        {4, text("04", 1'000'000 + i, "A9")},
        {11, "Accounting"},
    };
    for (const auto& [type, data] : details) {
        pb::RUserDetail detail;
        detail.detail_type = type;
        detail.detail_data = data;
        u.details.push_back(std::move(detail));
    }
    u.active = i % 9 != 0;
    // One to three groups: user 5 gets group-0 to group-2. A group depends on g alone, so users
    // share identical groups.
    for (int g = 0; g < 1 + i % 3; ++g) {
        pb::RGroup group;
        group.name = text("group-", g);
        group.priority = g;
        group.dn = text("cn=group-", g, ",ou=groups,dc=example,dc=org");
        group.provider_id = 3;
        group.id = 300 + g;
        u.groups.push_back(std::move(group));
    }
    // The id that account(0) gets.
    u.account_id = 11;
    u.provider_id = 3;
    u.id = 10'000 + i;
    u.created_date = 1'690'000'000'000 + i;
    return u;
}

pb::RAccount account(int i) {
    pb::RAccount a;
    a.account_type = 2;
    a.name = text("Customer ", i);
    a.domain_names = {text("c", i, ".example.org"), text("print.c", i, ".example.org")};
    a.configuration = R"({"encryption":{"enabled":true},"retentionDays":30,"pkix":{"enabled":false}})";
    a.node_id = 2'000 + i;
    a.id = 11 + i;
    a.uuid = uuid(50'000 + i);
    auto& created = a.creation_date.emplace();
    created.instant = 1'680'000'000'000 + i;
    created.zone_offset_in_secs = 3600;
    return a;
}

pb::RInputPortExtended input_port(int i) {
    pb::RInputPortExtended e;
    auto& port = e.input_port;
    port.id = 400 + i;
    port.name = text("Floor ", i, " secure queue");
    port.port_type = i % 2;
    auto& out = port.output_port.emplace();
    out.name = text("printer-", i);
    out.address = text("ipp://10.0.", i % 250, ".17/ipp/print");
    out.port_type = 1;
    // Selects the printer member of the details and returns a reference to it, so the fields below
    // are filled in place.
    auto& printer = out.details.details_type.set_printer_details();
    printer.vendor = "Generic";
    printer.is_embedded = false;
    printer.ip_reader_address = "";
    out.configuration = R"({"ignoreSslErrors":false})";
    out.node_id = 6'000 + i;
    out.id = 600 + i;
    out.created_date = 1'685'000'000'000 + i;
    port.configuration = "{}";
    port.node_id = 5'000 + i;
    port.created_date = 1'685'000'000'000 + i;
    auto& location = e.location.emplace();
    location.id = 30 + i % 3;
    location.account_id = 11;
    location.name = "Head office";
    pb::RLocationIdentifier gateway;
    gateway.location_type = 1;
    gateway.string_data = {"10.0.0.1"};
    location.identifiers.push_back(std::move(gateway));
    // Ports cycle through ten accounts, equal to the first ten that make_envelope lists: port 12
    // carries account(2), whose id is 13.
    e.account = account(i % 10);
    return e;
}

pb::RRemoteDeliveryMessage response(pb::RMidLevelResponse r) {
    pb::RRemoteDeliveryMessage m;
    m.message_type.set_mid_level_response(std::move(r));
    return m;
}

}  // namespace

pb::REnvelope make_envelope(int documents, int users, int accounts, int ports) {
    pb::RListMessage list;
    // Documents in pages of 100, as a search answers them.
    for (int first = 0; first < documents; first += 100) {
        pb::RMidLevelResponse r;
        auto& page = r.response_type.set_document();
        // The second bound ends a page and the first cuts the last one short: 250 documents give
        // pages of 100, 100 and 50. Zero documents give no document response, while the other
        // lists are sent even when empty.
        for (int i = first; i < documents && i < first + 100; ++i)
            page.documents.push_back(document(i));
        // page refers into r, so the page must be full before r is moved away.
        list.messages.push_back(response(std::move(r)));
    }
    pb::RMidLevelResponse u;
    auto& user_list = u.response_type.set_user();
    for (int i = 0; i < users; ++i)
        user_list.users.push_back(user(i));
    list.messages.push_back(response(std::move(u)));

    pb::RMidLevelResponse a;
    auto& account_list = a.response_type.set_account();
    for (int i = 0; i < accounts; ++i)
        account_list.accounts.push_back(account(i));
    account_list.logo = Bytes(2048, 0x5a);
    // The accounts travel wrapped twice in optional messages, as a forwarded reply does.
    pb::RRemoteDeliveryMessage inner = response(std::move(a));
    // Each pass puts the current message inside a new outer one, which then becomes the current
    // message for the next pass.
    for (int level = 0; level < 2; ++level) {
        pb::RRemoteDeliveryMessage outer;
        outer.message_type.set_optional_message().message = std::move(inner);
        inner = std::move(outer);
    }
    list.messages.push_back(std::move(inner));

    pb::RMidLevelResponse p;
    auto& port_list = p.response_type.set_input_port_extended();
    for (int i = 0; i < ports; ++i)
        port_list.ports.push_back(input_port(i));
    list.messages.push_back(response(std::move(p)));

    pb::REnvelope envelope;
    envelope.protocol_version = 3;
    envelope.application_name = "vortad";
    auto& delivery = envelope.content_type.set_remote_delivery();
    delivery.message.message_type.set_list_message(std::move(list));
    delivery.target_host = "akka://ZEP@10.0.0.5:2552";
    delivery.target_actor_path = "/user/remoting";
    delivery.sender_host = "mac-0042";
    delivery.sender_actor_path = "/user/remoting/proxy";
    delivery.is_response = true;
    return envelope;
}

const std::vector<std::uint8_t>& envelope_bytes() {
    // The first call pays for building and encoding, so make it before measuring starts, as the
    // memory benchmark does before it forks.
    static const std::vector<std::uint8_t> bytes = encode_to_vector(make_envelope(300, 200, 100, 50));
    return bytes;
}

}  // namespace wire::bench
