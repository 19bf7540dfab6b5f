#include "morvik/serviceutil/documentoutput/documentoutput.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "commons/json/described.h"
#include "commons/testing/support.h"
#include "morvik/actor/printspooler/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"
#include "voskel/options/debug_text.h"

namespace morvik::serviceutil::documentoutput {
namespace {

namespace fs = std::filesystem;
using actor::printspooler::PrintSpoolerService;
using actor::printspooler::SpoolerSettings;
using actor::printspooler::testing::closed_port;
using actor::printspooler::testing::copying_renderer;
using actor::printspooler::testing::EventLog;
using actor::printspooler::testing::TcpSink;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using domain::PrintOutputResult;
using domain::json::PrinterConfig;
using voskel::OutputType;
using voskel::Vendor;

const commons::Uuid kDocumentId = *commons::Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

PrinterConfig printer_config(std::string print_url = "socket://127.0.0.1:9") {
    return PrinterConfig{1, 5, false, std::move(print_url), "SN-7", false, std::nullopt, std::nullopt};
}

// A PDF on a Xerox printer port with a configuration that prints through PostScript.
domain::PrintOutputIntent base_intent(const PrinterConfig& config = printer_config()) {
    domain::PrintOutputIntent intent;
    intent.account_id = domain::AccountId(5);
    intent.document.uuid = kDocumentId;
    intent.document.document_type = domain::DocumentType::Pdf;
    domain::DocumentDetails details;
    details.provider_id = domain::ProviderId(3);
    details.user_name = "alice";
    details.copies = 2;
    details.duplex_type = domain::DuplexType::Short;
    intent.document.document_details = details;
    intent.output_port.port_name = "Front desk";
    intent.output_port.port_type = domain::OutputPortType::Printer;
    intent.output_port.address = "10.0.0.5";
    intent.output_port.details.vendor = domain::PrinterVendor::Xerox;
    intent.output_port.id = domain::OutputPortId(42);
    intent.output_port.configuration = commons::json::to_json(config);
    return intent;
}

using IntentChange = std::function<void(domain::PrintOutputIntent&, PrinterConfig&)>;

// The base intent changed; a change of the configuration record is written into the port.
domain::PrintOutputIntent changed(const IntentChange& change) {
    const PrinterConfig original = printer_config();
    PrinterConfig config = original;
    domain::PrintOutputIntent intent = base_intent(original);
    change(intent, config);
    if (config != original) intent.output_port.configuration = commons::json::to_json(config);
    return intent;
}

// What the base intent renders with.
voskel::RenderOptions base_options() {
    voskel::RenderOptions options;
    options.vendor = Vendor::Xerox;
    options.output_type = OutputType::Postscript;
    options.extra_options = {{"converter", "xpdf2"}};
    options.copies = 2;
    options.grayscale = false;
    options.duplex = voskel::Duplex::Short;
    return options;
}

using OptionsChange = std::function<void(voskel::RenderOptions&)>;

TEST(RenderOptions, FollowThePortTheRequestAndTheDocument) {
    struct Case {
        const char* name;
        IntentChange intent;
        std::optional<OptionsChange> expected;  // none: the document goes unchanged
    };
    const auto same = [](voskel::RenderOptions&) {};
    const Case cases[] = {
        {"the port's defaults", [](auto&, auto&) {}, same},
        {"PostScript 3 keeps the renderer's converter", [](auto&, auto& c) { c.output_type = 4; },
         [](auto& o) { o.extra_options.clear(); }},
        {"PostScript", [](auto&, auto& c) { c.output_type = 2; }, same},
        {"PCL XL", [](auto&, auto& c) { c.output_type = 3; },
         [](auto& o) {
             o.output_type = OutputType::Pcl6;
             o.extra_options.clear();
         }},
        {"a raw port", [](auto&, auto& c) { c.output_type = 0; }, std::nullopt},
        {"a PostScript document", [](auto& i, auto&) { i.document.document_type = domain::DocumentType::Postscript; },
         std::nullopt},
        {"reverse finisher", [](auto&, auto& c) { c.reverse_finisher = true; },
         [](auto& o) { o.reverse_stitch = true; }},
        {"a Xerox family", [](auto&, auto& c) { c.model_family = 2; },
         [](auto& o) { o.family = voskel::PrinterFamily(2, "versalink"); }},
        {"an unknown Xerox family", [](auto&, auto& c) { c.model_family = 3; }, same},
        {"a Vadid family",
         [](auto& i, auto& c) {
             i.output_port.details.vendor = domain::PrinterVendor::Vadid;
             c.model_family = 1;
         },
         [](auto& o) {
             o.vendor = Vendor::Vadid;
             o.family = voskel::PrinterFamily(1, "sop");
         }},
        {"no family for Canon",
         [](auto& i, auto& c) {
             i.output_port.details.vendor = domain::PrinterVendor::Canon;
             c.model_family = 0;
         },
         [](auto& o) { o.vendor = Vendor::Canon; }},
        {"first page 0", [](auto& i, auto&) { i.options.page_from = 0; },
         [](auto& o) {
             o.page_range = voskel::PageRange{1, 9999};
         }},
        {"first page 5 alone", [](auto& i, auto&) { i.options.page_from = 5; },
         [](auto& o) {
             o.page_range = voskel::PageRange{5, 9999};
         }},
        {"last page beyond the limit", [](auto& i, auto&) { i.options.page_to = 20000; },
         [](auto& o) {
             o.page_range = voskel::PageRange{1, 9999};
         }},
        {"first page after the last",
         [](auto& i, auto&) {
             i.options.page_from = 7;
             i.options.page_to = 3;
         },
         [](auto& o) {
             o.page_range = voskel::PageRange{7, 3};
         }},
        {"the request's settings win",
         [](auto& i, auto&) {
             i.options.copies = 5;
             i.options.grayscale = true;
             i.options.duplex_type = domain::DuplexType::Long;
             i.options.job_tracking_id = "T-17";
         },
         [](auto& o) {
             o.copies = 5;
             o.grayscale = true;
             o.duplex = voskel::Duplex::Long;
             o.job_tracking_id = "T-17";
         }},
        {"a document that names no copies", [](auto& i, auto&) { i.document.document_details->copies = 0; },
         [](auto& o) { o.copies.reset(); }},
        {"a negative count of copies", [](auto& i, auto&) { i.options.copies = -3; },
         [](auto& o) { o.copies.reset(); }},
        {"job-ticket metadata",
         [](auto& i, auto&) {
             i.document.document_details->metadata = R"({"TRQDUPLEX":"LONG","Department":"sales","TRQ":"x"})";
         },
         [](auto& o) {
             o.extra_options["TRQDUPLEX"] = "LONG";
             o.extra_options["TRQ"] = "x";
         }},
        {"metadata that is no map of texts",
         [](auto& i, auto&) { i.document.document_details->metadata = R"({"TRQDUPLEX":1})"; }, same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterConfig config = printer_config();
        auto intent = base_intent();
        c.intent(intent, config);
        auto options = render_options_for(intent, config);
        if (!c.expected) {
            EXPECT_FALSE(options) << fmt::format("{}", *options);
            continue;
        }
        auto expected = base_options();
        (*c.expected)(expected);
        ASSERT_TRUE(options);
        EXPECT_EQ(fmt::format("{}", *options), fmt::format("{}", expected));
    }
}

TEST(PrintRequests, FollowThePort) {
    struct Case {
        const char* name;
        IntentChange change;
        std::optional<DocumentOutputError> error;
        std::string logged;  // among the records of document output
        std::function<void(const PrintRequest&)> check;
    };
    const auto no_check = [](const PrintRequest&) {};
    const Case cases[] = {
        {"a dummy port", [](auto& i, auto&) { i.output_port.port_type = domain::OutputPortType::Dummy; },
         DocumentOutputError::output_port(), "error|Unsupported port type: Dummy", no_check},
        {"a fax port", [](auto& i, auto&) { i.output_port.port_type = domain::OutputPortType::RightFax; },
         DocumentOutputError::output_port(), "error|Unsupported port type: RightFax", no_check},
        {"a document without details", [](auto& i, auto&) { i.document.document_details.reset(); },
         DocumentOutputError::document(), "", no_check},
        {"protocol 2", [](auto&, auto& c) { c.protocol = 2; }, DocumentOutputError::output_port(),
         "warn|No print target for Front desk: its protocol 2 names none", no_check},
        {"protocol 3", [](auto&, auto& c) { c.protocol = 3; }, DocumentOutputError::output_port(), "", no_check},
        {"a target that is no URL", [](auto&, auto& c) { c.print_url = "printer at desk 4"; },
         DocumentOutputError::output_port(), "", no_check},
        {"the raw socket of the port's address", [](auto&, auto& c) { c.protocol = 0; }, std::nullopt,
         "debug|Print target: socket://10.0.0.5 Postscript2",
         [](const PrintRequest& r) { EXPECT_EQ(r.url->text(), "socket://10.0.0.5"); }},
        {"the print URL, credentials kept out of the log",
         [](auto&, auto& c) {
             c.print_url = "ipps://operator:secret@printer.example/ipp/print";
             c.output_type = 4;
         },
         std::nullopt, "debug|Print target: ipps://***@printer.example/ipp/print Postscript3",
         [](const PrintRequest& r) { EXPECT_EQ(r.url->text(), "ipps://operator:secret@printer.example/ipp/print"); }},
        {"the user name when the port sends it", [](auto&, auto& c) { c.send_username = true; }, std::nullopt, "",
         [](const PrintRequest& r) { EXPECT_EQ(r.user_name, "alice"); }},
        {"no user name when the port says no", [](auto&, auto& c) { c.send_username = false; }, std::nullopt, "",
         [](const PrintRequest& r) { EXPECT_EQ(r.user_name, std::nullopt); }},
        {"the port's identity and TLS flag", [](auto& i, auto&) { i.output_port.ignore_tls_errors = true; },
         std::nullopt, "",
         [](const PrintRequest& r) {
             EXPECT_EQ(r.user_name, std::nullopt);
             EXPECT_EQ(r.printer, 42u);
             EXPECT_TRUE(r.ignore_tls_errors);
             EXPECT_EQ(r.document_path, "/data/temp/plain");
             EXPECT_TRUE(r.render_options);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto request = print_request_for(changed(c.change), "/data/temp/plain");
        if (c.error) {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error(), *c.error);
        } else {
            ASSERT_TRUE(request) << request.error().to_string();
            c.check(*request);
        }
        if (!c.logged.empty()) {
            const auto lines = log.lines_of(kLogTarget);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << fmt::format("{}", lines);
        }
    }
}

// A printer port without a configuration that reads never reaches the spooler: nothing would be printed.
TEST(PrintRequests, APortWithoutAReadableConfigurationIsAnError) {
    for (const std::string configuration : {"", "{", R"({"protocol":1,"outputType":2})", "[1,2]"}) {
        SCOPED_TRACE(configuration);
        LogCapture log;
        auto intent = base_intent();
        intent.output_port.configuration = configuration;
        auto request = print_request_for(intent, "/data/temp/plain");
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), DocumentOutputError::output_port());
        EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"warn|No printer config found for Front desk"});
    }
}

