// Errors of the actor runtime, with their display texts.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace runtime {

// The log target of the runtime's own records.
inline constexpr std::string_view kLogTarget = "runtime";

// Why a request to an actor brought no answer.
enum class MailboxError : std::uint8_t {
    Closed,   // "Mailbox has closed": the actor has stopped, or it let the request go unanswered
    Timeout,  // "Message delivery timed out": the requester's deadline passed first
};

// Why a spawned task or a piece of blocking work yielded no result.
enum class JoinError : std::uint8_t {
    Failed,     // "Task failed": it ended with an exception
    Cancelled,  // "Task was cancelled": it was dropped before it finished
};

std::string_view to_string(MailboxError error) noexcept;
std::string_view to_string(JoinError error) noexcept;

}  // namespace runtime

template <>
struct fmt::formatter<runtime::MailboxError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(runtime::MailboxError e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(runtime::to_string(e), ctx);
    }
};

template <>
struct fmt::formatter<runtime::JoinError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(runtime::JoinError e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(runtime::to_string(e), ctx);
    }
};
