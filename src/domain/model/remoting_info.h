// Two small records of the channel: the software description each side gives of itself, and the return
// address of finished work. They live apart from the envelope (remoting.h) so that the remote messages the
// envelope carries can hold them.
//
// The return address's host is absent when its wire text does not parse; it is written in the 36-character
// lower-case form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "commons/uuid.h"

namespace domain {

// The version and identity of one side of the channel.
struct ServerInfo {
    std::string version_sw;
    std::optional<std::int32_t> version_lft;
    std::optional<std::string> log_level_rep;
    std::optional<std::int64_t> build_timestamp;
    std::optional<std::int32_t> updater_version;
    std::optional<std::string> branding;
    std::optional<std::string> arch;
    std::optional<std::string> os;
    std::optional<std::string> product;

    // This client's own description, sent in its hello and in answers to server-information requests.
    static ServerInfo this_client();

    static ServerInfo from_wire(const pb::RServerInfo& wire);
    pb::RServerInfo to_wire() const;

    friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerInfo, (),
                      (version_sw, version_lft, log_level_rep, build_timestamp, updater_version, branding, arch, os,
                       product))

// When this build was made, as its hello reports it: the build's source date in milliseconds since the Unix
// epoch, fixed when the service is built.
std::int64_t build_timestamp() noexcept;

// The processor architecture as this client reports it: "x86_64" for this build; an "arm" build reports
// "armv7".
std::string_view this_client_arch() noexcept;

// The return address carried with finished work.
struct DeliveryInfo {
    std::optional<commons::Uuid> host;
    std::optional<std::string> actor_path;
    bool is_response = false;

    static DeliveryInfo from_wire(const pb::RDeliveryInfo& wire);
    pb::RDeliveryInfo to_wire() const;

    friend bool operator==(const DeliveryInfo&, const DeliveryInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryInfo, (), (host, actor_path, is_response))

}  // namespace domain
