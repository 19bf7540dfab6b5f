/*
 * Turns the build's settings and the process environment into the values an AppContext starts
 * with, and gives tests two clocks that move together. AppContext calls both from_environment
 * functions while it is built, so a variable must be set before that; a later change does not
 * reach an existing context. For the endpoints an empty variable counts as unset and the default
 * is used. The shortened waits are read only in builds with VORTA_TEST_HOOKS.
 */
#include "zepclient/app/state.h"

#include <cstdlib>

#include "commons/test_timings.h"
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

namespace {

#ifndef VORTA_MICROSOFT_CLIENT_ID
#error "VORTA_MICROSOFT_CLIENT_ID (the deployment's Microsoft registration) is a setting of the build"
#endif
constexpr std::string_view kAzureClientId = VORTA_MICROSOFT_CLIENT_ID;
constexpr std::string_view kAzureDiscoveryUrl =
    "https://login.microsoftonline.com/common/v2.0/.well-known/openid-configuration";

std::string setting(const char* name, std::string_view built_in) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(built_in);
}

}  // namespace

Endpoints Endpoints::from_environment() {
    Endpoints endpoints;
    const char* path = std::getenv("IPC_PATH");
    endpoints.service_socket = path != nullptr && *path != '\0' ? std::string(path) : ::platform::service_socket_path();
    const char* key = std::getenv("VORTA_SESSION_SIGNING_KEY_FILE");
    endpoints.signing_key_file = key != nullptr && *key != '\0'
                                     ? std::string(key)
                                     : (platform::linux::service_dir() / kSigningKeyFileName).string();
    endpoints.azure_client_id = setting("VORTA_AZURE_CLIENT_ID", kAzureClientId);
    endpoints.azure_discovery_url = setting("VORTA_AZURE_DISCOVERY_URL", kAzureDiscoveryUrl);
    return endpoints;
}

AppTimings AppTimings::from_environment() {
    AppTimings timings;
#ifdef VORTA_TEST_HOOKS
    if (const char* text = std::getenv("VORTA_TEST_APP_TIMINGS")) {
        if (const auto connect = commons::timing_in_text(text, "connect")) timings.connect_interval = *connect;
        // A tick period of zero or less is ignored and the standard one stays; the connection
        // back-off has no such condition here.
        if (const auto tick = commons::timing_in_text(text, "tick"); tick && tick->count() > 0) timings.tick = *tick;
    }
#endif
    return timings;
}

AppClock AppClock::following(std::shared_ptr<runtime::ManualClock> clock, session::WallTime start) {
    AppClock out;
    const auto origin = clock->now();
    out.wall = [clock, origin, start] {
        return start + std::chrono::duration_cast<session::WallTime::duration>(clock->now() - origin);
    };
    // The clock may be moved away only now, since the wall function above holds its own copy of
    // the pointer. Advancing it by 30 s makes wall() return start + 30 s.
    out.steady = std::move(clock);
    return out;
}

}  // namespace zepclient::app
