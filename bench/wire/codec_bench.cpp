// What the exact codec costs: encoding and decoding one large message with our generated code and
// with Google's, from and to the same bytes, Google's decode both with and without an arena. Two
// messages: the domain envelope of domain_data.h (documents, users, accounts and ports, nested in
// lists and unions) and a batch of the wire test schema (mostly raw bytes). Reported as bytes per
// second; the decode figures to compare are Decode*/Domain against DecodeGoogleArena/Domain.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include "com/kls/trqng/domain/remoting.pb.h"
#include "domain_data.h"
#include "rules.pb.h"
#include "rules.wire.h"
#include "wire/codec.h"

namespace {

using wire::bench::text;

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

// The two messages, each with our record type and Google's class.
struct Domain {
    using Ours = domain::pb::REnvelope;
    using Google = com::kls::trqng::domain::REnvelope;
    static const std::vector<std::uint8_t>& bytes() { return wire::bench::envelope_bytes(); }
};
struct Batch {
    using Ours = testschema::Batch;
    using Google = wiretest::Batch;
    static const std::vector<std::uint8_t>& bytes() { return batch_bytes(); }
};

template <class M>
void count_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * M::bytes().size()));
}

template <class M>
void BM_EncodeOurs(benchmark::State& state) {
    const auto record = wire::decode<typename M::Ours>(M::bytes());
    if (!record) fail("our decoder rejects the message");
    if (wire::encode_to_vector(*record) != M::bytes()) fail("our encoding does not round-trip");
    for (auto _ : state) {
        auto out = wire::encode_to_vector(*record);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes<M>(state);
}

template <class M>
void BM_EncodeGoogle(benchmark::State& state) {
    typename M::Google message;
    if (!message.ParsePartialFromArray(M::bytes().data(), static_cast<int>(M::bytes().size())))
        fail("Google's decoder rejects the message");
    if (message.ByteSizeLong() != M::bytes().size()) fail("the two encodings differ in length");
    for (auto _ : state) {
        std::string out;
        message.SerializePartialToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes<M>(state);
}

template <class M>
void BM_DecodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto record = wire::decode<typename M::Ours>(M::bytes());
        if (!record) fail("our decoder rejects the message");
        benchmark::DoNotOptimize(&record);
    }
    count_bytes<M>(state);
}

template <class M>
void BM_DecodeGoogle(benchmark::State& state) {
    for (auto _ : state) {
        typename M::Google message;
        const bool ok = message.ParsePartialFromArray(M::bytes().data(), static_cast<int>(M::bytes().size()));
        if (!ok) fail("Google's decoder rejects the message");
        benchmark::DoNotOptimize(&message);
    }
    count_bytes<M>(state);
}

// A fresh arena per message with its default options, as a server that parses each request into an
// arena of its own does.
template <class M>
void BM_DecodeGoogleArena(benchmark::State& state) {
    for (auto _ : state) {
        google::protobuf::Arena arena;
        auto* message = google::protobuf::Arena::CreateMessage<typename M::Google>(&arena);
        const bool ok = message->ParsePartialFromArray(M::bytes().data(), static_cast<int>(M::bytes().size()));
        if (!ok) fail("Google's decoder rejects the message");
        benchmark::DoNotOptimize(message);
    }
    count_bytes<M>(state);
}

BENCHMARK_TEMPLATE(BM_EncodeOurs, Domain);
BENCHMARK_TEMPLATE(BM_EncodeGoogle, Domain);
BENCHMARK_TEMPLATE(BM_DecodeOurs, Domain);
BENCHMARK_TEMPLATE(BM_DecodeGoogle, Domain);
BENCHMARK_TEMPLATE(BM_DecodeGoogleArena, Domain);
BENCHMARK_TEMPLATE(BM_EncodeOurs, Batch);
BENCHMARK_TEMPLATE(BM_EncodeGoogle, Batch);
BENCHMARK_TEMPLATE(BM_DecodeOurs, Batch);
BENCHMARK_TEMPLATE(BM_DecodeGoogle, Batch);
BENCHMARK_TEMPLATE(BM_DecodeGoogleArena, Batch);

}  // namespace

BENCHMARK_MAIN();
