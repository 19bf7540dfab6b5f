// Doubles of the server queries and the key cache the document store asks (queries.h), and a runner
// for the store's coroutines, for the tests of the store and of the storage service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "morvik/docstorage/queries.h"

namespace morvik::docstorage::testing {

namespace asio = boost::asio;

template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> work, std::optional<T>* out) {
    out->emplace(co_await std::move(work));
}

// Runs the coroutine on an io_context of its own until it and everything it waits for has finished.
template <class T>
T run(asio::awaitable<T> work) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, store_into(std::move(work), &out), asio::detached);
    io.run();
    return std::move(*out);
}

// Answers from its fields and records what it was asked.
class FakeAccounts final : public AccountQueries {
public:
    QueryResult<StorageEncryption> encryption = StorageEncryption::Plain;
    // Keys by the id asked for; the key without an id is under std::nullopt.
    std::map<std::optional<std::int32_t>, domain::EncryptionKey> keys;
    std::optional<std::string> key_failure;  // every key query fails with it

    std::vector<std::optional<std::int32_t>> key_queries;  // the key ids asked for, in order

    asio::awaitable<QueryResult<StorageEncryption>> storage_encryption(domain::AccountId) override { co_return encryption; }

    asio::awaitable<QueryResult<std::optional<domain::EncryptionKey>>> encryption_key(
        domain::AccountId, std::optional<domain::KeyId> key_id) override {
        const std::optional<std::int32_t> id = key_id ? std::optional(key_id->value) : std::nullopt;
        key_queries.push_back(id);
        if (key_failure) co_return commons::Err{*key_failure};
        const auto found = keys.find(id);
        if (found == keys.end()) co_return std::optional<domain::EncryptionKey>();
        co_return std::optional(found->second);
    }
};

class RecordingKeyCache final : public KeyCache {
public:
    void file_key(std::string lookup_id, domain::EncryptionKey key) override {
        std::lock_guard lock(mutex_);
        filed_.emplace_back(std::move(lookup_id), std::move(key));
    }
    std::vector<std::string> lookup_ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [id, key] : filed_) out.push_back(id);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, domain::EncryptionKey>> filed_;
};

}  // namespace morvik::docstorage::testing
