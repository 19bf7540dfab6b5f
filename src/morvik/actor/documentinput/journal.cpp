/*
 * Keeps the answers a job received in its record and hands them back when the job runs again, so
 * that steps already done are not repeated. The query wrapper passes request bytes and the real
 * call to journaled(), which is given the RequestJournal interface that JobJournal implements with
 * replay() and keep(). Look-ups are matched in any order, requests with an effect strictly in
 * sequence. Writing and reading the record happen on the blocking pool.
 */
#include "morvik/actor/documentinput/journal.h"

#include <algorithm>
#include <utility>

#include "commons/log.h"
#include "runtime/task.h"

namespace morvik::actor::documentinput {
namespace {
namespace asio = boost::asio;
using triggers::Bytes;
using triggers::kept::journaled;
using triggers::kept::request_of;

constexpr std::string_view kLogTarget = "morvik::actor::documentinput";

// The four-iterator form compares lengths too: {1, 2} does not match {1, 2, 3}.
bool same(std::span<const std::uint8_t> a, const Bytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The kind strings and request bytes are compared with stored records. Changing either stops
// existing answers from matching: a look-up finds nothing, and a disable_trigger ends the replay.
class JournaledQueries final : public ServerQueries {
public:
    JournaledQueries(std::shared_ptr<ServerQueries> queries, std::shared_ptr<triggers::RequestJournal> journal)
        : queries_(std::move(queries)), journal_(std::move(journal)) {}

    Answer<std::optional<domain::Account>> find_account(EventContextPtr context, std::string domain) override {
        // Built before the move below: argument evaluation order is not fixed, so inside the call
        // it could read a moved-from string.
        Bytes request = request_of(domain);
        return journaled(journal_, "find_account", std::move(request), false,
                         queries_->find_account(std::move(context), std::move(domain)));
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        Bytes request = request_of(account, provider, credentials.display_text());
        return journaled(
            journal_, "authenticate", std::move(request), false,
            queries_->authenticate(std::move(context), std::move(account), provider, std::move(credentials)));
    }
    Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr context, domain::AccountId account,
                                                             domain::InputPortId port) override {
        Bytes request = request_of(account, port);
        return journaled(journal_, "find_input_port", std::move(request), false,
                         queries_->find_input_port(std::move(context), account, port));
    }
    Answer<void> disable_trigger(EventContextPtr context, domain::TriggerId trigger) override {
        Bytes request = request_of(trigger);
        return journaled(journal_, "disable_trigger", std::move(request), true,
                         queries_->disable_trigger(std::move(context), trigger));
    }

private:
    std::shared_ptr<ServerQueries> queries_;
    std::shared_ptr<triggers::RequestJournal> journal_;
};

}  // namespace

// The counts come from record_, as the parameter is moved from by then; this needs record_
// declared before them in the class.
JobJournal::JobJournal(std::filesystem::path spooled, ipcsupport::JobRecord record,
                       std::shared_ptr<const std::atomic<bool>> stopping)
    : spooled_(std::move(spooled)),
      record_(std::move(record)),
      stopping_(std::move(stopping)),
      replayable_(record_.answers.size()),
      answered_(record_.answers.size(), false),
      replaying_(!record_.answers.empty()) {}

asio::awaitable<std::shared_ptr<JobJournal>> JobJournal::open(std::filesystem::path spooled,
                                                              std::shared_ptr<const std::atomic<bool>> stopping) {
    auto reading = runtime::spawn_blocking([spooled] { return ipcsupport::read_record(spooled); });
    // The result has three layers: whether the blocking task finished, whether the read succeeded,
    // and whether there was a record at all.
    auto read = co_await std::move(reading).join();
    if (!read || !*read) {
        LOG_WARN("The record of job {} cannot be read, the job goes on without: {}", spooled.string(),
                 read ? (*read).error() : std::string(runtime::to_string(read.error())));
        co_return nullptr;
    }
    if (!**read) co_return nullptr;
    co_return std::make_shared<JobJournal>(std::move(spooled), std::move(***read), std::move(stopping));
}

documentsupport::JobIdentity JobJournal::identity() const {
    return {record_.job_id, domain::UnixDateTime{record_.accepted_at_us / 1000}};
}

asio::awaitable<void> JobJournal::mark_uploaded() {
    // Set in memory first, so uploaded() is true for this run even if the write fails.
    record_.stage = ipcsupport::JobStage::Uploaded;
    auto writing = write();
    if (co_await std::move(writing)) LOG_DEBUG("Job {} is at the gateway", record_.job_id);
}

std::uint32_t JobJournal::begin_retry() {
    // Answers kept during the last try become replayable too: 2 loaded plus 3 kept gives 5. Replay
    // starts again from the first effect, even if a mismatch had ended it.
    replayable_ = record_.answers.size();
    answered_.assign(replayable_, false);
    next_effect_ = 0;
    replaying_ = replayable_ > 0;
    return ++record_.retry_count;
}

std::optional<Bytes> JobJournal::replay(std::string_view kind, std::span<const std::uint8_t> request, bool effect) {
    if (!replaying_) return std::nullopt;
    const auto& answers = record_.answers;
    if (!effect) {
        // Each kept look-up is used once per try, so the same question asked twice gets its two
        // answers in their kept order.
        for (std::size_t i = 0; i < replayable_; ++i) {
            if (answered_[i] || answers[i].effect || answers[i].kind != kind || !same(request, answers[i].request))
                continue;
            answered_[i] = true;
            LOG_DEBUG("Job {}: {} answered from its record", record_.job_id, kind);
            return answers[i].answer;
        }
        return std::nullopt;
    }
    // With look-up A, effect P, look-up B, effect Q kept, P matches at index 1 and the next search
    // starts at 2. If R then comes instead of Q, index 3 is dropped and A, P, B stay.
    std::size_t next = next_effect_;
    while (next < replayable_ && !answers[next].effect)
        ++next;
    if (next < replayable_ && answers[next].kind == kind && same(request, answers[next].request)) {
        next_effect_ = next + 1;
        LOG_INFO("Job {}: {} was done before, it is not done again", record_.job_id, kind);
        return answers[next].answer;
    }
    // What the job did from here on it does no longer: those answers go, and the rest is sent.
    replaying_ = false;
    if (next < replayable_) {
        LOG_INFO("Job {}: {} is not what it did before, the rest is sent anew", record_.job_id, kind);
        // This also removes look-ups added in this try, which sit behind the old answers.
        // replayable_ may now exceed the size, which is harmless only while replaying_ is false;
        // begin_retry() recomputes it.
        record_.answers.erase(record_.answers.begin() + static_cast<std::ptrdiff_t>(next), record_.answers.end());
    }
    return std::nullopt;
}

asio::awaitable<void> JobJournal::keep(std::string kind, Bytes request, Bytes answer, bool effect) {
    if (stopping()) co_return;
    // The kind is copied, not moved, because the log line below still reads it.
    record_.answers.push_back({kind, std::move(request), std::move(answer), effect});
    if (!effect) co_return;  // written with the next request that changes something
    auto writing = write();
    if (co_await std::move(writing)) LOG_DEBUG("Job {} kept the answer of {}", record_.job_id, kind);
}

asio::awaitable<bool> JobJournal::write() {
    // The task gets its own copies, so the pool thread never touches the members of this object.
    auto writing = runtime::spawn_blocking(
        [spooled = spooled_, record = record_] { return ipcsupport::write_record(spooled, record); });
    auto written = co_await std::move(writing).join();
    if (written && !*written) co_return true;
    LOG_WARN("Job {}: its record cannot be written, a crash now would do it again: {}", record_.job_id,
             written ? written->message() : std::string(runtime::to_string(written.error())));
    co_return false;
}

std::shared_ptr<ServerQueries> journaled_queries(std::shared_ptr<ServerQueries> queries,
                                                 std::shared_ptr<triggers::RequestJournal> journal) {
    return std::make_shared<JournaledQueries>(std::move(queries), std::move(journal));
}

}  // namespace morvik::actor::documentinput
