// One job's record (ipcsupport/job_record.h) as document input works it: the answers of the job's requests to
// the print server (triggers/journal.h), the stage of its upload and its retry, written back as the job goes on.
//
//     auto journal = co_await JobJournal::open(spooled);   // none: a job without record goes on without
//     auto queries = journaled_queries(services.queries, journal);
//     auto chained = co_await services.chain->run(account, context, journal);
//
// A job taken up again after a crash replays what its record holds: see triggers/journal.h for which answers
// are taken from it. Used by the job's own task alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvik/actor/documentinput/services.h"
#include "morvik/documentsupport/documentsupport.h"
#include "morvik/ipcsupport/job_record.h"
#include "morvik/triggers/journal.h"

namespace morvik::actor::documentinput {

class JobJournal final : public triggers::RequestJournal {
public:
    // Once `stopping` is set nothing more is kept: what comes while the service stops may be the stop's doing (a
    // print refused because the spooler stopped), and the job is taken up again from what it had kept before.
    JobJournal(std::filesystem::path spooled, ipcsupport::JobRecord record,
               std::shared_ptr<const std::atomic<bool>> stopping = nullptr);

    // The record of the job spooled at `spooled`, read on the blocking pool; none when the job has none (a job of
    // the injector mode) or when it is damaged (warned: the job goes on without).
    static boost::asio::awaitable<std::shared_ptr<JobJournal>> open(
        std::filesystem::path spooled, std::shared_ptr<const std::atomic<bool>> stopping = nullptr);

    const ipcsupport::JobRecord& record() const noexcept { return record_; }
    // The uuid and time the job's document takes.
    documentsupport::JobIdentity identity() const;

    bool uploaded() const noexcept { return record_.stage == ipcsupport::JobStage::Uploaded; }
    // On disk when they return (a failure to write is warned and the job goes on).
    boost::asio::awaitable<void> mark_uploaded();
    // Before the job is tried again within this run: it replays what it did in the tries before (kept here even
    // when the record could not be written: a disk that was full), and counts the retry in the record, written
    // with its next write (a job waiting for space writes nothing for the count). Returns the new count.
    std::uint32_t begin_retry();

    std::optional<triggers::Bytes> replay(std::string_view kind, std::span<const std::uint8_t> request,
                                          bool effect) override;
    boost::asio::awaitable<void> keep(std::string kind, triggers::Bytes request, triggers::Bytes answer,
                                      bool effect) override;

private:
    boost::asio::awaitable<bool> write();

    bool stopping() const noexcept { return stopping_ && stopping_->load(); }

    std::filesystem::path spooled_;
    ipcsupport::JobRecord record_;
    std::shared_ptr<const std::atomic<bool>> stopping_;
    std::size_t replayable_;       // the answers kept before this try
    std::size_t next_effect_ = 0;  // where the next request with an effect is looked for
    std::vector<bool> answered_;   // the kept look-ups answered in this try
    bool replaying_;
};

// Document input's look-ups at the print server (the account, the user, the port) and its disabling of a
// trigger, kept in and answered from the journal.
std::shared_ptr<ServerQueries> journaled_queries(std::shared_ptr<ServerQueries> queries,
                                                 std::shared_ptr<triggers::RequestJournal> journal);

}  // namespace morvik::actor::documentinput
