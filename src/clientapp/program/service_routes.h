// The service master's routes as the running service gives them: storage work items to the storage service
// over the document store and the server queries, print-output items to document output and the print
// spooler. The service master itself knows neither (it sits below both).
#pragma once

#include <filesystem>

#include "morvik/actor/servicemaster.h"

namespace zepmorvik::application {

// `data_location` holds the document store; `injector` pretends to print (the run's injector flag).
morvik::actor::servicemaster::Routes service_routes(const std::filesystem::path& data_location, bool injector);

}  // namespace zepmorvik::application
