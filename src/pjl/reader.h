// A buffered reader over a job file, for the readers of the job-control header: the intake's header
// parser, the job formatter's ticket and the render pipeline, which skips the header and then streams
// the document behind it.
//
// The reader holds one buffer of kBufferSize bytes and never more: a line is handed over in pieces (a
// piece ends at a line feed or where the buffer ends), so that even a "line" of a gigabyte without a line
// feed is streamed, and a reader that keeps lines keeps at most the bytes it asks for.
//
//     VORTA_TRY_ASSIGN(auto reader, pjl::FileReader::open(path));
//     VORTA_TRY_ASSIGN(std::string head, reader.read_exact(9));   // short file: "failed to fill whole buffer"
//     if (head == pjl::kUel) VORTA_TRY(pjl::skip_header(reader));
//
// Reads that a signal interrupts are retried. Errors are the operating system's, or short_read_error().
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "commons/result.h"

namespace pjl {

// The universal exit language: escape followed by "%-12345X", which opens a job-control header.
inline constexpr std::string_view kUel = "\x1b%-12345X";

// A file that ends before a read of an exact length is complete: "failed to fill whole buffer".
std::error_code short_read_error();

class FileReader {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // Opens the file read-only.
    static commons::Result<FileReader, std::error_code> open(const std::filesystem::path& path);
    // Reads a descriptor open for reading from where it stands; the reader closes it.
    static FileReader adopt(int fd);

    FileReader(FileReader&&) noexcept;
    FileReader& operator=(FileReader&&) noexcept;
    ~FileReader();

    // Exactly n bytes (n at most kBufferSize); a file that ends first fails with short_read_error().
    commons::Result<std::string, std::error_code> read_exact(std::size_t n);

    // Up to out.size() bytes, buffered ones first; 0 only at the end of the file.
    commons::Result<std::size_t, std::error_code> read(std::span<char> out);

    // The next bytes, at most n (at most kBufferSize), without consuming them; fewer at the end of the file.
    commons::Result<std::string_view, std::error_code> peek(std::size_t n);

    // The next piece of the current line, consumed: the bytes up to and including the next line feed, or
    // as many as the buffer holds when the line goes on. Empty at the end of the file. The view is valid
    // until the next call.
    commons::Result<std::string_view, std::error_code> line_piece();

    // One line up to and including its line feed (or to the end of the file), of which the first `keep`
    // bytes go into `line` and the rest is dropped. False at the end of the file, when there is no line.
    commons::Result<bool, std::error_code> read_line(std::string& line, std::size_t keep);

private:
    explicit FileReader(int fd);
    // Makes at least `want` bytes (or the rest of the file) available from begin_; false at the end.
    commons::Result<bool, std::error_code> fill(std::size_t want);

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last buffered byte
    bool eof_ = false;
};

// The longest header line. The ticket reader and skip_header keep this much of a longer line and drop
// the rest; the intake's parse_pjl_header gives no header for a longer "@PJL" line.
inline constexpr std::size_t kMaxHeaderLine = 4096;

// Whether a line of the header is a PJL command line (it begins "@PJL").
inline bool is_pjl_line(std::string_view line) {
    return line.substr(0, 4) == "@PJL";
}

// Drops the job-control header that follows a UEL: its lines up to and including the one that contains
// "@PJL ENTER LANGUAGE", or, for a header that never enters a language, up to the first line that does
// not begin "@PJL", which stays unread as the start of the data. The end of the file ends it too.
commons::Result<void, std::error_code> skip_header(FileReader& reader);

}  // namespace pjl
