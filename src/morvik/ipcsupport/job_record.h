// The durable record of a print job the IPP endpoint accepted: what document input needs to take the job up
// again after the service stopped or crashed, kept beside the spooled document in the temp folder.
//
//     <temp>/<uuid>        the spooled document, as received
//     <temp>/<uuid>.job    its record
//
//     JobRecord record = accepted_job(job_id, port_id, name, session);   // on the endpoint, once spooled
//     if (auto error = write_record(spooled, record)) refuse();           // durable before the job is answered
//     auto kept = read_record(spooled);                                   // whole, or an error
//     remove_job(spooled);                                                // the record, then the document
//
// The endpoint answers a job only once its document and its record are on disk; from then on the job survives
// a crash. A record is replaced whole or not at all (a temporary file, fsync, rename over the record, fsync of
// the folder) and read only when whole: "VTJR", a format byte, the payload's length, the payload (MessagePack)
// and a CRC-32 of all before it. A damaged record is never taken for a job.
//
// Stages: a job uploaded to the gateway says so before its files go, so that a crash in between does not
// upload it again; a job of the local road keeps the answers of its requests to the print server in the order
// they came (`answers`), and a recovered job is answered from them instead of asking again (document input's
// journal). At start-up recover_jobs() takes up every whole record, oldest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/result.h"
#include "commons/uuid.h"
#include "morvik/ipcsupport/input_document.h"
#include "zepipc/model/records.h"

namespace morvik::ipcsupport {

inline constexpr std::string_view kJobLogTarget = "morvik::ipcsupport::jobs";
inline constexpr std::string_view kRecordSuffix = ".job";
// A job taken up again this often without ever ending is dropped at the next start: one document that
// crashes the service must not stop every start.
inline constexpr std::uint32_t kMaxRecoveries = 3;

// How far a job has come, beyond the answers it keeps.
enum class JobStage : std::uint8_t {
    Accepted = 0,  // answered successful-ok, not yet done
    Uploaded = 1,  // the gateway took the document: it is not sent again
};

// One request's answer as a job keeps it: its kind ("print_document"), its arguments and its answer, encoded
// by the requester (morvik/triggers/journal.h).
struct KeptAnswer {
    std::string kind;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;
    bool effect = false;  // the request changed something at the server or a printer

    friend bool operator==(const KeptAnswer&, const KeptAnswer&) = default;
};

struct JobRecord {
    commons::Uuid job_id;             // the spooled document's name; the job's document takes it as its uuid
    std::int64_t accepted_at_us = 0;  // when the endpoint took it, microseconds since the Unix epoch
    std::int32_t port_id = 0;
    std::string document_name;
    zepipc::model::SessionInfo session;  // sessions live in memory only: the job carries its own
    std::uint32_t retry_count = 0;
    // What names the job when its print system sends it again: the user as named for the session, and the
    // print system's job-uuid.
    std::string requesting_user;
    std::optional<std::string> job_uuid;
    JobStage stage = JobStage::Accepted;
    std::uint32_t recoveries = 0;  // starts that took the job up again
    std::vector<KeptAnswer> answers;

    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The record of a job accepted now.
JobRecord accepted_job(commons::Uuid job_id, std::int32_t port_id, std::string document_name,
                       zepipc::model::SessionInfo session);

// <spooled>.job
std::filesystem::path record_path(const std::filesystem::path& spooled);

// The record's bytes (none for a session whose texts are not UTF-8, which the IPC never takes), and the record
// they hold; a short, damaged or foreign text is an error saying why.
std::vector<std::uint8_t> encode_record(const JobRecord& record);
commons::Result<JobRecord, std::string> decode_record(std::span<const std::uint8_t> bytes);

// Blocking. Writes the record of the job spooled at `spooled` in place of the one there, durably (the document
// is synced by its writer; the folder's sync covers both names).
std::error_code write_record(const std::filesystem::path& spooled, const JobRecord& record);
// Blocking. The record of the job spooled at `spooled`: none when there is none, an error when it is damaged.
commons::Result<std::optional<JobRecord>, std::string> read_record(const std::filesystem::path& spooled);
// Blocking. The record first, then the document: a crash in between leaves a document without a record, which
// the next start removes. Failures are ignored.
void remove_job(const std::filesystem::path& spooled);

// The message that hands the job to document input.
InputDocumentMsg message_of(const JobRecord& record, const std::filesystem::path& spooled);

// A job the start takes up again: its record (with this start counted) and its spooled document.
struct RecoveredJob {
    JobRecord record;
    std::filesystem::path spooled;
};

// Blocking; for start-up, before anything spools. Every whole record of `temp_dir` with its document, oldest
// first, each with its count of recoveries raised on disk. A damaged record (warned), a record whose document
// is gone and a job taken up kMaxRecoveries times already (errors) are dropped with their files. The other
// files of the folder are left for docstorage::prepare_directories (kept_names() names what must stay).
std::vector<RecoveredJob> recover_jobs(const std::filesystem::path& temp_dir);

// The names in the temp folder the recovered jobs need: each document and its record.
std::vector<std::string> kept_names(const std::vector<RecoveredJob>& jobs);

}  // namespace morvik::ipcsupport
