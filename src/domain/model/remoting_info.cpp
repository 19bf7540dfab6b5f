/*
 * Fills in and converts the software description and the return address. The values that vary by
 * build, architecture and build time, are settled by the preprocessor and flow through
 * this_client() into the description. The wire conversions copy field by field, except that the
 * return address's host passes between text and UUID.
 */
#include "domain/model/remoting_info.h"

#include "domain/model/wire_values.h"

namespace domain {

// An unlisted processor stops the build, so no hello can go out with a made-up architecture name.
std::string_view this_client_arch() noexcept {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__i386__)
    return "x86";
#else
#error "no architecture name for this processor"
#endif
}

// Without the macro the result is 0, which this_client() still sends as a present value.
std::int64_t build_timestamp() noexcept {
#ifdef VORTA_BUILD_TIMESTAMP
    return VORTA_BUILD_TIMESTAMP;
#else
    return 0;
#endif
}

ServerInfo ServerInfo::this_client() {
    // Inside the struct a bare build_timestamp names the field, hence the domain:: qualifier on
    // the function call.
    return ServerInfo{
        .version_sw = "3.36.0-release",
        .version_lft = 2,
        .log_level_rep = "500_DEBUG",
        .build_timestamp = domain::build_timestamp(),
        .updater_version = std::nullopt,
        .branding = "vorta",
        .arch = std::string(this_client_arch()),
        .os = "macos",
        .product = "vorta-client",
    };
}

ServerInfo ServerInfo::from_wire(const pb::RServerInfo& wire) {
    return ServerInfo{
        .version_sw = wire.version_sw,
        .version_lft = wire.version_lft,
        .log_level_rep = wire.log_level_rep,
        .build_timestamp = wire.build_timestamp,
        .updater_version = wire.updater_version,
        .branding = wire.branding,
        .arch = wire.arch,
        .os = wire.os,
        .product = wire.product,
    };
}

pb::RServerInfo ServerInfo::to_wire() const {
    pb::RServerInfo wire;
    wire.version_sw = version_sw;
    wire.version_lft = version_lft;
    wire.log_level_rep = log_level_rep;
    wire.build_timestamp = build_timestamp;
    wire.updater_version = updater_version;
    wire.branding = branding;
    wire.arch = arch;
    wire.os = os;
    wire.product = product;
    return wire;
}

DeliveryInfo DeliveryInfo::from_wire(const pb::RDeliveryInfo& wire) {
    return DeliveryInfo{uuid_opt(wire.host), wire.actor_path, wire.is_response};
}

pb::RDeliveryInfo DeliveryInfo::to_wire() const {
    pb::RDeliveryInfo wire;
    // A host text that did not parse on reading is absent here; the original text is not restored.
    wire.host = uuid_to_wire(host);
    wire.actor_path = actor_path;
    wire.is_response = is_response;
    return wire;
}

}  // namespace domain
