// Helpers shared by the module's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepmorvik::test {

using TempDir = commons::testing::TempDir;

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces earlier content; the temporary stream closes when the statement ends, so the text can
// be read back at once.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zepmorvik::test
