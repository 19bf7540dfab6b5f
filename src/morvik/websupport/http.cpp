/*
 * Supplies the request side shared by the connection code and the handlers: header lookup,
 * splitting of the target, and body reading. A Body forwards each read to its BodySource, here one
 * that hands over bytes held in memory. The string views returned for headers and targets point
 * into the Headers or Request, so they must not outlive it or a change to it.
 */
#include "morvik/websupport/http.h"

#include <algorithm>

#include "commons/ascii.h"

namespace morvik::websupport {
namespace {

class BytesSource final : public BodySource {
public:
    // Copied element by element because BodyPiece has another allocator than Bytes, so the buffer
    // cannot be moved across.
    explicit BytesSource(const Bytes& bytes) : bytes_(bytes.begin(), bytes.end()) {}
    boost::asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next() override {
        // Empty input ends at once instead of yielding an empty piece.
        if (taken_ || bytes_.empty()) co_return std::optional<BodyPiece>();
        taken_ = true;
        co_return std::optional<BodyPiece>(std::move(bytes_));
    }

private:
    BodyPiece bytes_;
    bool taken_ = false;
};

}  // namespace

std::string_view to_string(BodyError error) noexcept {
    switch (error) {
        case BodyError::Incomplete: return "Request body ended early";
        case BodyError::TooLarge: return "Request body too large";
        case BodyError::TimedOut: return "Request body timed out";
    }
    return "Request body ended early";
}

std::string_view to_string(Version version) noexcept {
    switch (version) {
        case Version::Http10: return "HTTP/1.0";
        case Version::Http11: return "HTTP/1.1";
        case Version::Http2: return "HTTP/2.0";
    }
    return "HTTP/1.1";
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (commons::ascii_iequals(f.name, name)) return f.value;
    }
    return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        fields_.begin(), fields_.end(), [&](const Field& f) { return commons::ascii_iequals(f.name, name); }));
}

Body Body::from_bytes(Bytes bytes) {
    return Body(std::make_shared<BytesSource>(bytes));
}

boost::asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> Body::next() {
    // A default-constructed Body has no source and reads as already ended.
    if (!source_) co_return std::optional<BodyPiece>();
    co_return co_await source_->next();
}

std::string_view Request::path() const {
    // Without a "?", find gives npos and substr keeps the whole target.
    return std::string_view(target).substr(0, target.find('?'));
}

std::string_view Request::query() const {
    const auto at = target.find('?');
    // For "/a?b=1?c" this is "b=1?c"; unchecked, npos + 1 would wrap to 0 and return the whole
    // target.
    return at == std::string::npos ? std::string_view() : std::string_view(target).substr(at + 1);
}

std::optional<std::uint32_t> connection_owner(const Request& request) {
    return platform::linux::loopback_peer_uid(request.local, request.remote);
}

}  // namespace morvik::websupport
