/*
 * Keeps a print job on disk as a small framed file beside its document, and rebuilds the waiting
 * jobs from those files at start-up. Writing goes from a JobRecord through encode_record, which
 * puts a MessagePack array between a header and a checksum, to the replacing file in write_record.
 * Reading goes back through read_record, decode_record and read_payload, with the frame checked
 * before a field is parsed. recover_jobs uses both directions: it reads a record, drops a job that
 * cannot go on, raises the count and writes the record back. No state is held between calls; the
 * spooled document's path ties the functions together.
 */
#include "morvik/ipcsupport/job_record.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "morvik/zedf/files.h"
#include "zepipc/model/codec.h"

namespace morvik::ipcsupport {
namespace {
namespace fs = std::filesystem;
using commons::Err;
using zepipc::model::Item;
using zepipc::model::Reader;
using zepipc::model::Writer;

constexpr std::string_view kLogTarget = kJobLogTarget;
constexpr std::string_view kMagic = "VTJR";
// decode_record refuses any other value, and recover_jobs deletes a refused record together with
// its document. Raising this number therefore drops the jobs still waiting on disk, unless the
// older format is still decoded.
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kHeaderSize = 4 + 1 + 4;  // magic, format, payload length
constexpr std::size_t kTrailerSize = 4;         // CRC-32
// Elements of the outer array, written by encode_record and demanded exactly by read_payload. An
// absent job_uuid still takes its place as nil, so the count does not vary between records.
constexpr std::uint32_t kFields = 11;
// Far above any record (a job's answers are a few kilobytes): a length beyond it is damage, not a record.
constexpr std::uint32_t kMaxPayload = 64 * 1024 * 1024;

// The inner call with Z_NULL yields zlib's starting value, and the outer one runs over the bytes.
std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Most significant byte first, whatever the machine's own order: 258 is appended as 0, 0, 1, 2.
// get_u32 must mirror this.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Needs at least four bytes; nothing is checked here, so decode_record tests the total size first.
// Each byte is widened before the shift, so that a high byte of 0x80 or more is not shifted into
// the sign of an int.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Texts from outside (a job's name, the print system's job-uuid) go as bytes: kept as they came, UTF-8 or not.
void write_bytes(Writer& w, std::string_view text) {
    w.bin(bytes_of(text));
}

// Accepts only a binary item: a text item is refused even if its bytes would fit, since the writer
// stores these fields with bin().
zepipc::model::DecodeResult<void> read_bytes(Reader& r, std::vector<std::uint8_t>& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Bin) return Err{zepipc::model::invalid_type(item, "bytes")};
    out.assign(item.bytes.begin(), item.bytes.end());
    return {};
}

zepipc::model::DecodeResult<void> read_bytes(Reader& r, std::string& out) {
    std::vector<std::uint8_t> bytes;
    VORTA_TRY(read_bytes(r, bytes));
    out.assign(bytes.begin(), bytes.end());
    return {};
}

// Steps into the array once its length matches, so after a success the caller owes one r.leave().
// After an error there is nothing to undo, because the callers give up the whole reading.
zepipc::model::DecodeResult<void> read_array(Reader& r, std::uint32_t count, std::string_view what) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Array || item.count != count)
        return Err{zepipc::model::invalid_type(item, fmt::format("{} of {} elements", what, count))};
    return r.enter();
}

// Appends in the order stored, which is the order a recovered job is answered in. An error midway
// leaves the earlier answers in `out`; read_payload then discards the record that holds them.
zepipc::model::DecodeResult<void> read_answers(Reader& r, std::vector<KeptAnswer>& out) {
    VORTA_TRY_ASSIGN(const Item list, r.next());
    if (list.type != Item::Type::Array) return Err{zepipc::model::invalid_type(list, "the answers")};
    VORTA_TRY(r.enter());
    for (std::uint32_t i = 0; i < list.count; ++i) {
        KeptAnswer answer;
        VORTA_TRY(read_array(r, 4, "an answer"));
        VORTA_TRY(zepipc::model::read_value(r, answer.kind));
        VORTA_TRY(read_bytes(r, answer.request));
        VORTA_TRY(read_bytes(r, answer.answer));
        VORTA_TRY(zepipc::model::read_value(r, answer.effect));
        r.leave();
        out.push_back(std::move(answer));
    }
    r.leave();
    return {};
}

