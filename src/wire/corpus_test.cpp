// Replays the fuzz targets' seed corpora through the fuzz targets' own entries, so that every test
// run checks their properties on those inputs without libFuzzer.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "decode_target.h"

namespace {

std::size_t replay(const std::filesystem::path& dir, void (*target)(const std::uint8_t*, std::size_t)) {
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        target(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++seeds;
    }
    return seeds;
}

TEST(FuzzCorpus, SeedsKeepTheRoundTripProperties) {
    EXPECT_GT(replay(WIRE_SOURCE_DIR "/fuzz/corpus", &wire::fuzz::decode_target), 0u);
}

TEST(FuzzCorpus, EnvelopeSeedsKeepTheRoundTripProperties) {
    EXPECT_GT(replay(WIRE_SOURCE_DIR "/fuzz/envelope-corpus", &wire::fuzz::envelope_target), 0u);
}

}  // namespace
