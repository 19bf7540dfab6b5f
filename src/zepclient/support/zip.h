// A small zip (PKZIP) writer on zlib for the support package: files deflated at the default level,
// directories stored, every entry dated 1980-01-01 00:00:00 and made by Unix version 4.6 with Unix modes
// 0644 and 0755, no comment and no large-file (zip64) extension.
//
//     ZipWriter zip;
//     zip.add_file("info.json", bytes);
//     auto archive = std::move(zip).finish();      // the archive's bytes, or the writer's error text
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commons/result.h"

namespace zepclient::support {

class ZipWriter {
public:
    // A file over 4 GiB minus one byte, or an archive that outgrows 32-bit offsets, fails with "Large file
    // option has not been set"; a deflate failure with zlib's text.
    commons::Result<void, std::string> add_file(const std::string& name, std::span<const std::uint8_t> bytes);
    // `name` without the trailing "/", which the entry gets.
    commons::Result<void, std::string> add_directory(const std::string& name);
    // The central directory and the end record after the entries.
    commons::Result<std::vector<std::uint8_t>, std::string> finish() &&;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint16_t method = 0;
        std::uint32_t external = 0;
        std::uint32_t offset = 0;
    };
    commons::Result<void, std::string> add(Entry entry, std::span<const std::uint8_t> data);

    std::vector<std::uint8_t> out_;
    std::vector<Entry> entries_;
};

}  // namespace zepclient::support
