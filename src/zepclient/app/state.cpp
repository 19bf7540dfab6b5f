#include "zepclient/app/state.h"

#include <cstdlib>

#include "zepclient/platform/linux/service_setup.h"

namespace zepclient::app {

std::string_view debug_text(AppState state) {
    switch (state) {
        case AppState::Idle: return "Idle";
        case AppState::ManualSync: return "ManualSync";
        case AppState::AutoSync: return "AutoSync";
        case AppState::ServiceError: return "ServiceError";
        case AppState::Offline: return "Offline";
        case AppState::Authenticate: return "Authenticate";
    }
    return "?";
}

Endpoints Endpoints::from_environment() {
    Endpoints endpoints;
    const char* path = std::getenv("IPC_PATH");
    endpoints.service_socket = path != nullptr && *path != '\0' ? std::string(path) : ::platform::service_socket_path();
    const char* key = std::getenv("VORTA_SESSION_SIGNING_KEY_FILE");
    endpoints.signing_key_file = key != nullptr && *key != '\0'
                                     ? std::string(key)
                                     : (platform::linux::service_dir() / kSigningKeyFileName).string();
    return endpoints;
}

AppClock AppClock::following(std::shared_ptr<runtime::ManualClock> clock, session::WallTime start) {
    AppClock out;
    const auto origin = clock->now();
    out.wall = [clock, origin, start] {
        return start + std::chrono::duration_cast<session::WallTime::duration>(clock->now() - origin);
    };
    out.steady = std::move(clock);
    return out;
}

}  // namespace zepclient::app