// Fields are known by position alone, so the reads must follow the order of the writes in
// encode_record. A field added, removed or moved there needs the same change here and, if the
// number changes, in kFields.
zepipc::model::DecodeResult<JobRecord> read_payload(std::span<const std::uint8_t> payload) {
    using zepipc::model::read_value;
    Reader r(payload);
    JobRecord record;
    VORTA_TRY(read_array(r, kFields, "a job record"));
    VORTA_TRY(read_value(r, record.job_id));
    VORTA_TRY(read_value(r, record.accepted_at_us));
    VORTA_TRY(read_value(r, record.port_id));
    VORTA_TRY(read_bytes(r, record.document_name));
    VORTA_TRY(read_value(r, record.session));
    VORTA_TRY(read_value(r, record.retry_count));
    VORTA_TRY(read_bytes(r, record.requesting_user));
    // at_nil() only looks; the nil still has to be taken with next(), or the stage would be read
    // from it. An empty uuid is not nil: it comes back as a present, empty string.
    if (r.at_nil()) {
        VORTA_TRY(r.next());
    } else {
        std::string uuid;
        VORTA_TRY(read_bytes(r, uuid));
        record.job_uuid = std::move(uuid);
    }
    std::uint8_t stage = 0;
    VORTA_TRY(read_value(r, stage));
    // Checked while still a plain number, so that record.stage only ever holds a named value: 1
    // passes, 2 is refused. A stage added after Uploaded must become the new bound.
    if (stage > static_cast<std::uint8_t>(JobStage::Uploaded))
        return Err{zepipc::DecodeError::syntax(fmt::format("unknown stage {}", stage))};
    record.stage = static_cast<JobStage>(stage);
    VORTA_TRY(read_value(r, record.recoveries));
    VORTA_TRY(read_answers(r, record.answers));
    r.leave();
    // The array may end before the payload does; leftover bytes mean the payload is not one record
    // and nothing more.
    if (r.remaining() != 0) return Err{zepipc::DecodeError::syntax("bytes after the record")};
    return record;
}

// Wall-clock time, because the value is compared with those of records written before a restart,
// which a steady clock does not allow.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Sets only what is known at acceptance. The requesting user and job_uuid are left empty for the
// caller to fill in; stage, counts and answers start from their defaults.
JobRecord accepted_job(commons::Uuid job_id, std::int32_t port_id, std::string document_name,
                       zepipc::model::SessionInfo session) {
    JobRecord record;
    record.job_id = job_id;
    record.accepted_at_us = now_us();
    record.port_id = port_id;
    record.document_name = std::move(document_name);
    record.session = std::move(session);
    return record;
}

// += appends to the file name itself, where /= would make a folder level: "/t/ab" becomes
// "/t/ab.job". recover_jobs undoes this by cutting the suffix off.
fs::path record_path(const fs::path& spooled) {
    fs::path path = spooled;
    path += kRecordSuffix;
    return path;
}

// The block ends the lifetimes of the array objects before finish() takes the writer apart. An
// empty result means failure, as a real record has at least its header and trailer.
std::vector<std::uint8_t> encode_record(const JobRecord& record) {
    Writer w(512);
    {
        const auto fields = w.array(kFields);
        zepipc::model::write_value(w, record.job_id);
        w.sint(record.accepted_at_us);
        w.sint(record.port_id);
        write_bytes(w, record.document_name);
        zepipc::model::write_value(w, record.session);
        w.uint(record.retry_count);
        write_bytes(w, record.requesting_user);
        if (record.job_uuid) {
            write_bytes(w, *record.job_uuid);
        } else {
            w.nil();
        }
        w.uint(static_cast<std::uint8_t>(record.stage));
        w.uint(record.recoveries);
        const auto answers = w.array(static_cast<std::uint32_t>(record.answers.size()));
        for (const KeptAnswer& answer : record.answers) {
            const auto one = w.array(4);
            w.str(answer.kind);
            w.bin(answer.request);
            w.bin(answer.answer);
            w.boolean(answer.effect);
        }
    }
    // Only a session text that is not UTF-8 fails, and the IPC took none such; none is written then.
    auto payload = std::move(w).finish();
    if (!payload) return {};
    const std::vector<std::uint8_t> body = std::move(*payload);
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    out.reserve(kHeaderSize + body.size() + kTrailerSize);
    out.push_back(kFormat);
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // The checksum is computed as an argument, before put_u32 appends to `out`, so it covers
    // magic, format, length and payload but not itself.
    put_u32(out, crc_of(out));
    return out;
}

// The checks build on each other: the first guarantees 13 bytes, which makes the fixed offsets
// valid, and the length must then account for the file exactly. A payload of 100 bytes needs a
// file of 113; one byte more or less is refused. Fields are parsed only after the checksum agrees.
commons::Result<JobRecord, std::string> decode_record(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize + kTrailerSize) return Err{fmt::format("{} bytes, too short", bytes.size())};
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return Err{std::string("not a job record")};
    if (bytes[4] != kFormat) return Err{fmt::format("format {} unknown", bytes[4])};
    const std::uint32_t length = get_u32(bytes.subspan(5, 4));
    if (length > kMaxPayload || kHeaderSize + length + kTrailerSize != bytes.size())
        return Err{fmt::format("{} bytes for a payload of {}", bytes.size(), length)};
    const auto covered = bytes.first(kHeaderSize + length);
    if (crc_of(covered) != get_u32(bytes.subspan(kHeaderSize + length, kTrailerSize)))
        return Err{std::string("checksum mismatch")};
    auto record = read_payload(bytes.subspan(kHeaderSize, length));
    if (!record) return Err{record.error().message()};
    return std::move(*record);
}

