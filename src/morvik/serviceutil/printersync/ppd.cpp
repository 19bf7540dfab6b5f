/*
 * Installs a printer driver description built into the program as a file in a given directory.
 * write_driver picks the text by driver type, writes it to a temporary file beside the target and
 * renames that into place, so readers see either the old file or the complete new one. On failure
 * the temporary file is unlinked.
 */
#include "morvik/serviceutil/printersync/ppd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "embedded/driver_ppd.h"
#include "platform/unix/cups.h"

namespace morvik::serviceutil::printersync {
namespace {

std::string_view embedded_file(std::string_view name) {
    for (const auto& file : embedded::driver_ppd::files())
        if (file.name == name) return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
    std::abort();  // the build embeds both variants
}

// Must run before any other call that can change errno; as an argument to `fail` it is evaluated
// before the cleanup there.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::string_view driver_template(DriverType type) {
    switch (type) {
        case DriverType::Pdf: return embedded_file("driver-pdf.ppd");
        case DriverType::Postscript: return embedded_file("driver-postscript.ppd");
    }
    std::abort();
}

commons::Result<void, std::error_code> write_driver(const std::filesystem::path& directory, DriverType type) {
    const std::string_view text = driver_template(type);
    const std::filesystem::path target = platform::unix::cups::driver_ppd_path(directory);
    // Same directory as the target, since rename cannot cross file systems. mkstemp replaces the
    // X's in this string.
    std::string temporary = (directory / ".driver.ppd.XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return commons::Err{last_error()};
    auto fail = [&](std::error_code error) -> commons::Result<void, std::error_code> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return commons::Err{error};
    };
    // mkstemp makes it 0600; lpadmin and the scheduler read it, others may.
    if (::fchmod(fd, 0644) != 0) return fail(last_error());
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_error());
        // A short write continues where it stopped: 4096 of 10000 bytes leave 5904 for the next
        // call.
        written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so a crash cannot leave the final name on unwritten content.
    if (::fsync(fd) != 0) return fail(last_error());
    if (::close(fd) != 0) {
        // `fail` is not used from here on, as it would close the descriptor twice.
        const std::error_code error = last_error();
        ::unlink(temporary.c_str());
        return commons::Err{error};
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::error_code error = last_error();
        ::unlink(temporary.c_str());
        return commons::Err{error};
    }
    return {};
}

}  // namespace morvik::serviceutil::printersync
