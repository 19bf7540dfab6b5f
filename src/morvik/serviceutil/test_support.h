// A double of the chunk channel for the tests of the transfer and of the storage service: it plays the
// server's side, answering each chunk request from files it holds, or with a scripted answer.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morvik/serviceutil/datatransfer.h"

namespace morvik::serviceutil::testing {

namespace asio = boost::asio;

class FakeServer final : public datatransfer::ChunkChannel {
public:
    // The files it serves, by the URI asked for.
    std::map<std::string, wire::Bytes> files;
    // Consulted first: an answer for request n, or none to serve the file.
    std::function<std::optional<commons::Result<domain::RemoteDelivery, Failure>>(const domain::ChunkRequest&)> script;

    std::vector<domain::RemoteDelivery> requests;  // as received

    asio::awaitable<commons::Result<domain::RemoteDelivery, Failure>> ask(domain::RemoteDelivery request) override {
        requests.push_back(request);
        const auto& chunk = std::get<domain::ChunkRequest>(request.message);
        if (script) {
            if (auto scripted = script(chunk)) co_return std::move(*scripted);
        }
        const auto found = files.find(chunk.uri);
        if (found == files.end()) co_return answer(request, error(chunk, domain::ChunkError::NotFound));
        const std::size_t start = std::min(found->second.size(), std::size_t(chunk.chunk_num) * datatransfer::kChunkSize);
        const std::size_t end = std::min(found->second.size(), start + datatransfer::kChunkSize);
        wire::Bytes data(found->second.begin() + static_cast<std::ptrdiff_t>(start),
                         found->second.begin() + static_cast<std::ptrdiff_t>(end));
        co_return answer(request, domain::ChunkResponse{chunk.id, domain::chunk_result::Data{chunk.chunk_num, data}});
    }

    static domain::RemoteDelivery answer(const domain::RemoteDelivery& request, domain::RemoteMessage message) {
        return domain::RemoteDelivery::reply(request, std::move(message));
    }
    static domain::ChunkResponse error(const domain::ChunkRequest& chunk, domain::ChunkError code) {
        return domain::ChunkResponse{chunk.id, domain::chunk_result::Error{code}};
    }
};

}  // namespace morvik::serviceutil::testing
