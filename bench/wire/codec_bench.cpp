// What the exact codec costs: encoding and decoding one large message (a batch of records with
// text, numbers, nested messages, lists and unions) with our generated code and with Google's,
// from and to the same bytes. Reported as bytes per second.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "rules.pb.h"
#include "rules.wire.h"
#include "wire/codec.h"

namespace {

// Concatenation through append: GCC 12 warns falsely about "literal" + std::string at -O3.
std::string text(const char* head, int number, const char* tail = "") {
    std::string s = head;
    s += std::to_string(number);
    s += tail;
    return s;
}

testschema::Batch make_batch(int records) {
    testschema::Batch batch;
    for (int i = 0; i < records; ++i) {
        testschema::Record r;
        r.id = 1'000'000'000'000 + i;
        r.name = text("document-", i, ".pdf");
        if (i % 2 == 0) r.owner = text("user", i % 97, "@example.org");
        r.state = i % 6;
        r.tags = {"finance", text("q", i % 4), "printed"};
        auto& d = r.details.emplace();
        d.required_point.x = i;
        d.required_point.y = -i;
        for (int p = 0; p < 4; ++p) {
            testschema::Point point;
            point.x = p * 100;
            point.y = i;
            d.points.push_back(point);
        }
        auto& s = d.scalars.emplace();
        s.r_int32 = -i;
        s.r_int64 = 1'700'000'000'000 + i;
        s.r_bool = i % 3 == 0;
        s.r_string = text("caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9 ", i);
        s.r_bytes.assign(32, static_cast<std::uint8_t>(i));
        s.o_int32 = 7;
        s.l_int32 = {1, 2, 3, 4, 5, 6, 7, 8};
        s.l_string = {"alpha", "beta", "gamma"};
        switch (i % 3) {
            case 0: r.choice.value.set_text("held for release at the front desk"); break;
            case 1: r.choice.value.set_at().x = i; break;
            default: r.choice.value.set_none(); break;
        }
        r.payload.assign(256, static_cast<std::uint8_t>(i * 7));
        r.stamps = {1'700'000'000'000, 1'700'000'360'000};
        batch.records.push_back(std::move(r));
    }
    return batch;
}

const std::vector<std::uint8_t>& batch_bytes() {
    static const std::vector<std::uint8_t> bytes = wire::encode_to_vector(make_batch(2000));
    return bytes;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wire_codec: %s\n", what);
    std::abort();
}

void BM_EncodeOurs(benchmark::State& state) {
    const auto batch = wire::decode<testschema::Batch>(batch_bytes());
    if (!batch) fail("our decoder rejects the batch");
    for (auto _ : state) {
        auto out = wire::encode_to_vector(*batch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch_bytes().size()));
}

void BM_EncodeGoogle(benchmark::State& state) {
    wiretest::Batch batch;
    if (!batch.ParsePartialFromArray(batch_bytes().data(), static_cast<int>(batch_bytes().size())))
        fail("Google's decoder rejects the batch");
    if (batch.ByteSizeLong() != batch_bytes().size()) fail("the two encodings differ in length");
    for (auto _ : state) {
        std::string out;
        batch.SerializePartialToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch_bytes().size()));
}

void BM_DecodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto batch = wire::decode<testschema::Batch>(batch_bytes());
        benchmark::DoNotOptimize(&batch);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch_bytes().size()));
}

void BM_DecodeGoogle(benchmark::State& state) {
    for (auto _ : state) {
        wiretest::Batch batch;
        const bool ok = batch.ParsePartialFromArray(batch_bytes().data(), static_cast<int>(batch_bytes().size()));
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch_bytes().size()));
}

BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeGoogle);
BENCHMARK(BM_DecodeOurs);
BENCHMARK(BM_DecodeGoogle);

}  // namespace

BENCHMARK_MAIN();
