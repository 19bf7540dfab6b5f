/*
 * Builds a multipart body around one open file and hands it out buffer by buffer. open() checks
 * the file and formats the text before and after its content, so a later read() can fail only on
 * the file itself. read() goes through head, file and tail in that order and keeps its place in
 * head_sent_, file_done_ and tail_sent_; a body can therefore be read through once. The object
 * owns the descriptor until its destructor closes it.
 */
#include "zepapi/multipart.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "commons/hex.h"
#include "commons/utf8.h"

namespace zepapi {
namespace {

// Keeps a name inside its quotes: a bare quote would end the parameter, and a line break the
// header line. `x"y` becomes `x%22y`.
std::string quoted_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string system_error(int error) {
    return std::strerror(error);
}

}  // namespace

// Walks back from the end until a component counts: "/tmp/x/job/." drops "." and then finds "job",
// while "/" runs out of text and leaves the name empty.
std::string upload_file_name(const std::filesystem::path& path) {
    // Components as a path walk sees them: empty ones and "." stand for nothing.
    std::string_view text = path.native();
    std::string_view last;
    while (!text.empty()) {
        const auto slash = text.rfind('/');
        const std::string_view component = slash == std::string_view::npos ? text : text.substr(slash + 1);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
        if (component.empty() || component == ".") continue;
        last = component;
        break;
    }
    if (last == "..") return {};
    return commons::utf8::to_text_lossy(last);
}

std::string MultipartUpload::new_boundary() {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        // The system's source did not answer; a boundary only has to be unlikely in the file.
        for (auto& byte : random)
            byte = static_cast<unsigned char>(::arc4random());
    }
    return commons::hex::encode(std::span<const unsigned char>(random, sizeof random));
}

commons::Result<std::unique_ptr<MultipartUpload>, std::string> MultipartUpload::open(const FormPairs& fields,
                                                                                     std::string_view file_field,
                                                                                     const std::filesystem::path& path,
                                                                                     std::string boundary) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commons::Err{system_error(errno)};
    struct stat status {};
    // Opening a directory read-only succeeds, so the type is checked here and not left to the
    // first read. status starts zeroed, so after a failed fstat the directory test is false and
    // errno is used.
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        // Saved before close, which may change errno.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        return commons::Err{system_error(error)};
    }
    std::string head;
    // Only names are escaped; a value goes in as it is, line breaks included.
    for (const auto& [name, value] : fields)
        head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                            quoted_name(name), value);
    head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n\r\n", boundary,
                        quoted_name(file_field), quoted_name(upload_file_name(path)));
    std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
    return std::unique_ptr<MultipartUpload>(
        new MultipartUpload(fd, std::move(head), std::move(tail), std::move(boundary)));
}

MultipartUpload::MultipartUpload(int fd, std::string head, std::string tail, std::string boundary)
    : fd_(fd), head_(std::move(head)), tail_(std::move(tail)), boundary_(std::move(boundary)) {}

MultipartUpload::~MultipartUpload() {
    ::close(fd_);
}

std::string MultipartUpload::content_type() const {
    return "multipart/form-data; boundary=" + boundary_;
}

commons::Result<std::size_t, std::string> MultipartUpload::read(std::span<char> out) {
    // The head, then the file in reads of at most one piece each, then the tail, as far as the buffer holds
    // them; a piece is read only while the buffer has room for a whole one, unless it is still empty.
    std::size_t filled = 0;
    // Copies what fits and remembers how far it got, so a text longer than the buffer continues at
    // the next call.
    const auto from_text = [&](const std::string& text, std::size_t& sent) {
        const std::size_t n = std::min(out.size() - filled, text.size() - sent);
        std::memcpy(out.data() + filled, text.data() + sent, n);
        sent += n;
        filled += n;
    };
    from_text(head_, head_sent_);
    while (!file_done_ && head_sent_ == head_.size()) {
        const std::size_t room = out.size() - filled;
        // With 65,524 bytes of room and the head already sent, fifteen pieces go in (61,440 bytes)
        // and the last 4,084 stay unused. A 7-byte buffer is still served, because an empty one
        // accepts a short read.
        if (room == 0 || (room < kUploadPiece && filled > 0)) return filled;
        const ssize_t n = ::read(fd_, out.data() + filled, std::min(room, kUploadPiece));
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            file_done_ = true;
        } else if (errno != EINTR) {
            return commons::Err{system_error(errno)};
        }
    }
    // The tail waits for the end of the file. Once it is sent too, a call fills nothing and
    // returns 0, which ends the body.
    if (file_done_) from_text(tail_, tail_sent_);
    return filled;
}

}  // namespace zepapi
