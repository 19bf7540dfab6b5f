// The command-line front of tests/offlinecache/: it queues rows and synchronises a real cache file, so that
// a test can kill it at any moment and look at what is left.
//
//     offlinecache_probe queue <cache.db> <count>
//         queues events e0.. and documents d0.. in turn, printing "queued <name>" once each row is committed
//     offlinecache_probe sync <cache.db> <record> [<batch budget> [<hang at>]]
//         one synchronisation whose server appends to <record> what it takes ("batch" and an "event <name>"
//         line per event for a batch, "document <name>"); at the send numbered <hang at> (from 1) it prints
//         "hanging" and waits to be killed
//     offlinecache_probe list <cache.db>
//         the queued rows ("event <name>", "document <name>") and the file's integrity check
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/sync.h"
#include "morvik/offlinecache/test_support.h"

namespace {
namespace asio = boost::asio;
namespace oc = morvik::offlinecache;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The server: what it took goes to the record file at once, so that it survives a kill right after.
class RecordingServer final : public oc::Uplink {
public:
    RecordingServer(int fd, long hang_at) : fd_(fd), hang_at_(hang_at) {}

    asio::awaitable<oc::UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent> events) override {
        took_or_hang();
        std::string lines = "batch\n";
        for (const auto& event : events)
            lines += "event " + oc::testing::event_name(event) + "\n";
        record(lines);
        co_return oc::UplinkResult<void>{};
    }

    asio::awaitable<oc::UplinkResult<void>> send_document(domain::Document document,
                                                          std::optional<domain::OutputPort>) override {
        took_or_hang();
        record("document " + document.document_name + "\n");
        co_return oc::UplinkResult<void>{};
    }

    asio::awaitable<oc::UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(
        domain::ServiceId) override {
        co_return std::optional<commons::Uuid>();
    }

private:
    void took_or_hang() {
        if (++sends_ != hang_at_) return;
        say("hanging");
        for (;;)
            ::pause();
    }
    void record(const std::string& lines) const {
        if (::write(fd_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) std::abort();
    }

    int fd_;
    long hang_at_;
    long sends_ = 0;
};

int queue(const char* path, long count) {
    oc::CacheDatabase db;
    if (!db.open(path)) return 1;
    for (long i = 0; i < count; ++i) {
        const std::string event = "e" + std::to_string(i);
        if (!db.upsert(commons::Uuid::new_v4().to_string(), oc::CacheObject(oc::testing::sample_event(event)), false))
            return 1;
        say("queued " + event);
        auto document = oc::testing::sample_document();
        document.document_name = "d" + std::to_string(i);
        if (!db.upsert(document.uuid.to_string(), oc::CacheObject(document), false)) return 1;
        say("queued " + document.document_name);
    }
    return 0;
}

int sync(const char* path, const char* record, std::size_t budget, long hang_at) {
    oc::CacheDatabase db;
    if (!db.open(path)) return 1;
    const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    oc::SyncSettings settings;
    settings.event_batch_budget = budget;
    asio::io_context io;
    int code = 1;
    asio::co_spawn(io, oc::synchronise(db, std::make_shared<RecordingServer>(fd, hang_at), settings),
                   [&](std::exception_ptr error, oc::CacheResult<void> outcome) {
                       if (error) return;
                       say(outcome ? "synced" : "failed: " + outcome.error().text());
                       code = outcome ? 0 : 2;
                   });
    io.run();
    ::close(fd);
    return code;
}

int list(const char* path) {
    oc::CacheDatabase db;
    if (!db.open(path)) return 1;
    for (auto queue : {oc::EntryType::AuditLogEvent, oc::EntryType::Document}) {
        auto rows = db.read_queue(queue);
        if (!rows) return 1;
        for (const auto& row : *rows) {
            auto object = oc::decode(oc::type_number(queue), row.data);
            if (!object) {
                say("unreadable row");
            } else if (const auto* event = std::get_if<domain::AuditLogEvent>(&*object)) {
                say("event " + oc::testing::event_name(*event));
            } else {
                say("document " + std::get<domain::Document>(*object).document_name);
            }
        }
    }
    auto check = oc::sqlite::Connection::open(path, oc::kBusyTimeout);
    if (!check) return 1;
    auto problems = check->prepare("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'");
    if (!problems || !problems->step().value_or(false)) return 1;
    say(problems->column_int(0) == 0 ? "integrity ok" : "integrity damaged");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "queue") return queue(argv[2], std::atol(argv[3]));
    if (args.size() >= 3 && args.size() <= 5 && args[0] == "sync") {
        const std::size_t budget = args.size() >= 4 ? std::strtoull(argv[4], nullptr, 10) : oc::kEventBatchBudget;
        const long hang_at = args.size() == 5 ? std::atol(argv[5]) : 0;
        return sync(argv[2], argv[3], budget, hang_at);
    }
    if (args.size() == 2 && args[0] == "list") return list(argv[2]);
    std::fputs(
        "usage: offlinecache_probe queue <cache.db> <count> | sync <cache.db> <record> [<budget> [<hang at>]]"
        " | list <cache.db>\n",
        stderr);
    return 64;
}
