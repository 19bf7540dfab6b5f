// Test program: sets up logging as the service does and writes the records named on its command line.
//
//     logging_probe DATA_LOCATION CONFIGURED_LEVEL [--early LEVEL TARGET MESSAGE]... [LEVEL TARGET MESSAGE]...
//
// Records after --early are written before the set-up (held, then written by it). Exit status 0, or 2
// for a usage error, or 3 when the set-up failed (its error on standard error).
#include <cstdio>
#include <string_view>

#include "commons/log.h"
#include "commons/logging/logging.h"

namespace {

bool write(const char* level_text, std::string_view target, std::string_view message) {
    auto level = commons::log::parse_level(level_text);
    if (!level) return false;
    if (commons::log::enabled(*level, target)) commons::log::write(*level, target, message);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: logging_probe DATA_LOCATION CONFIGURED_LEVEL [[--early] LEVEL TARGET MESSAGE]...\n");
        return 2;
    }
    const std::filesystem::path data = argv[1];
    auto configured = commons::log::parse_level(argv[2]);
    if (!configured) return 2;

    commons::logging::hold_early_records();
    int i = 3;
    for (; i + 3 < argc && std::string_view(argv[i]) == "--early"; i += 4)
        if (!write(argv[i + 1], argv[i + 2], argv[i + 3])) return 2;

    auto setup = commons::logging::init({
        .program = "vortad",
        .logs_dir = commons::logging::logs_dir(data),
        .config_file = data / commons::logging::kConfigFileName,
        .level_variable = std::string(commons::logging::kLevelVariable),
        .configured_level = *configured,
        .modules = commons::logging::service_modules(),
    });
    if (!setup) {
        std::fprintf(stderr, "logging set-up failed: %s\n", setup.error().message.c_str());
        return 3;
    }
    for (; i + 2 < argc; i += 3)
        if (!write(argv[i], argv[i + 1], argv[i + 2])) return 2;
    return i == argc ? 0 : 2;
}
