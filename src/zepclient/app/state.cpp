#include "zepclient/app/state.h"

#include <cstdlib>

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
    return endpoints;
}

}  // namespace zepclient::app
