// Replays the fuzz target's seed corpus through the fuzz target's own body, so every test run checks the
// round-trip rules on the seeds.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "jaskar/ipp/fuzz/decode_target.h"

namespace {

TEST(IppFuzzCorpus, SeedsKeepTheRoundTripRules) {
    const std::filesystem::path dir = JASKAR_IPP_SOURCE_DIR "/fuzz/corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        jaskar::ipp::fuzz::decode_target(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << dir;
}

}  // namespace
