// A job's requests to the print server, kept with their answers so that a job taken up again after a crash
// is answered from what it did before instead of doing it twice: the printer and the server see each print,
// store, save and mail once.
//
//     auto server = journaled_server(channel_server(), journal);   // one job's chain over it
//     auto last = co_await chain.run(account, first_context, server);
//
// A request is kept with its kind, its arguments and its answer as bytes (the domain records in their wire
// encoding). A request with an effect (it prints, stores, saves, deletes, mails or generates something) is
// kept on disk before its answer goes on; a look-up is kept with the next request that has an effect. While a
// job replays, a request with an effect is answered from the record when it is the next one the job made
// before, with the same arguments; the first one that differs ends the replay, and it and all after it are
// sent. A look-up is answered from the record whenever the job made the same one before (so that what the
// job's own effects changed at the server, a user's new one-time password say, does not change its path),
// and is sent otherwise. An error answer is never kept: a request that failed is sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/ports.h"
#include "domain/model/triggers.h"
#include "morvik/triggers/server.h"

namespace morvik::triggers {

using Bytes = std::vector<std::uint8_t>;

// Where one job keeps its requests' answers (document input's job record, or a test's).
class RequestJournal {
public:
    virtual ~RequestJournal() = default;
    // The kept answer of this request while the job replays what it did; none when it must be sent.
    virtual std::optional<Bytes> replay(std::string_view kind, std::span<const std::uint8_t> request, bool effect) = 0;
    // Keeps the answer that came; with `effect`, on disk when it returns.
    virtual boost::asio::awaitable<void> keep(std::string kind, Bytes request, Bytes answer, bool effect) = 0;
};

// The chain's server of one job: `server`'s requests, kept in and answered from `journal`.
std::shared_ptr<TriggerServer> journaled_server(std::shared_ptr<TriggerServer> server,
                                                std::shared_ptr<RequestJournal> journal);

// ---- the encoding of what is kept ---------------------------------------------------------------------------
// Each value is appended to a buffer and read back from its front; a record goes as its wire encoding.

namespace kept {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // The next `n` bytes; none when fewer are left.
    std::optional<std::span<const std::uint8_t>> take(std::size_t n);
    bool at_end() const noexcept { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

void put(Bytes& out, bool value);
void put(Bytes& out, std::int32_t value);
void put(Bytes& out, std::string_view text);
void put(Bytes& out, const char* text) = delete;  // it would go as a bool
void put(Bytes& out, const commons::Uuid& id);
void put(Bytes& out, const domain::Account& account);
void put(Bytes& out, const domain::User& user);
void put(Bytes& out, const domain::InputPort& port);
void put(Bytes& out, const domain::OutputPort& port);
void put(Bytes& out, const domain::Document& document);
void put(Bytes& out, const domain::TagGroup& group);
void put(Bytes& out, const domain::Tag& tag);
void put(Bytes& out, const domain::StorageDetails& details);
void put(Bytes& out, const domain::TemplateConfig& config);
void put(Bytes& out, const domain::MessagingConfig& config);
void put(Bytes& out, const domain::EmailMessageSendIntent& intent);
void put(Bytes& out, const std::vector<domain::Trigger>& triggers);
template <class Tag, class Rep>
void put(Bytes& out, domain::Id<Tag, Rep> id) {
    put(out, static_cast<std::int32_t>(id.value));
}
template <class T>
void put(Bytes& out, const std::optional<T>& value) {
    put(out, value.has_value());
    if (value) put(out, *value);
}
template <class T>
void put(Bytes& out, const std::vector<T>& list) {
    put(out, static_cast<std::int32_t>(list.size()));
    for (const T& element : list)
        put(out, element);
}
// A request's key: its arguments in order.
template <class... Values>
Bytes request_of(const Values&... values) {
    Bytes out;
    (put(out, values), ...);
    return out;
}

bool take(Reader& in, bool& value);
bool take(Reader& in, std::int32_t& value);
bool take(Reader& in, domain::Account& account);
bool take(Reader& in, domain::User& user);
bool take(Reader& in, domain::InputPort& port);
bool take(Reader& in, domain::OutputPort& port);
bool take(Reader& in, domain::TagGroup& group);
bool take(Reader& in, domain::StorageDetails& details);
bool take(Reader& in, domain::TemplateConfig& config);
bool take(Reader& in, domain::MessagingConfig& config);
bool take(Reader& in, std::vector<domain::Trigger>& triggers);
template <class Tag, class Rep>
bool take(Reader& in, domain::Id<Tag, Rep>& id) {
    std::int32_t value = 0;
    if (!take(in, value)) return false;
    id = domain::Id<Tag, Rep>(static_cast<Rep>(value));
    return true;
}
template <class T>
bool take(Reader& in, std::optional<T>& value) {
    bool present = false;
    if (!take(in, present)) return false;
    value.reset();
    if (!present) return true;
    T inner{};
    if (!take(in, inner)) return false;
    value = std::move(inner);
    return true;
}

// A kept answer's value (nothing for a request that answers none); none when the bytes hold no such value.
template <class T>
std::optional<commons::Result<T, commons::ErrorText>> answer_of(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    if constexpr (std::is_void_v<T>) {
        if (!in.at_end()) return std::nullopt;
        return commons::Result<void, commons::ErrorText>();
    } else {
        T value{};
        if (!take(in, value) || !in.at_end()) return std::nullopt;
        return commons::Result<T, commons::ErrorText>(std::move(value));
    }
}

// The request's answer from the journal when the job made it before, else `send`'s, then kept. `send` is not
// started when the answer is kept.
template <class T>
boost::asio::awaitable<commons::Result<T, commons::ErrorText>> journaled(
    std::shared_ptr<RequestJournal> journal, std::string kind, Bytes request, bool effect,
    boost::asio::awaitable<commons::Result<T, commons::ErrorText>> send) {
    if (auto kept = journal->replay(kind, request, effect)) {
        if (auto answer = answer_of<T>(*kept)) co_return std::move(*answer);
    }
    auto answer = co_await std::move(send);
    if (answer) {
        Bytes kept_answer;
        if constexpr (!std::is_void_v<T>) put(kept_answer, *answer);
        auto keeping = journal->keep(std::move(kind), std::move(request), std::move(kept_answer), effect);
        co_await std::move(keeping);
    }
    co_return answer;
}

}  // namespace kept
}  // namespace morvik::triggers
