/*
 * Wraps a job's server so that each request is first looked for in the job's journal and sent only
 * when no usable answer is kept there. A request method turns its arguments into bytes, calls the
 * wrapped server for an awaitable that has not started yet, and hands both to journaled, which
 * either decodes the kept answer or awaits the call and keeps what it brings. The put functions
 * write those bytes and the take functions read answers back, so the two must agree on layout for
 * each answer type. Values carry no type or field names: order and lengths alone give the bytes
 * their meaning.
 */
#include "morvik/triggers/journal.h"

#include <utility>

#include "com/kls/trqng/domain/responses.wire.h"
#include "wire/codec.h"

namespace morvik::triggers {
namespace kept {
namespace {

// Highest byte first, whatever the machine's own order: 258 goes as 00 00 01 02. The shift is
// signed so that the loop can end, at -8.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length ahead keeps neighbouring values apart: the texts "ab" and "c" give other bytes than
// "a" and "bc", so two requests with different arguments do not run together into the same key.
void put_block(Bytes& out, std::span<const std::uint8_t> bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

template <class Record>
void put_record(Bytes& out, const Record& record) {
    put_block(out, wire::encode_to_vector(record.to_wire()));
}

// The span returned points into the reader's bytes and is valid only as long as they are. When the
// length can be read but the body is short, the four length bytes are already consumed, so a
// caller has to give up on the reader after a failure.
std::optional<std::span<const std::uint8_t>> take_block(Reader& in) {
    const auto length = in.take(4);
    if (!length) return std::nullopt;
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit. The bytes 00 00 01 02 give 256 + 2 = 258.
    const std::uint32_t n = (std::uint32_t{(*length)[0]} << 24) | (std::uint32_t{(*length)[1]} << 16) |
                            (std::uint32_t{(*length)[2]} << 8) | std::uint32_t{(*length)[3]};
    return in.take(n);
}

// Wire stands first because it cannot be deduced and each caller names it, while Record follows
// from the argument. On failure out keeps the value it had.
template <class Wire, class Record>
bool take_record(Reader& in, Record& out) {
    const auto block = take_block(in);
    if (!block) return false;
    auto wire = wire::decode<Wire>(*block);
    if (!wire) return false;
    out = Record::from_wire(*wire);
    return true;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
    // Checked before first and subspan, which are undefined beyond the span's end. A failed take
    // consumes nothing, and taking 0 bytes succeeds even at the end, so an empty block reads back
    // as empty and not as an error.
    if (bytes_.size() < n) return std::nullopt;
    const auto front = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return front;
}

void put(Bytes& out, bool value) {
    out.push_back(value ? 1 : 0);
}
// Negative values go as their two's complement, -1 as FF FF FF FF, and the matching take casts
// them back. Ids, list counts and the presence-flagged ids of the header's templates all pass
// through here.
void put(Bytes& out, std::int32_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
}
// Text has no matching take, and neither have uuids, documents, tags and e-mail intents: they
// occur only in requests, which are handed to the journal as bytes and not decoded here.
void put(Bytes& out, std::string_view text) {
    put_block(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
// No length goes ahead, since a UUID has a fixed size of 16 bytes.
void put(Bytes& out, const commons::Uuid& id) {
    out.insert(out.end(), id.bytes().begin(), id.bytes().end());
}
void put(Bytes& out, const domain::Account& account) {
    put_record(out, account);
}
void put(Bytes& out, const domain::User& user) {
    put_record(out, user);
}
void put(Bytes& out, const domain::InputPort& port) {
    put_record(out, port);
}
void put(Bytes& out, const domain::OutputPort& port) {
    put_record(out, port);
}
void put(Bytes& out, const domain::Document& document) {
    put_record(out, document);
}
void put(Bytes& out, const domain::TagGroup& group) {
    put_record(out, group);
}
void put(Bytes& out, const domain::Tag& tag) {
    put_record(out, tag);
}
void put(Bytes& out, const domain::StorageDetails& details) {
    put_record(out, details);
}
void put(Bytes& out, const domain::TemplateConfig& config) {
    put_record(out, config);
}
void put(Bytes& out, const domain::MessagingConfig& config) {
    put_record(out, config);
}
void put(Bytes& out, const domain::EmailMessageSendIntent& intent) {
    put_record(out, intent);
}
// Being no template, this overload wins over the header's one for vectors, which would need a put
// for a single trigger. The whole list goes as one block holding a response message, and the take
// for triggers unwraps the same message.
void put(Bytes& out, const std::vector<domain::Trigger>& triggers) {
    domain::pb::RTriggerResponse response;
    response.triggers = domain::triggers_to_wire(triggers);
    put_block(out, wire::encode_to_vector(response));
}

bool take(Reader& in, bool& value) {
    const auto byte = in.take(1);
    // Only 0 and 1 are accepted. This byte is also the presence flag of an optional, so any other
    // value makes the kept answer undecodable, and journaled then sends the request.
    if (!byte || (*byte)[0] > 1) return false;
    value = (*byte)[0] == 1;
    return true;
}
bool take(Reader& in, std::int32_t& value) {
    const auto bytes = in.take(4);
    if (!bytes) return false;
    value = static_cast<std::int32_t>((std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
                                      (std::uint32_t{(*bytes)[2]} << 8) | std::uint32_t{(*bytes)[3]});
    return true;
}
bool take(Reader& in, domain::Account& account) {
    return take_record<domain::pb::RAccount>(in, account);
}
bool take(Reader& in, domain::User& user) {
    return take_record<domain::pb::RUser>(in, user);
}
bool take(Reader& in, domain::InputPort& port) {
    return take_record<domain::pb::RInputPort>(in, port);
}
bool take(Reader& in, domain::OutputPort& port) {
    return take_record<domain::pb::ROutputPort>(in, port);
}
bool take(Reader& in, domain::TagGroup& group) {
    return take_record<domain::pb::RTagGroup>(in, group);
}
bool take(Reader& in, domain::StorageDetails& details) {
    return take_record<domain::pb::RStorageDetails>(in, details);
}
bool take(Reader& in, domain::TemplateConfig& config) {
    return take_record<domain::pb::RTemplateConfig>(in, config);
}
bool take(Reader& in, domain::MessagingConfig& config) {
    return take_record<domain::pb::RMessagingConfig>(in, config);
}
bool take(Reader& in, std::vector<domain::Trigger>& triggers) {
    const auto block = take_block(in);
    if (!block) return false;
    auto wire = wire::decode<domain::pb::RTriggerResponse>(*block);
    if (!wire) return false;
    triggers = domain::triggers_from_wire(*wire);
    return true;
}

}  // namespace kept

namespace {
using kept::journaled;
using kept::request_of;

// Each request of the server, by the name it is kept under: looked up or sent, then kept.
class JournaledServer final : public TriggerServer {
public:
    JournaledServer(std::shared_ptr<TriggerServer> server, std::shared_ptr<RequestJournal> journal)
        : server_(std::move(server)), journal_(std::move(journal)) {}

    // Passed straight through: it only builds a context and asks nothing of the server, so there
    // is nothing to keep.
    EventContextPtr request_context(domain::RequestContext request) const override {
        return server_->request_context(std::move(request));
    }

    Answer<std::vector<domain::Trigger>> retrieve_triggers(domain::AccountId account) override {
        // The request bytes are built in a statement of their own, here and in the methods below.
        // Arguments of one call are evaluated in no fixed order, so request_of written inside the
        // call could read a user or document already moved from.
        Bytes request = request_of(account);
        return journaled(journal_, "retrieve_triggers", std::move(request), false, server_->retrieve_triggers(account));
    }
    Answer<std::optional<domain::OutputPort>> find_output_port_by_id(EventContextPtr context,
                                                                     domain::OutputPortId port) override {
        Bytes request = request_of(port);
        return journaled(journal_, "find_output_port_by_id", std::move(request), false,
                         server_->find_output_port_by_id(std::move(context), port));
    }
    Answer<std::int32_t> print_document(EventContextPtr context, domain::AccountId account, domain::User user,
                                        domain::Document document, domain::OutputPort port) override {
        // The event context is left out of the key, here and in the other requests, so a different
        // context alone does not make a different request.
        Bytes request = request_of(account, user, document, port);
        // The result code is an answer, not an error, so a print that came back with a code other
        // than 0 is kept too, and a replay returns that code without printing again.
        return journaled(journal_, "print_document", std::move(request), true,
                         server_->print_document(std::move(context), account, std::move(user), std::move(document),
                                                 std::move(port)));
    }
    Answer<void> record_printed_document(EventContextPtr context, domain::Document document,
                                         domain::OutputPort port) override {
        Bytes request = request_of(document, port);
        // A request that answers nothing is kept with empty bytes, and on replay answer_of accepts
        // only empty bytes for it.
        return journaled(journal_, "record_printed_document", std::move(request), true,
                         server_->record_printed_document(std::move(context), std::move(document), std::move(port)));
    }
    Answer<void> delete_document(EventContextPtr context, domain::AccountId account, domain::User user,
                                 domain::Document document) override {
        Bytes request = request_of(account, user, document);
        return journaled(journal_, "delete_document", std::move(request), true,
                         server_->delete_document(std::move(context), account, std::move(user), std::move(document)));
    }
    Answer<void> set_document_status(EventContextPtr context, commons::Uuid document,
                                     domain::DocumentStatus status) override {
        // The enum has no put of its own and goes as its number, making a key of 16 + 4 = 20
        // bytes. Renumbering the statuses would change the keys of requests kept before.
        Bytes request = request_of(document, static_cast<std::int32_t>(status));
        return journaled(journal_, "set_document_status", std::move(request), true,
                         server_->set_document_status(std::move(context), document, status));
    }
    Answer<void> save_document(EventContextPtr context, domain::Document document) override {
        Bytes request = request_of(document);
        return journaled(journal_, "save_document", std::move(request), true,
                         server_->save_document(std::move(context), std::move(document)));
    }
    Answer<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr context,
                                                             std::vector<domain::Tag> tags) override {
        // The key holds the count and then each tag as a block, so the same tags in another order
        // are another request.
        Bytes request = request_of(tags);
        // An answer of none is a success and is kept as the single byte 00; a replay then returns
        // none without asking again.
        return journaled(journal_, "create_tag_group", std::move(request), true,
                         server_->create_tag_group(std::move(context), std::move(tags)));
    }
    Answer<domain::StorageDetails> store_document(EventContextPtr context,
                                                  std::optional<std::filesystem::path> data_file,
                                                  domain::Document document, domain::User user,
                                                  domain::AccountId account) override {
        // The data file enters the key by its path, not its content, and a missing file as the
        // flag 0. The key is complete before data_file is moved into the call below.
        Bytes request = request_of(data_file ? std::optional<std::string>(data_file->string()) : std::nullopt, document,
                                   user, account);
        return journaled(journal_, "store_document", std::move(request), true,
                         server_->store_document(std::move(context), std::move(data_file), std::move(document),
                                                 std::move(user), account));
    }
    Answer<std::optional<domain::ProviderId>> find_provider_for_domain(EventContextPtr context,
                                                                       domain::AccountId account,
                                                                       std::string domain_name) override {
        Bytes request = request_of(account, domain_name);
        // A provider with id 7 is kept as 01 00 00 00 07, and a domain without one as 00, so a
        // miss is replayed like a hit.
        return journaled(journal_, "find_provider_for_domain", std::move(request), false,
                         server_->find_provider_for_domain(std::move(context), account, std::move(domain_name)));
    }
    Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr context,
                                                              domain::AccountId account) override {
        Bytes request = request_of(account);
        return journaled(journal_, "find_account_by_id", std::move(request), false,
                         server_->find_account_by_id(std::move(context), account));
    }
    Answer<std::optional<domain::User>> find_user(EventContextPtr context, domain::Account account,
                                                  std::string user_name, domain::ProviderId provider) override {
        // The whole account record is part of the key, not just its id, so a look-up with any
        // encoded field of the account changed counts as a new one.
        Bytes request = request_of(account, user_name, provider);
        return journaled(journal_, "find_user", std::move(request), false,
                         server_->find_user(std::move(context), std::move(account), std::move(user_name), provider));
    }
    Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr context, domain::User user,
                                                             GeneratedDetail detail) override {
        // The characters are cast because char32_t converts equally well to bool and to int32,
        // which would make the call ambiguous. With the default range they go as 48 and 57. After
        // the user's block the key always has 4 + 1 + 4 + 4 + 4 = 17 bytes.
        Bytes request =
            request_of(user, static_cast<std::int32_t>(detail.detail_type), detail.unique, detail.max_length,
                       static_cast<std::int32_t>(detail.from_char), static_cast<std::int32_t>(detail.to_char));
        // Marked as an effect although it returns a user: each sending makes the server generate
        // and store a value. A replay returns the user with the value generated the first time.
        return journaled(journal_, "generate_user_detail", std::move(request), true,
                         server_->generate_user_detail(std::move(context), std::move(user), detail));
    }
    Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr context,
                                                                       domain::TemplateConfigId id) override {
        Bytes request = request_of(id);
        return journaled(journal_, "find_template_config", std::move(request), false,
                         server_->find_template_config(std::move(context), id));
    }
    Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr context,
                                                                         domain::MessagingConfigId id) override {
        Bytes request = request_of(id);
        return journaled(journal_, "find_messaging_config", std::move(request), false,
                         server_->find_messaging_config(std::move(context), id));
    }
    Answer<void> send_email(EventContextPtr context, std::optional<domain::ServiceId> service,
                            domain::EmailMessageSendIntent intent) override {
        // The service's flag keeps a mail without a named service apart from one with it: none
        // starts the key with 00, service 5 with 01 00 00 00 05.
        Bytes request = request_of(service, intent);
        return journaled(journal_, "send_email", std::move(request), true,
                         server_->send_email(std::move(context), service, std::move(intent)));
    }

private:
    // Shared ownership keeps the wrapped server alive as long as this wrapper, and lets several
    // jobs' wrappers stand over one server.
    std::shared_ptr<TriggerServer> server_;
    // Belongs to one job. Each call copies the pointer into the journaled coroutine, which
    // therefore holds the journal itself while it waits for the answer.
    std::shared_ptr<RequestJournal> journal_;
};

}  // namespace

std::shared_ptr<TriggerServer> journaled_server(std::shared_ptr<TriggerServer> server,
                                                std::shared_ptr<RequestJournal> journal) {
    return std::make_shared<JournaledServer>(std::move(server), std::move(journal));
}

}  // namespace morvik::triggers