TEST(DoneItems, CarryTheResultOrTheStatus) {
    struct Case {
        PrintOutcome outcome;
        std::optional<PrintOutputResult> code;  // with_result true
        std::string text;                       // with_result false; empty: the result form
    };
    using actor::printspooler::IoError;
    const Case cases[] = {
        {PrintOutcome{}, PrintOutputResult::Ok, ""},
        {commons::Err{DocumentOutputError::io({IoError::Kind::Other, "Connection reset"})}, PrintOutputResult::IoError,
         "Connection reset"},
        {commons::Err{DocumentOutputError::channel()}, PrintOutputResult::ConfigError, "Channel error"},
        {commons::Err{DocumentOutputError::not_ready()}, PrintOutputResult::NotReady, "Not ready"},
        {commons::Err{DocumentOutputError::render()}, PrintOutputResult::IoError, "Render error"},
        {commons::Err{DocumentOutputError::document()}, PrintOutputResult::ConfigError, "Document error"},
        {commons::Err{DocumentOutputError::output_port()}, PrintOutputResult::ConfigError, "Output port error"},
    };
    for (const auto& c : cases) {
        for (const bool with_result : {true, false}) {
            auto intent = base_intent();
            intent.with_result = with_result;
            const auto done = done_item(intent, c.outcome);
            ASSERT_EQ(done.kind(), domain::DoneItem::Kind::DocumentOutput);
            const auto& reported = *done.result();
            if (with_result || c.text.empty()) {
                const auto& result =
                    std::get<domain::PrintOutputIntentResult>(std::get<domain::IntentResult>(reported));
                EXPECT_EQ(result.result, c.code);
                EXPECT_EQ(result.document_id, kDocumentId);
                EXPECT_EQ(result.options, intent.options);
                EXPECT_EQ(result.output_port, intent.output_port);
                EXPECT_EQ(result.account_id, domain::AccountId(5));
            } else {
                EXPECT_EQ(std::get<domain::WorkItemStatus>(reported),
                          (domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, c.text}));
            }
        }
    }
}

