// What one of this client's own services answers for a work item: the done item, which goes to whoever sent the
// item (the print server, or a caller in this process), and, for work that failed for a reason that may pass (a
// full disk), that reason. Only callers in this process see the reason: the wire carries the done item alone.
//
//     WorkDone done = co_await storage::handle_intent(own_service, intent, backends);
//     reply_to_server(std::move(done.item));
//     if (done.transient) ...   // document input keeps its job and tries again later
#pragma once

#include <optional>

#include "commons/transient.h"
#include "domain/model/work.h"

namespace morvik::serviceutil {

struct WorkDone {
    domain::DoneItem item;
    std::optional<commons::Transient> transient;  // set only for work that failed
};

}  // namespace morvik::serviceutil
