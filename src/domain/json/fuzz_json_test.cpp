/*
 * Replays each regular file of the corpus directory through the fuzz entry point, so its
 * invariants are also checked in an ordinary test run.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(JsonFuzzCorpus, EverySeedReplaysCleanly) {
    const std::filesystem::path corpus = DOMAIN_JSON_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;

    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
        ++replayed;
    }
    // An empty corpus would otherwise pass without testing anything.
    EXPECT_GT(replayed, 0u);
}

}  // namespace
