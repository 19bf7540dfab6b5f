// Core initialisation and the process-wide context: the current configuration and the client
// identifier that every event context carries. Each value is set at most once per process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "clientapp/core/config.h"
#include "clientapp/core/once_cell.h"
#include "commons/result.h"
#include "commons/uuid.h"

namespace zepmorvik::remoting {

// Reads the machine identifier; an error when the system has none.
using MachineUuidReader = std::function<commons::Result<commons::Uuid, std::error_code>()>;

// The identifier the service uses towards the server: the configured uuid, else the machine identifier,
// else a random one. The random one is drawn once per process, so that the client hello, the event
// context, the registration and the "uuid" file of one run agree.
commons::Uuid client_uuid(const config::CoreConfiguration& config);
commons::Uuid client_uuid(const config::CoreConfiguration& config, const MachineUuidReader& machine_uuid);

}  // namespace zepmorvik::remoting

namespace zepmorvik::init {

// The records of core initialisation belong to the service's core library.
inline constexpr std::string_view kLogTarget = "morvik::init";

class ProcessContext {
public:
    // What a read before core initialisation fixes: the process's own context takes the file's defaults.
    using Defaults = std::function<config::CoreConfiguration()>;
    explicit ProcessContext(Defaults defaults = config::CoreConfiguration::defaults) : defaults_(std::move(defaults)) {}

    // The current configuration; read before one is installed, it fixes the defaults.
    std::shared_ptr<const config::CoreConfiguration> configuration();
    // True when this call installed it; an installed configuration is never replaced.
    bool install_configuration(std::shared_ptr<const config::CoreConfiguration> config);

    // The client identifier of event contexts; read before one is set, it fixes the nil UUID.
    commons::Uuid event_client_uuid();
    bool set_event_client_uuid(const commons::Uuid& uuid);

private:
    Defaults defaults_;
    OnceCell<std::shared_ptr<const config::CoreConfiguration>> configuration_;
    OnceCell<commons::Uuid> event_client_uuid_;
};

// The one context of this process.
ProcessContext& process_context();

// Installs the configuration unless one is installed, creates the data and temporary directories and
// fixes the event-context client identifier. Never fails: a directory that cannot be made is logged as a
// warning, and the code that later writes there reports its own errors.
void initialize_core(std::shared_ptr<const config::CoreConfiguration> config);
void initialize_core(ProcessContext& context, std::shared_ptr<const config::CoreConfiguration> config);

// True exactly when "uuid" in the data location is a regular file: the service registered there. Its content
// is not looked at.
bool is_registered(const std::filesystem::path& data_location);

// <data-location>/temp of the given configuration.
std::filesystem::path temp_dir(const config::CoreConfiguration& config);

// <data-location>/render: the folder of the render children's job directories, which a root service keeps
// its own with mode 0711 (the render user passes through to its job's directory; nobody lists them).
std::filesystem::path render_dir(const config::CoreConfiguration& config);

// Creates the directory with all missing parents. A directory created here gets mode 0700 when
// `owner_only` (the service runs as root and keeps documents and secrets there); an existing one is left
// as it is. Something else of that name is an error (ENOTDIR).
std::error_code create_data_dir(const std::filesystem::path& dir, bool owner_only);

// Gives an existing directory `mode` (0700, or 0711 for one that others may pass through but not list),
// whatever mode it was made with (beforehand, by an earlier installation, under another umask): a service
// running as root keeps documents, sessions, secrets and logs below its data location, which no other user may
// read. A directory of another owner, or one shared by design (writable by all with the sticky bit, as /tmp
// is), is not changed; the error says why.
std::error_code restrict_to_owner(const std::filesystem::path& dir, mode_t mode = 0700);

}  // namespace zepmorvik::init
