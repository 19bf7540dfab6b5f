// Document preparation: a spooled print job turned into its document record and the first trigger context
// of the account's trigger chain.
//
//     auto preparing = runtime::spawn_blocking([=] { return prepare_document(message, port, user, account); });
//     auto context = co_await std::move(preparing).join();   // reads the job file: run it on the blocking pool
//
// Only the job's header is read (pjl::parse_pjl_header, by a confined render child: the received document is
// outside input, never parsed in the service itself): its printer language gives the document type ("PDF",
// "POSTSCRIPT", "PCLXL"; anything else Unknown), and the job-ticket variables its "@PJL SET" lines carry give
// the print details and travel on, all of them, as the details' metadata (a compact JSON object of strings
// in name order). Nothing fails: a job without file, an unreadable file or header reads as a header with no
// variables and no language, so every attribute takes its default; so does a child that fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/ipcsupport/input_document.h"
#include "morvik/triggers/context.h"
#include "pjl/header.h"

namespace morvik::documentsupport {

inline constexpr std::string_view kLogTarget = "morvik::documentsupport";

// What makes a job's document the same each time it is prepared: a job taken up again after a crash gets the
// uuid and the time it had, so that what it asks of the server is what it asked before.
struct JobIdentity {
    commons::Uuid document_id;
    domain::UnixDateTime accepted;
};

// The document of the job (status Received; the identity's uuid and time, else a new random uuid and now) in
// a context with the user, the port, the port's own output port, the job file and the account; no attributes,
// no previous context. Logs the header read at debug level.
triggers::TriggerContext prepare_document(ipcsupport::InputDocumentMsg message, domain::InputPort port,
                                          domain::User user, domain::AccountId account_id,
                                          std::optional<JobIdentity> identity = std::nullopt);

// The parts of it, for those that need one alone.

// "PDF" Pdf, "POSTSCRIPT" Postscript, "PCLXL" Pcl6 (compared exactly); anything else Unknown.
domain::DocumentType document_type_of(std::string_view language);

// The print details the variables give (TRQDUPLEX, TRQCOLORMODE, TRQPAGECOUNT, TRQMEDIASIZE, TRQCOPIES), of the
// user, stamped `now`, job type Print.
domain::DocumentDetails job_details(const std::map<std::string, std::string>& vars, const domain::User& user,
                                    domain::UnixDateTime now);

// {"NAME":"value",...} in name order; "{}" for none.
std::string metadata_json(const std::map<std::string, std::string>& vars);

}  // namespace morvik::documentsupport
