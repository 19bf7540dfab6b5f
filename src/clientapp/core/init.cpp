/*
 * Sets up the process-wide state of the service and the directories it works in. initialize_core
 * offers a configuration and a client identifier to once-only cells, so whichever value arrived
 * first, even a default fixed by an early read, stays in force. Later readers get the stored
 * values through the context or config::current(). The directory helpers report failures as error
 * codes, which the start only logs.
 */
#include "clientapp/core/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "commons/log.h"
#include "platform/linux/machine_id.h"

namespace zepmorvik::remoting {

commons::Uuid client_uuid(const config::CoreConfiguration& config) {
    return client_uuid(config, platform::linux::machine_uuid);
}

commons::Uuid client_uuid(const config::CoreConfiguration& config, const MachineUuidReader& machine_uuid) {
    // The order is the rule: the machine is not asked when a uuid is configured, and the random
    // value is drawn only after both sources gave nothing.
    if (config.uuid) return *config.uuid;
    if (auto machine = machine_uuid()) return *machine;
    static OnceCell<commons::Uuid> fallback;
    return fallback.get_or_init(commons::Uuid::new_v4);
}

}  // namespace zepmorvik::remoting

namespace zepmorvik::init {
namespace fs = std::filesystem;

std::shared_ptr<const config::CoreConfiguration> ProcessContext::configuration() {
    // The defaults are built only if nothing is stored yet, and a later install_configuration then
    // returns false.
    return configuration_.get_or_init([this] { return std::make_shared<const config::CoreConfiguration>(defaults_()); });
}

bool ProcessContext::install_configuration(std::shared_ptr<const config::CoreConfiguration> config) {
    return configuration_.set(std::move(config));
}

commons::Uuid ProcessContext::event_client_uuid() {
    return event_client_uuid_.get_or_init([] { return commons::Uuid::nil(); });
}

bool ProcessContext::set_event_client_uuid(const commons::Uuid& uuid) {
    return event_client_uuid_.set(uuid);
}

ProcessContext& process_context() {
    static ProcessContext context;
    return context;
}

bool is_registered(const fs::path& data_location) {
    std::error_code ignored;
    // The error-code overload makes a missing or unreadable path count as not registered instead
    // of throwing.
    return fs::is_regular_file(config::registered_uuid_path(data_location), ignored);
}

fs::path temp_dir(const config::CoreConfiguration& config) {
    return config.data_location / "temp";
}

fs::path render_dir(const config::CoreConfiguration& config) {
    return config.data_location / "render";
}

std::error_code create_data_dir(const fs::path& path, bool owner_only) {
    fs::path dir = path;
    // Without this, the parent of "a/b/" would be "a/b" itself: it would be made below with the
    // default mode, and mkdir would then find it existing. The root path has no relative part and
    // stays as it is.
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "a/b/" names "a/b"
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // A bare relative name has no parent to make, and the root is its own parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return ec;
    }
    // The mode is given at creation, so the directory is never open to others in between; the
    // umask can only narrow it. Parents made above get the default mode.
    if (::mkdir(dir.c_str(), owner_only ? 0700 : 0777) == 0) return {};
    // EEXIST can also mean that another process made the directory since the check above, which
    // counts as success.
    if (errno != EEXIST) return {errno, std::system_category()};
    // Something else of that name, or a link to no directory.
    if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code restrict_to_owner(const fs::path& dir, mode_t mode) {
    // The checks and the change go through one descriptor, so they concern the same directory even
    // if the path is replaced meanwhile. A link is followed, and anything but a directory fails to
    // open.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::system_category()};
    struct stat status {};
    std::error_code error;
    if (::fstat(fd, &status) != 0) {
        error = {errno, std::system_category()};
    } else if (status.st_uid != ::geteuid()) {
        error = std::make_error_code(std::errc::operation_not_permitted);  // another user's: not ours to change
    } else if ((status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0) {
        error = std::make_error_code(std::errc::permission_denied);  // a shared directory such as /tmp
    } else if ((status.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        error = {errno, std::system_category()};
    }
    ::close(fd);
    // The errors were taken from errno before close, which could overwrite it.
    return error;
}

void initialize_core(std::shared_ptr<const config::CoreConfiguration> config) {
    initialize_core(process_context(), std::move(config));
}

void initialize_core(ProcessContext& context, std::shared_ptr<const config::CoreConfiguration> config) {
    LOG_DEBUG("Initializing ZEP client core");
    const auto& given = *config;
    // Passes a copy, not a move: `given` refers into this object and is used until the end, even
    // when the context keeps an earlier configuration.
    context.install_configuration(config);

    // The service goes on without them; the records say why its stores and documents then fail.
    if (const auto error = create_data_dir(given.data_location, ::geteuid() == 0))
        LOG_WARN("Cannot create the data directory {}: {}", given.data_location.native(), error.message());
    LOG_DEBUG("Using data directory: {}", given.data_location.native());

    // Follows the installed configuration, which on a second call may differ from the given one
    // whose data directory was just made.
    const fs::path temp = temp_dir(*context.configuration());
    LOG_DEBUG("Using temp directory: {}", temp.native());
    if (const auto error = create_data_dir(temp, false))
        LOG_WARN("Cannot create the temp directory {}: {}", temp.native(), error.message());

    // Has no effect if an identifier is already fixed, so the record below reads the stored one
    // back.
    context.set_event_client_uuid(remoting::client_uuid(given));
    LOG_DEBUG("Initialized event context with client uuid: {}", context.event_client_uuid());
}

}  // namespace zepmorvik::init

namespace zepmorvik::config {

std::shared_ptr<const CoreConfiguration> current() {
    return init::process_context().configuration();
}

}  // namespace zepmorvik::config
