#include "morvik/ipcsupport/job_record.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::ipcsupport {
namespace {
namespace fs = std::filesystem;
using commons::testing::LogCapture;
using commons::testing::TempDir;

JobRecord sample(std::int64_t accepted_at_us = 1'700'000'000'000'000) {
    zepipc::model::SessionInfo session{
        "jdoe", "jdoe.print", 3, 501, 1, "gw.acme.example", "acme.example", std::vector<std::uint8_t>(64, 0xab)};
    JobRecord record = accepted_job(commons::Uuid::new_v4(), 12, "Q3 \xff report", session);
    record.accepted_at_us = accepted_at_us;
    record.requesting_user = "jdoe";
    record.job_uuid = "urn:uuid:5e3f1c2a-7b4d-4e8f-9a01-23456789abcd";
    record.answers = {{"find_account", {1, 2}, {0, 1, 5}, false}, {"print_document", {9}, {}, true}};
    return record;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A spooled job in `temp` with its record as given.
fs::path spool(const TempDir& temp, const JobRecord& record) {
    const fs::path spooled = temp / record.job_id.to_string();
    std::ofstream(spooled, std::ios::binary) << "%PDF-1.7\n%%EOF\n";
    EXPECT_FALSE(write_record(spooled, record));
    return spooled;
}

std::vector<std::string> names_in(const TempDir& temp) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(JobRecord, ARecordReadsBackAsItWasWrittenWithWhatComesFromOutsideKeptByteForByte) {
    TempDir temp("job-record");
    JobRecord record = sample();
    record.stage = JobStage::Uploaded;
    record.retry_count = 1;
    const fs::path spooled = spool(temp, record);
    EXPECT_EQ(record_path(spooled), temp / (record.job_id.to_string() + ".job"));
    auto read = read_record(spooled);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
    EXPECT_EQ(**read, record);
    EXPECT_EQ(fs::status(record_path(spooled)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const InputDocumentMsg message = message_of(record, spooled);
    EXPECT_EQ(message,
              (InputDocumentMsg{spooled.string(), domain::InputPortId(12), "Q3 \xff report", record.session, 1}));

    // Written again in place: the new record, nothing beside it.
    record.answers.push_back({"save_document", {}, {1}, true});
    EXPECT_FALSE(write_record(spooled, record));
    EXPECT_EQ(read_record(spooled).value(), record);
    EXPECT_EQ(names_in(temp).size(), 2U);

    remove_job(spooled);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_EQ(read_record(spooled).value(), std::nullopt) << "no record is none, not an error";
}

// A record is replaced by a rename, so a crash leaves the old one or the new one whole; what the crash can
// still leave is a record cut short or damaged on disk. Cut at every length and with any byte changed, it is
// never taken for a job: the start warns, removes it and its document, and hands nothing over.
TEST(JobRecord, ARecordTornAtAnyByteOrDamagedAnywhereIsLeftOutWithAWarningNeverReplayedHalf) {
    const JobRecord record = sample();
    const std::vector<std::uint8_t> whole = encode_record(record);
    ASSERT_TRUE(decode_record(whole));
    TempDir temp("job-record");
    const fs::path spooled = temp / record.job_id.to_string();
    const auto recovered_from = [&](std::span<const std::uint8_t> bytes) {
        std::ofstream(spooled, std::ios::binary) << "%PDF";
        write_file(record_path(spooled), bytes);
        LogCapture log;
        const auto jobs = recover_jobs(temp.path());
        const auto lines = log.lines_of(kJobLogTarget);
        const bool warned = lines.size() == 1 && lines[0].starts_with("warn|Job record ") &&
                            lines[0].find("is left out, it is damaged: ") != std::string::npos;
        return std::make_pair(jobs.size(), warned && fs::is_empty(temp.path()));
    };
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::span<const std::uint8_t> torn(whole.data(), length);
        EXPECT_FALSE(decode_record(torn)) << "cut at " << length;
        EXPECT_EQ(recovered_from(torn), std::make_pair(std::size_t{0}, true)) << "cut at " << length;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::vector<std::uint8_t> damaged = whole;
        damaged[at] ^= 0x20;
        EXPECT_FALSE(decode_record(damaged)) << "byte " << at;
    }
    std::vector<std::uint8_t> longer = whole;
    longer.push_back(0);
    EXPECT_EQ(recovered_from(longer), std::make_pair(std::size_t{0}, true)) << "a byte too many";
    // The whole record, as a check of the check.
    EXPECT_EQ(recovered_from(whole).first, 1U);
}

TEST(JobRecord, TheStartTakesUpTheJobsOldestFirstCountingEachStartAndDropsWhatCannotBeDone) {
    TempDir temp("job-record");
    const fs::path second = spool(temp, sample(2'000));
    const fs::path first = spool(temp, sample(1'000));
    JobRecord worn = sample(500);
    worn.recoveries = kMaxRecoveries;
    const fs::path dropped = spool(temp, worn);
    const fs::path orphan = spool(temp, sample(3'000));
    fs::remove(orphan);  // a record whose document is gone
    std::ofstream(temp / "0d7f3c1e-9b2a-4c55-8a3e-5f0e2d7c9b14") << "a rendered job, no record";
    std::ofstream(temp / ("." + first.filename().string() + ".job.Ab12Cd")) << "a record never renamed";

    LogCapture log;
    const auto jobs = recover_jobs(temp.path());
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].spooled, first);
    EXPECT_EQ(jobs[1].spooled, second);
    for (const auto& job : jobs) {
        EXPECT_EQ(job.record.recoveries, 1U);
        EXPECT_EQ(read_record(job.spooled).value()->recoveries, 1U) << "counted on disk";
    }
    std::vector<std::string> errors = {
        fmt::format("error|Job {} of input port 12 is dropped: it was taken up again 3 times and never ended",
                    worn.job_id),
        fmt::format("error|Job {} of input port 12 is dropped: its document is gone", orphan.filename().string()),
    };
    // In the folder's order, which the names decide: compared as sets.
    auto lines = log.lines_of(kJobLogTarget);
    std::sort(lines.begin(), lines.end());
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(lines, errors);
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_FALSE(fs::exists(record_path(dropped)));
    EXPECT_FALSE(fs::exists(record_path(orphan)));
    // What has no record is left for the folder's own clearing; the jobs' names are what it must keep.
    EXPECT_TRUE(fs::exists(temp / "0d7f3c1e-9b2a-4c55-8a3e-5f0e2d7c9b14"));
    EXPECT_EQ(kept_names(jobs),
              (std::vector<std::string>{first.filename().string(), first.filename().string() + ".job",
                                        second.filename().string(), second.filename().string() + ".job"}));

    // Each start counts once more, up to the bound.
    for (std::uint32_t start = 2; start <= kMaxRecoveries; ++start)
        EXPECT_EQ(recover_jobs(temp.path()).size(), 2U);
    EXPECT_TRUE(recover_jobs(temp.path()).empty());
    EXPECT_FALSE(fs::exists(first));
}

}  // namespace
}  // namespace morvik::ipcsupport
