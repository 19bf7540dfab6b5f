// Machine identity.
//
// macOS keeps a host UUID for every computer and hands it out through gethostuuid(2). Linux keeps the
// machine ID of machine-id(5): 32 hexadecimal digits written once at installation, readable by every user,
// which the page asks applications not to hand on as it stands (it would tie what they send to the ID
// that other programs on the machine use). Ours is the application-specific ID that the page names: an
// HMAC-SHA256 keyed by the machine ID over our application ID, cut to 16 bytes and made a version-4 UUID
// (libsystemd's sd_id128_get_machine_app_specific). The service (root) and the app (the signed-in user)
// both take it from machine_uuid, so they derive the same identifier.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/result.h"
#include "commons/uuid.h"

namespace platform::linux {

inline constexpr std::string_view kLogTarget = "platform::linux";

// Our application ID, the key of the derivation: a fixed random value that never changes (changing it
// changes every machine's identifier, and with it the client identifier the service registered under).
inline constexpr commons::Uuid kApplicationId{commons::Uuid::Bytes{0x1f, 0x38, 0x3b, 0x17, 0xdc, 0xf2, 0x4c, 0x1a, 0xa4,
                                                                   0x69, 0x44, 0x8d, 0x6e, 0x78, 0x8f, 0x46}};

using MachineUuidResult = commons::Result<commons::Uuid, std::error_code>;

// The machine identifier: this machine's application-specific ID for kApplicationId. libsystemd reads
// /etc/machine-id; when it cannot, the copy D-Bus keeps is read and derived alike. The first success is
// kept for the life of the process; a failure is not, so a later call reads again. Logs nothing; any
// thread may call it.
MachineUuidResult machine_uuid();

// The application-specific ID of a machine ID: what sd_id128_get_machine_app_specific answers on a
// machine with that ID.
commons::Uuid app_specific_id(const commons::Uuid& machine_id, const commons::Uuid& application_id = kApplicationId);

// "/etc/machine-id", then "/var/lib/dbus/machine-id".
std::vector<std::filesystem::path> machine_id_files();

// The machine ID in the first of the files that holds a valid one: 32 hexadecimal digits and an optional
// line feed, not all zero. The error is the first file's (not readable, or std::errc::invalid_argument for
// other content, such as the "uninitialized" of a system that has not finished its first boot).
MachineUuidResult read_machine_id(std::span<const std::filesystem::path> files);

// Keeps the first identifier a reader returned. The reader runs without the lock, so two first calls may
// both read; both store the same identifier.
class MachineUuidCache {
public:
    using Reader = std::function<MachineUuidResult()>;
    MachineUuidResult get(const Reader& read);

private:
    std::mutex mutex_;
    std::optional<commons::Uuid> uuid_;
};

}  // namespace platform::linux
