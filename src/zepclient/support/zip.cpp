#include "zepclient/support/zip.h"

#include <limits>

#include <zlib.h>

namespace zepclient::support {
namespace {

constexpr std::string_view kLargeFile = "Large file option has not been set";
constexpr std::uint16_t kVersionMadeBy = (3U << 8) | 46U;  // Unix, 4.6
constexpr std::uint16_t kVersionNeeded = 20;               // 2.0: deflate and directories
constexpr std::uint16_t kDosTime = 0;                      // 00:00:00
constexpr std::uint16_t kDosDate = (0U << 9) | (1U << 5) | 1U;  // 1980-01-01
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirectoryMode = 040755;
constexpr std::uint32_t kMsDosDirectory = 0x10;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

bool fits32(std::size_t value) {
    return value < std::numeric_limits<std::uint32_t>::max();
}

commons::Result<std::vector<std::uint8_t>, std::string> deflate_raw(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return commons::Err{std::string(stream.msg ? stream.msg : "deflate failed")};
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::string message = stream.msg ? stream.msg : "deflate failed";
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return commons::Err{message};
    return out;
}

}  // namespace

commons::Result<void, std::string> ZipWriter::add_file(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (!fits32(bytes.size())) return commons::Err{std::string(kLargeFile)};
    auto compressed = deflate_raw(bytes);
    if (!compressed) return commons::Err{std::move(compressed).error()};
    Entry entry;
    entry.name = name;
    entry.crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
    entry.size = static_cast<std::uint32_t>(bytes.size());
    entry.method = Z_DEFLATED;
    entry.external = kFileMode << 16;
    return add(std::move(entry), *compressed);
}

commons::Result<void, std::string> ZipWriter::add_directory(const std::string& name) {
    Entry entry;
    entry.name = name + "/";
    entry.external = (kDirectoryMode << 16) | kMsDosDirectory;
    return add(std::move(entry), {});
}

commons::Result<void, std::string> ZipWriter::add(Entry entry, std::span<const std::uint8_t> data) {
    if (!fits32(out_.size() + 30 + entry.name.size() + data.size())) return commons::Err{std::string(kLargeFile)};
    entry.compressed = static_cast<std::uint32_t>(data.size());
    entry.offset = static_cast<std::uint32_t>(out_.size());
    put32(out_, 0x04034b50);
    put16(out_, kVersionNeeded);
    put16(out_, 0);  // flags
    put16(out_, entry.method);
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, entry.crc);
    put32(out_, entry.compressed);
    put32(out_, entry.size);
    put16(out_, static_cast<std::uint16_t>(entry.name.size()));
    put16(out_, 0);  // extra field
    put(out_, entry.name);
    out_.insert(out_.end(), data.begin(), data.end());
    entries_.push_back(std::move(entry));
    return {};
}

commons::Result<std::vector<std::uint8_t>, std::string> ZipWriter::finish() && {
    if (entries_.size() >= 0xffff) return commons::Err{std::string(kLargeFile)};
    const std::size_t directory_start = out_.size();
    for (const auto& entry : entries_) {
        put32(out_, 0x02014b50);
        put16(out_, kVersionMadeBy);
        put16(out_, kVersionNeeded);
        put16(out_, 0);
        put16(out_, entry.method);
        put16(out_, kDosTime);
        put16(out_, kDosDate);
        put32(out_, entry.crc);
        put32(out_, entry.compressed);
        put32(out_, entry.size);
        put16(out_, static_cast<std::uint16_t>(entry.name.size()));
        put16(out_, 0);  // extra field
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, entry.external);
        put32(out_, entry.offset);
        put(out_, entry.name);
    }
    if (!fits32(out_.size())) return commons::Err{std::string(kLargeFile)};
    const std::size_t directory_size = out_.size() - directory_start;
    put32(out_, 0x06054b50);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put32(out_, static_cast<std::uint32_t>(directory_size));
    put32(out_, static_cast<std::uint32_t>(directory_start));
    put16(out_, 0);  // comment
    return std::move(out_);
}

}  // namespace zepclient::support
