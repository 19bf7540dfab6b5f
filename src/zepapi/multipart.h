// The body of the gateway upload: multipart/form-data (RFC 7578) with text fields and one file, read from
// the file while it is sent, in pieces of at most 4,096 bytes, so the file is never held in memory. Each
// read fills the client's buffer with as many whole pieces, in order, as it holds: a chunk (and the TLS
// records it goes out in) per piece cost the upload nearly half its speed.
//
//     auto body = MultipartUpload::open({{"username", "anna"}}, "data", "/tmp/x/job", MultipartUpload::new_boundary());
//     request.stream_type = (*body)->content_type();     // multipart/form-data; boundary=...
//     request.stream = *std::move(body);
//
// A text field is a part with only its name; the file's part carries the file name (the path's last
// component, see upload_file_name) and no content type. In names and file names a double quote, CR and LF
// are written %22, %0D and %0A, as browsers do.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commons/result.h"
#include "zepapi/connector.h"
#include "zepapi/http.h"

namespace zepapi {

inline constexpr std::size_t kUploadPiece = 4096;

class MultipartUpload final : public BodyStream {
public:
    // Opens the file for reading; the error is the system's text ("No such file or directory"). A directory
    // is refused as one.
    static commons::Result<std::unique_ptr<MultipartUpload>, std::string> open(const FormPairs& fields,
                                                                               std::string_view file_field,
                                                                               const std::filesystem::path& path,
                                                                               std::string boundary);
    // 32 random hexadecimal digits.
    static std::string new_boundary();

    ~MultipartUpload() override;
    MultipartUpload(const MultipartUpload&) = delete;
    MultipartUpload& operator=(const MultipartUpload&) = delete;

    std::string content_type() const;
    commons::Result<std::size_t, std::string> read(std::span<char> out) override;

private:
    MultipartUpload(int fd, std::string head, std::string tail, std::string boundary);

    int fd_;
    std::string head_;  // the text parts and the file part's header
    std::string tail_;  // the end of the file part and the closing delimiter
    std::string boundary_;
    std::size_t head_sent_ = 0;
    std::size_t tail_sent_ = 0;
    bool file_done_ = false;
};

// The file name of a path's upload: its last component, invalid UTF-8 replaced by U+FFFD; empty when the
// path has none (it ends in "..", or is "/" or ".").
std::string upload_file_name(const std::filesystem::path& path);

}  // namespace zepapi
