/*
 * Turns the machine ID stored on disk into the identifier the program hands out. machine_uuid asks
 * a process-wide cache, which runs derive_machine_uuid until one run succeeds. That derivation
 * tries libsystemd first and otherwise reads the files in order and repeats the same HMAC itself,
 * so both paths must give equal results. Failures travel as error codes to the caller.
 */
#include "platform/linux/machine_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-id128.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform::linux {
namespace {

MachineUuidResult read_one(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commons::Err{std::error_code(errno, std::system_category())};
    // A valid file is 33 bytes; reading one more tells a longer one apart.
    char buffer[34];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return commons::Err{std::error_code(error, std::system_category())};
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The 34-byte limit and the single stripped line feed work together: 32 digits and two line
    // feeds fill the buffer, leave 33 characters and are refused.
    std::string_view text(buffer, size);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Checked before parsing so that only bare digits pass: the dashed form has 36 characters and
    // fails on length.
    const bool hex = text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    const auto uuid = hex ? commons::Uuid::parse(text) : std::nullopt;
    if (!uuid || uuid->is_nil()) return commons::Err{std::make_error_code(std::errc::invalid_argument)};
    return *uuid;
}

// What libsystemd derives from /etc/machine-id; else the D-Bus copy derived alike.
MachineUuidResult derive_machine_uuid() {
    sd_id128_t application{};
    std::memcpy(application.bytes, kApplicationId.bytes().data(), sizeof application.bytes);
    sd_id128_t derived{};
    if (::sd_id128_get_machine_app_specific(application, &derived) >= 0) {
        commons::Uuid::Bytes bytes{};
        std::memcpy(bytes.data(), derived.bytes, bytes.size());
        return commons::Uuid(bytes);
    }
    const auto files = machine_id_files();
    auto machine = read_machine_id(files);
    if (!machine) return machine;
    return app_specific_id(*machine);
}

}  // namespace

// The machine ID is the HMAC key and the application ID the message; swapping them would give
// another identifier than libsystemd's.
commons::Uuid app_specific_id(const commons::Uuid& machine_id, const commons::Uuid& application_id) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ::HMAC(EVP_sha256(), machine_id.bytes().data(), static_cast<int>(machine_id.bytes().size()),
           application_id.bytes().data(), application_id.bytes().size(), digest, &size);
    commons::Uuid::Bytes bytes{};
    std::memcpy(bytes.data(), digest, bytes.size());
    // Only the high bits change: 0xff here becomes 0x4f, and 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    return commons::Uuid(bytes);
}

std::vector<std::filesystem::path> machine_id_files() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

MachineUuidResult read_machine_id(std::span<const std::filesystem::path> files) {
    std::optional<std::error_code> first_error;
    for (const auto& file : files) {
        auto uuid = read_one(file);
        if (uuid) return uuid;
        // A later file's error never replaces this one, so a missing fallback does not hide why
        // the primary file was refused.
        if (!first_error) first_error = uuid.error();
    }
    return commons::Err{first_error.value_or(std::make_error_code(std::errc::no_such_file_or_directory))};
}

MachineUuidResult MachineUuidCache::get(const Reader& read) {
    {
        std::lock_guard lock(mutex_);
        if (uuid_) return *uuid_;
    }
    // Runs unlocked, so a slow read does not hold up other callers.
    auto result = read();
    if (result) {
        std::lock_guard lock(mutex_);
        uuid_ = *result;
    }
    return result;
}

MachineUuidResult machine_uuid() {
    static MachineUuidCache cache;
    return cache.get(derive_machine_uuid);
}

}  // namespace platform::linux
