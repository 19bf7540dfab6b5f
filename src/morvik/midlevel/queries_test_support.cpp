/*
 * Runs tables of query cases against a scripted proxy and builds the small domain values that the
 * tables use as answers. For each case the runner fills a new script, drives the query to its end,
 * and only then compares the outcome text, the log lines under one target and the requests the
 * script recorded. Because all of that is per case, no answer or log line carries over to the next
 * one.
 */
#include "morvik/midlevel/queries_test_support.h"

#include <algorithm>

namespace morvik::midlevel::query_tests {

std::string describe(const MidLevelResult<void>& result) {
    return result ? "ok" : result.error().debug_text();
}

domain::MidLevelResponse error_report(std::string text) {
    rs::Other other;
    other.value.set_error().error = std::move(text);
    return domain::MidLevelResponse(std::move(other));
}

domain::Document named_document(const std::string& name) {
    auto document = samples::sample_document();
    document.document_name = name;
    return document;
}

domain::TagGroup group(const std::string& name) {
    return domain::TagGroup{name, {domain::Tag{"sales", domain::TagType::Department, 0, 0}}, 1};
}

domain::Storage storage(const std::string& name) {
    domain::Storage s;
    s.name = name;
    s.uuid = commons::Uuid::new_v4();
    return s;
}

domain::OutputPort port(const std::string& name, std::int32_t id) {
    auto p = samples::sample_output_port(name);
    p.id = domain::OutputPortId(id);
    return p;
}

domain::WorkerDoneWork done(domain::DoneItem item) {
    return domain::WorkerDoneWork{std::move(item), {}};
}

domain::DoneItem storage_result(domain::IntentResult result) {
    return domain::DoneItem::storage(domain::DoneResult(std::move(result)));
}

void run_cases(const std::vector<Case>& cases, std::string_view target) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto script = std::make_shared<ProxyScript>();
        if (c.rows) c.rows(*script);
        std::string got;
        const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
            got = co_await c.run(new_event_context());
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        const auto lines = log.lines_of(target);
        // Captured lines read as level, bar, text, so the search is for an exact match and not for
        // a part of a line.
        const bool logged = std::find(lines.begin(), lines.end(), std::string("error|Invalid response!")) !=
                            lines.end();
        // Without an explicit value the expected text decides: "InvalidResponse" demands the log
        // line, "ok:none" demands its absence.
        EXPECT_EQ(logged, c.logs_invalid.value_or(c.expected == "InvalidResponse"));
        // Every request carries a context of this client.
        for (const auto& request : script->midlevel_requests()) {
            // A missing context returns from the whole runner, skipping the cases left, because
            // the next line dereferences it.
            ASSERT_TRUE(request.event_context);
            EXPECT_EQ(request.event_context->server_id, testing::test_client().to_string());
        }
        if (c.check) c.check(*script);
    }
}

}  // namespace morvik::midlevel::query_tests
