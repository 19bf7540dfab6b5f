// Whether a failure is for good or may pass: a full disk empties, a channel comes back, a server that failed
// answers again. Operations whose failure a caller may try again later say why in their error's type, so that
// the caller decides by kind, never by reading texts.
//
//     if (auto reason = commons::transient_of(error_code)) ...   // NoSpace for ENOSPC and EDQUOT
//     return commons::Err{commons::ErrorText("Cannot store document!", commons::Transient::NoSpace)};
//     if (failed.error().transient) keep_for_later(*failed.error().transient);
//     auto free = commons::available_space(folder);               // what an unprivileged writer may still use
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace commons {

// Why an operation failed that a later try, with nothing else changed, may get through.
enum class Transient : std::uint8_t {
    NoSpace,      // the disk or a quota was full (ENOSPC, EDQUOT)
    Channel,      // the print server's channel failed, timed out, or is down with no answer to give
    Unreachable,  // a server could not be reached over HTTP, or its answer broke off
    ServerError,  // a server answered that it cannot now (HTTP 5xx, 408 or 429)
};

// The enumerator's name: "NoSpace", "Channel", "Unreachable", "ServerError".
std::string_view to_string(Transient reason) noexcept;

// ENOSPC or EDQUOT, in the system's or the generic category.
bool is_no_space(const std::error_code& error) noexcept;
// NoSpace for an error is_no_space takes, none for every other.
std::optional<Transient> transient_of(const std::error_code& error) noexcept;

// The bytes an unprivileged writer may still use in the file system that holds `path`; none when it cannot be
// told.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

// A failure as a request reports it to its caller: the display text, and why a later try may change the
// outcome (none: it failed for good, a refusal or an answer of the wrong kind).
struct ErrorText {
    std::string text;
    std::optional<Transient> transient;

    ErrorText(std::string text, std::optional<Transient> transient = std::nullopt)  // NOLINT: a text is one
        : text(std::move(text)), transient(transient) {}

    friend bool operator==(const ErrorText&, const ErrorText&) = default;
};

}  // namespace commons

template <>
struct fmt::formatter<commons::ErrorText> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const commons::ErrorText& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};
