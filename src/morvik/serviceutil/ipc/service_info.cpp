// GetServiceConfig, GetServices and GetLogs: what the app learns of the service itself.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/logging/logging.h"
#include "morvik/serviceutil/ipc/handler.h"
#include "runtime/task.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;

constexpr std::string_view kClientConfigFile = "client_config.json";
constexpr std::string_view kLogFileName = "vortad.log";

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Any JSON value; nothing when the file is missing, unreadable or not JSON.
std::optional<nlohmann::json> client_config(const std::filesystem::path& data_location) {
    const auto text = read_file(data_location / kClientConfigFile);
    if (!text) return std::nullopt;
    auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

asio::awaitable<Outcome> get_service_config(HandlerServices& services) {
    auto asking = services.is_online();
    const bool online = co_await std::move(asking);
    const HandlerSettings settings = services.settings();
    model::ServiceConfig config{
        .client_id = settings.client_uuid,
        .server_address = settings.primary_address,
        .account_domain = settings.account_domain,
        .operation_mode = settings.api_mode ? model::OperationMode::Api : model::OperationMode::Channel,
        .install_id = settings.install_id,
        .online = online,
        .client_config = client_config(settings.data_location),
        .oidc_authorize_url = fmt::format("http://127.0.0.1:{}/oidc/authorize", settings.web_port),
        .oidc_callback_url = fmt::format("http://127.0.0.1:{}/oidc/callback", settings.web_port),
        .registered = is_registered(settings.data_location),
    };
    co_return success(config);
}

asio::awaitable<Outcome> get_services(HandlerServices& services) {
    const HandlerSettings settings = services.settings();
    auto asking = services.client_services(settings.client_uuid);
    auto found = co_await std::move(asking);
    std::vector<model::ServiceRecord> records;
    if (found) {
        for (const domain::Service& service : *found)
            records.push_back({service.name, static_cast<std::int32_t>(service.service_type), service.node_id.value,
                               service.id.value});
    }
    co_return success(records);
}

asio::awaitable<Outcome> get_logs(HandlerServices& services) {
    const auto path = commons::logging::logs_dir(services.settings().data_location) / std::string(kLogFileName);
    // A log file of some megabytes is read away from the connections' thread.
    auto reading = runtime::spawn_blocking([path] { return read_file(path); });
    auto read = co_await std::move(reading).join();
    Bytes bytes;
    if (read && *read) bytes.assign((*read)->begin(), (*read)->end());
    co_return success(bytes);
}

}  // namespace morvik::serviceutil::ipc
