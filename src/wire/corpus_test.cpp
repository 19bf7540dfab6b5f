// Replays the fuzz target's seed corpus through the fuzz target's own entry, so that every test
// run checks its properties on those inputs without libFuzzer.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "decode_target.h"

TEST(FuzzCorpus, SeedsKeepTheRoundTripProperties) {
    const std::filesystem::path dir = WIRE_SOURCE_DIR "/fuzz/corpus";
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        wire::fuzz::decode_target(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
