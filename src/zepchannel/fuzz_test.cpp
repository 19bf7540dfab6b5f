// Replays the frame reader's seed corpus, and streams of random bytes, through its fuzz target.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "frame_target.h"

namespace zepchannel {
namespace {

TEST(FrameFuzzTarget, ReplaysItsSeedCorpus) {
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZEPCHANNEL_FRAME_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz::frame_target(data.data(), data.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
}

TEST(FrameFuzzTarget, TakesRandomStreams) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> data(rng() % 200);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        // Small prefixes, so that frames complete.
        if (data.size() > 4) data[1] = data[2] = data[3] = 0;
        fuzz::frame_target(data.data(), data.size());
    }
}

}  // namespace
}  // namespace zepchannel
