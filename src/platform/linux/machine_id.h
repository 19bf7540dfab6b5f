// Machine identity.
//
// macOS keeps a host UUID for every computer and hands it out through gethostuuid(2). Linux keeps the
// machine ID of machine-id(5): 32 hexadecimal digits written once at installation, readable by every user.
// We read that file (falling back to the copy D-Bus keeps) and take its digits as the 16 bytes in their
// order, so the service (root) and the app (the signed-in user) derive the same identifier.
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

using MachineUuidResult = commons::Result<commons::Uuid, std::error_code>;

// The machine identifier. The first success is kept for the life of the process; a failure is not, so a
// later call reads again. Logs nothing; any thread may call it.
MachineUuidResult machine_uuid();

// "/etc/machine-id", then "/var/lib/dbus/machine-id".
std::vector<std::filesystem::path> machine_id_files();

// The identifier in the first of the files that holds a valid machine ID: 32 hexadecimal digits and an
// optional line feed, not all zero. The error is the first file's (not readable, or std::errc::invalid_argument
// for other content, such as the "uninitialized" of a system that has not finished its first boot).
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
