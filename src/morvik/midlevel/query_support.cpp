#include "morvik/midlevel/query_support.h"

#include "clientapp/core/init.h"
#include "commons/log.h"

namespace morvik::midlevel::support {

domain::EventContext new_context(domain::EventRequest request) {
    return domain::EventContext::create(zepmorvik::init::process_context().event_client_uuid(), std::move(request));
}

EventContextPtr fresh_context() { return std::make_shared<const domain::EventContext>(new_context()); }

MidLevelError invalid_response(std::string_view target) {
    if (commons::log::enabled(commons::log::Level::Error, target)) {
        commons::log::write(commons::log::Level::Error, target, "Invalid response!");
    }
    return MidLevelError::invalid_response();
}

}  // namespace morvik::midlevel::support
