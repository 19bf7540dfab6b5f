/*
 * Turns an answer of the wrong kind into the InvalidResponse error, logged first if the target has
 * error level enabled.
 */
#include "morvik/midlevel/query_support.h"

#include "commons/log.h"

namespace morvik::midlevel::support {

MidLevelError invalid_response(std::string_view target) {
    if (commons::log::enabled(commons::log::Level::Error, target)) {
        commons::log::write(commons::log::Level::Error, target, "Invalid response!");
    }
    return MidLevelError::invalid_response();
}

}  // namespace morvik::midlevel::support
