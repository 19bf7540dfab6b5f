// What a debug text costs: a remote message carrying a mid-level response of many documents (text,
// value names, optional fields, nested messages, lists), written as log records write it, in the
// one-line and the multi-line form; and the configuration texts whose secret members are hidden.
// Reported as bytes of text per second.
#include <string>

#include <benchmark/benchmark.h>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "wire/debug_text.h"

namespace {

using namespace domain::pb;

// Concatenation through append: GCC 12 warns falsely about "literal" + std::string at -O3.
std::string text(const char* head, int number, const char* tail = "") {
    std::string s = head;
    s += std::to_string(number);
    s += tail;
    return s;
}

RRemoteDeliveryMessage documents_response(int count) {
    RRemoteDeliveryMessage m;
    auto& documents = m.message_type.set_mid_level_response().response_type.set_document().documents;
    for (int i = 0; i < count; ++i) {
        RDocument& d = documents.emplace_back();
        d.document_id = text("6f1c2a9e-0b7d-4c55-9d0e-", 100000000000 + i);
        d.document_name = text("Quarterly report ", i, ".pdf");
        d.document_type = i % 13;
        d.document_status = i % 10;
        d.input_port_name = "Finance";
        d.created_date = 1700000000000 + i;
        d.storage_details.emplace().primary_storage_id = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
        auto& details = d.document_details.emplace();
        details.user_name = text("user", i % 97, "@example.org");
        details.total_pages = i % 40;
        details.paper_size = "A4";
        details.metadata = R"({"TRQColor":"true","TRQStaple":"left"})";
        auto& tags = details.tag_group.emplace();
        tags.group_name = "Departments";
        tags.tags.resize(2);
        tags.tags[1].tag_name = "Accounting";
    }
    return m;
}

RAccountResponse accounts(int count) {
    RAccountResponse r;
    for (int i = 0; i < count; ++i) {
        RAccount& a = r.accounts.emplace_back();
        a.name = text("Account ", i);
        a.configuration = R"({"smtp":{"host":"mail.example.org","user":"print","password":"p4ss"},)"
                          R"("oidc":{"clientId":"app","clientSecret":"s3cr3t","scopes":["openid","email"]}})";
    }
    return r;
}

void run(benchmark::State& state, const auto& record, wire::debug::Flags flags) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = wire::debug::to_string(record, flags);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_DocumentsCompact(benchmark::State& state) {
    run(state, documents_response(200), {});
}
void BM_DocumentsAlternate(benchmark::State& state) {
    run(state, documents_response(200), {.alternate = true});
}
void BM_ConfigurationTexts(benchmark::State& state) {
    run(state, accounts(200), {});
}

BENCHMARK(BM_DocumentsCompact);
BENCHMARK(BM_DocumentsAlternate);
BENCHMARK(BM_ConfigurationTexts);

}  // namespace

BENCHMARK_MAIN();