// Records what document output asks of the other services; hands out `document` as the plain copy, or fails.
class FakeServices final : public OutputServices {
public:
    explicit FakeServices(std::optional<fs::path> document, std::optional<commons::Transient> fetch_failure = {})
        : document_(std::move(document)), fetch_failure_(fetch_failure) {}

    void cache_output_port(std::string lookup_id, domain::OutputPort port) override {
        std::lock_guard lock(mutex_);
        cached.emplace_back(std::move(lookup_id), std::move(port));
    }
    asio::awaitable<commons::Result<fs::path, commons::ErrorText>> retrieve_document(
        domain::EventContext context, domain::AccountId account, commons::Uuid document,
        domain::ProviderId provider) override {
        {
            std::lock_guard lock(mutex_);
            fetched.push_back(fmt::format("{} {} {} {}", context.source, account.value, document, provider.value));
        }
        if (!document_) co_return commons::Err{commons::ErrorText("Document not found", fetch_failure_)};
        co_return *document_;
    }
    void submit_storage_work(domain::EventContext, domain::WorkItem item) override {
        std::lock_guard lock(mutex_);
        submitted.push_back(std::move(item));
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, domain::OutputPort>> cached;
    std::vector<std::string> fetched;
    std::vector<domain::WorkItem> submitted;

private:
    std::optional<fs::path> document_;
    std::optional<commons::Transient> fetch_failure_;
};

domain::WorkItem deletion_of_the_copy() {
    return domain::WorkItem::storage(domain::Intent(domain::DeleteTemporaryDocumentIntent{kDocumentId}));
}

// Stands in for a print spooler that has stopped.
struct StoppedSpooler {
    void started(runtime::Context<StoppedSpooler>& ctx) { ctx.stop(); }
    PrintOutcome handle(PrintRequest, runtime::Context<StoppedSpooler>&) { return {}; }
};

// The whole road through the real spooler to a raw-socket printer.
TEST(HandlePrintRequest, PrintsAndReportsEveryOutcome) {
    TempDir temp("output-temp");
    TempDir documents("output-documents");
    const auto plain = documents / "plain";
    actor::printspooler::testing::write_file(plain, "%PDF-1.7 doc");
    EventLog events;
    TcpSink printer(events, "P");
    const auto gone = fmt::format("socket://127.0.0.1:{}", closed_port());

    enum class Spooler { Registry, Given, Stopped };
    struct Case {
        const char* name;
        IntentChange change;
        bool fetched = true;
        Spooler spooler = Spooler::Given;
        std::optional<PrintOutputResult> code;  // the result form; none: a status
        std::string status;
        std::vector<std::string> events;
        bool deleted = true;
        int provider = 3;  // the fetch's
        // Why the failure may pass: the fetch's (as the failure of a fetch that did not get the copy) or the
        // render's (one that runs out of disk).
        std::optional<commons::Transient> transient = std::nullopt;
        bool disk_full = false;
    };
    const auto with_result = [](auto& i, auto&) { i.with_result = true; };
    const Case cases[] = {
        {"printed, through the system's spooler",
         [&](auto&, auto& c) { c.print_url = printer.url(); },
         true,
         Spooler::Registry,
         PrintOutputResult::Ok,
         "",
         {"render plain", "P got %PDF-1.7 doc!"}},
        {"printed unchanged on a raw port",
         [&](auto&, auto& c) {
             c.print_url = printer.url();
             c.output_type = 0;
         },
         true,
         Spooler::Given,
         PrintOutputResult::Ok,
         "",
         {"P got %PDF-1.7 doc"}},
        {"no document", with_result, false, Spooler::Given, std::nullopt, "Cannot retrieve document!", {}, false},
        {"a dummy port",
         [](auto& i, auto&) { i.output_port.port_type = domain::OutputPortType::Dummy; },
         true,
         Spooler::Given,
         std::nullopt,
         "Output port error",
         {}},
        {"a port without configuration",
         [](auto& i, auto&) {
             i.with_result = true;
             i.output_port.configuration.clear();
         },
         true,
         Spooler::Given,
         PrintOutputResult::ConfigError,
         "",
         {}},
        {"a printer that is gone",
         [&](auto& i, auto& c) {
             i.with_result = true;
             c.print_url = gone;
         },
         true,
         Spooler::Given,
         PrintOutputResult::NotReady,
         "",
         {}},
        {"a spooler that has stopped",
         [&](auto&, auto& c) { c.print_url = printer.url(); },
         true,
         Spooler::Stopped,
         std::nullopt,
         "Channel error",
         {}},
        {"no document yet: the server's channel failed",
         with_result,
         false,
         Spooler::Given,
         std::nullopt,
         "Cannot retrieve document!",
         {},
         false,
         3,
         commons::Transient::Channel},
        {"a render that runs out of disk",
         [&](auto& i, auto& c) {
             i.with_result = true;
             c.print_url = printer.url();
         },
         true,
         Spooler::Given,
         PrintOutputResult::IoError,
         "",
         {},
         true,
         3,
         commons::Transient::NoSpace,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto services = std::make_shared<FakeServices>(c.fetched ? std::optional<fs::path>(plain) : std::nullopt,
                                                       c.fetched ? std::nullopt : c.transient);
        SpoolerSettings settings;
        settings.temp_dir = temp.path();
        settings.render = copying_renderer(events);
        if (c.disk_full)
            settings.render = [](const fs::path&, const fs::path&, const voskel::RenderOptions&) {
                return commons::Result<void, voskel::RenderError>(
                    commons::Err{voskel::RenderError::io(voskel::IoError::from_errno(ENOSPC))});
            };
        std::optional<WorkDone> handled_done;
        const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
            Backends backends{services, std::nullopt, false, nullptr};
            if (c.spooler == Spooler::Stopped) {
                backends.spooler = system.new_arbiter("stopped").start(StoppedSpooler{});
            } else {
                auto spooler = system.new_arbiter("spooler").start(PrintSpoolerService(settings));
                if (c.spooler == Spooler::Registry) {
                    EXPECT_TRUE(system.registry().set(spooler));
                } else {
                    backends.spooler = spooler;
                }
            }
            auto handled = handle_print_request(changed(c.change), backends);
            handled_done = co_await std::move(handled);
        });
        EXPECT_EQ(code, 0);
        ASSERT_TRUE(handled_done);
        EXPECT_EQ(handled_done->transient, c.transient);
        const std::optional<domain::DoneItem> done = handled_done->item;
        ASSERT_EQ(done->kind(), domain::DoneItem::Kind::DocumentOutput);
        if (c.code) {
            const auto& result =
                std::get<domain::PrintOutputIntentResult>(std::get<domain::IntentResult>(*done->result()));
            EXPECT_EQ(result.result, c.code);
        } else {
            EXPECT_EQ(std::get<domain::WorkItemStatus>(*done->result()).message, c.status);
        }
        EXPECT_EQ(events.all(), c.events);
        ASSERT_EQ(services->cached.size(), 1u);
        EXPECT_EQ(services->cached[0].first, "42");
        EXPECT_EQ(services->fetched,
                  std::vector<std::string>{fmt::format("pcclient 5 {} {}", kDocumentId, c.provider)});
        EXPECT_EQ(services->submitted,
                  c.deleted ? std::vector<domain::WorkItem>{deletion_of_the_copy()} : std::vector<domain::WorkItem>{});
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
}

// Injector mode: the print counts as done after half a second, and nothing is fetched, printed or deleted.
TEST(HandlePrintRequest, InjectorModePrintsNothing) {
    auto clock = std::make_shared<runtime::ManualClock>();
    auto services = std::make_shared<FakeServices>(fs::path("/data/temp/plain"));
    std::optional<domain::DoneItem> done;
    const int code = runtime::testing::run_system(
        [&](runtime::System& system) -> asio::awaitable<void> {
            Backends backends{services,
                              runtime::Recipient<PrintRequest>(system.new_arbiter("stopped").start(StoppedSpooler{})),
                              true, nullptr};
            auto handling = [&]() -> asio::awaitable<void> {
                auto handled = handle_print_request(base_intent(), backends);
                done = (co_await std::move(handled)).item;
            };
            runtime::spawn_on(system.arbiter().executor(), handling());
            co_await runtime::testing::settle(system.arbiter().executor());
            clock->advance(kInjectorDelay - std::chrono::milliseconds(1));
            co_await runtime::testing::settle(system.arbiter().executor());
            EXPECT_FALSE(done) << "still pretending";
            clock->advance(std::chrono::milliseconds(1));
            co_await runtime::testing::settle(system.arbiter().executor());
            co_await runtime::testing::settle(system.arbiter().executor());
        },
        clock);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(done);
    const auto& result = std::get<domain::PrintOutputIntentResult>(std::get<domain::IntentResult>(*done->result()));
    EXPECT_EQ(result.result, PrintOutputResult::Ok);
    EXPECT_EQ(services->cached.size(), 1u);
    EXPECT_TRUE(services->fetched.empty());
    EXPECT_TRUE(services->submitted.empty());
}

}  // namespace
}  // namespace morvik::serviceutil::documentoutput
