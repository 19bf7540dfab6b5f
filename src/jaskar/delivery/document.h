// The job file a sender streams: opened read-only, read in blocks, closed with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "commons/result.h"
#include "jaskar/delivery/error.h"

namespace jaskar::detail {

// The size of the copy buffer of every sender.
inline constexpr std::size_t kBlockSize = 8192;

class Document {
public:
    static commons::Result<Document, IoError> open(const std::filesystem::path& path);

    Document(Document&& other) noexcept;
    Document& operator=(Document&&) = delete;
    ~Document();

    // Up to buffer.size() bytes; 0 at the end of the file.
    commons::Result<std::size_t, IoError> read(std::span<std::byte> buffer);
    // The file's size now, from the file system.
    commons::Result<std::uint64_t, IoError> size() const;

private:
    explicit Document(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace jaskar::detail
