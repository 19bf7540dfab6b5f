// The print job on its way from the IPP endpoint to document input: the spooled file, the queue it came
// from, its name and the session of the user who printed it.
//
//     InputDocumentMsg message{spooled_path, port_id, job_name, session, 0};
//     auto handing_over = document_input.send(std::move(message));   // answered once document input has it
//
// The receiver owns the message and with it the spooled file: whoever holds the message last removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/model/ids.h"
#include "zepipc/model/records.h"

namespace morvik::ipcsupport {

struct InputDocumentMsg {
    std::optional<std::string> file_path;  // the spooled job in the temp folder; absent in injector mode
    domain::InputPortId port_id;           // the queue's input port
    std::string document_name;             // the job's name; empty when the request had none
    zepipc::model::SessionInfo session;    // of the user who printed it
    std::uint32_t retry_count = 0;         // attempts of document input before this one

    friend bool operator==(const InputDocumentMsg&, const InputDocumentMsg&) = default;
};

// InputDocumentMsg { file_path: Some("/…/temp/<uuid>"), port_id: 12, document_name: "report", session:
// SessionInfo { … }, retry_count: 0 } (the session's signature masked).
std::string debug_text(const InputDocumentMsg& message);

}  // namespace morvik::ipcsupport
