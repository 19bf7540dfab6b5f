/*
 * Asks the system for the host and domain names and passes the raw buffers to the detail
 * functions, which cut them at the first zero and decode them. Those functions make no system
 * call, so they work on any buffer.
 */
#include "platform/host_name.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "commons/utf8.h"

namespace platform {

std::string detail::host_name_from(std::optional<std::span<const char>> buffer) {
    if (!buffer) return "localhost";
    // Without a zero, find returns the end and the whole buffer is the name; nothing is read
    // beyond it.
    const auto end = std::find(buffer->begin(), buffer->end(), '\0');
    return commons::utf8::to_text_lossy(
        std::string_view(buffer->data(), static_cast<std::size_t>(end - buffer->begin())));
}

std::optional<std::string> detail::domain_name_from(std::span<const char> buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.begin()));
    if (text.empty() || text == "(none)") return std::nullopt;
    return commons::utf8::to_text_lossy(text);
}

std::string host_name() {
    struct utsname names {};
    // An absent buffer stands for the failed call and becomes "localhost".
    if (::uname(&names) != 0) return detail::host_name_from(std::nullopt);
    return detail::host_name_from(std::span<const char>(names.nodename));
}

std::optional<std::string> domain_name() {
    std::array<char, 256> buffer{};
    if (::getdomainname(buffer.data(), buffer.size()) != 0) return std::nullopt;
    return detail::domain_name_from(buffer);
}

}  // namespace platform
