#include "zepchannel/socket.h"

#include <cstring>

namespace zepchannel {

void ChannelSocket::keep_unsent(boost::system::error_code& ec) {
    non_blocking(true, ec);
    if (!ec) keeping_ = true;
}

bool ChannelSocket::send_kept(boost::system::error_code& ec) {
    ec = failed_;
    if (ec) return false;
    while (sent_ < kept_.size()) {
        const std::size_t n = Base::write_some(boost::asio::buffer(kept_.data() + sent_, kept_.size() - sent_), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            ec = {};
            break;
        }
        if (ec) {
            failed_ = ec;
            return false;
        }
        sent_ += n;
        sent_total_ += n;
    }
    if (sent_ == kept_.size()) {
        kept_.clear();
        sent_ = 0;
    }
    return true;
}

void ChannelSocket::make_room() {
    // What was sent goes once it is at least half the buffer, so that the buffer does not grow with the bytes that
    // passed through it.
    if (sent_ > 0 && sent_ >= kept_.size() - sent_) {
        const std::size_t left = kept_.size() - sent_;
        if (left > 0) std::memmove(kept_.data(), kept_.data() + sent_, left);
        kept_.resize(left);
        sent_ = 0;
    }
}

}  // namespace zepchannel
