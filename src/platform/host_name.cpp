#include "platform/host_name.h"

#include <sys/utsname.h>

#include <algorithm>

#include "commons/utf8.h"

namespace platform {

std::string detail::host_name_from(std::optional<std::span<const char>> buffer) {
    if (!buffer) return "localhost";
    const auto end = std::find(buffer->begin(), buffer->end(), '\0');
    return commons::utf8::to_text_lossy(
        std::string_view(buffer->data(), static_cast<std::size_t>(end - buffer->begin())));
}

std::string host_name() {
    struct utsname names {};
    if (::uname(&names) != 0) return detail::host_name_from(std::nullopt);
    return detail::host_name_from(std::span<const char>(names.nodename));
}

}  // namespace platform