// An empty error code means success. A record that cannot be encoded is reported as
// invalid_argument before commit(), so it does not replace the one in place.
std::error_code write_record(const fs::path& spooled, const JobRecord& record) {
    auto file = zedf::ReplacingFile::create(record_path(spooled));
    if (!file) return file.error();
    const std::vector<std::uint8_t> bytes = encode_record(record);
    if (bytes.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (auto error = file->write_all(bytes)) return error;
    return file->commit(zedf::Sync::Yes);
}

commons::Result<std::optional<JobRecord>, std::string> read_record(const fs::path& spooled) {
    const fs::path path = record_path(spooled);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A failed open counts as "no record" only when the file is certainly absent. If it
        // exists, or if that cannot be found out, the caller gets an error instead.
        if (!fs::exists(path, ec) && !ec) return std::optional<JobRecord>();
        return Err{fmt::format("cannot be read: {}", ec ? ec.message() : std::string("open failed"))};
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err{std::string("cannot be read")};
    auto record = decode_record(bytes);
    if (!record) return Err{std::move(record).error()};
    return std::optional<JobRecord>(std::move(*record));
}

// A file already gone is no obstacle: recover_jobs also calls this for a record whose document is
// missing.
void remove_job(const fs::path& spooled) {
    std::error_code ignored;
    fs::remove(record_path(spooled), ignored);
    fs::remove(spooled, ignored);
}

// Stage, recoveries and kept answers are not part of the message; whoever needs them must take
// them from the record.
InputDocumentMsg message_of(const JobRecord& record, const fs::path& spooled) {
    return InputDocumentMsg{spooled.string(), domain::InputPortId(record.port_id), record.document_name, record.session,
                            record.retry_count};
}

std::vector<RecoveredJob> recover_jobs(const fs::path& temp_dir) {
    // Listed first: the records are written again below, and a folder changed while it is read may list a
    // name twice.
    std::vector<fs::path> spooled_jobs;
    std::error_code ec;
    // An error ends the loop, and the names gathered until then are still processed.
    for (fs::directory_iterator entry(temp_dir, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        // Names with a leading dot are skipped, which also rules out a file called just ".job",
        // whose document name would be empty.
        if (name.ends_with(kRecordSuffix) && !name.starts_with('.'))
            spooled_jobs.push_back(temp_dir / name.substr(0, name.size() - kRecordSuffix.size()));
    }
    // A temp folder that does not exist yet simply holds no jobs, so it gives no warning.
    if (ec && ec != std::errc::no_such_file_or_directory)
        LOG_WARN("Cannot list the jobs in {}: {}", temp_dir.string(), ec.message());

    std::vector<RecoveredJob> jobs;
    for (const fs::path& spooled : spooled_jobs) {
        const auto id = commons::Uuid::parse(spooled.filename().string());
        auto read = read_record(spooled);
        // The order matters: each test makes the next dereference valid. The file name must also
        // parse as a uuid and equal the id inside, so a whole record copied under another job's
        // name is not run for that job.
        if (!read || !*read || !id || (*read)->job_id != *id) {
            LOG_WARN("Job record {} is left out, it is damaged: {}", record_path(spooled).string(),
                     !read    ? read.error()
                     : !*read ? std::string("it cannot be read")
                              : std::string("it names another job"));
            remove_job(spooled);
            continue;
        }
        JobRecord record = std::move(**read);
        if (!fs::is_regular_file(spooled, ec)) {
            LOG_ERROR("Job {} of input port {} is dropped: its document is gone", record.job_id, record.port_id);
            remove_job(spooled);
            continue;
        }
        // The count read is that of earlier starts. A new job is handed over at three starts,
        // which store 1, 2 and 3; the fourth finds 3 and drops it.
        if (record.recoveries >= kMaxRecoveries) {
            LOG_ERROR("Job {} of input port {} is dropped: it was taken up again {} times and never ended",
                      record.job_id, record.port_id, record.recoveries);
            remove_job(spooled);
            continue;
        }
        // Counted before the job runs again, so that a job that never ends (it brings the service down) still
        // reaches the bound.
        ++record.recoveries;
        // A folder that takes no writes keeps the job all the same: losing it is the worse outcome.
        if (auto error = write_record(spooled, record))
            LOG_WARN("Job {} of input port {}: its count of recoveries cannot be kept: {}", record.job_id,
                     record.port_id, error.message());
        jobs.push_back({std::move(record), spooled});
    }
    // Directory order is arbitrary, so jobs are sorted by acceptance time. Equal times fall back
    // to the id's text, which keeps the order the same at each start.
    std::sort(jobs.begin(), jobs.end(), [](const RecoveredJob& a, const RecoveredJob& b) {
        if (a.record.accepted_at_us != b.record.accepted_at_us)
            return a.record.accepted_at_us < b.record.accepted_at_us;
        return a.record.job_id.to_string() < b.record.job_id.to_string();
    });
    return jobs;
}

// Gives bare file names, not paths, two for each job in the order of `jobs`: the document, then
// its record.
std::vector<std::string> kept_names(const std::vector<RecoveredJob>& jobs) {
    std::vector<std::string> names;
    for (const RecoveredJob& job : jobs) {
        names.push_back(job.spooled.filename().string());
        names.push_back(record_path(job.spooled).filename().string());
    }
    return names;
}

}  // namespace morvik::ipcsupport
