// The TCP socket under the channel's TLS stream (zepchannel/connection.h).
//
// Until keep_unsent() it is Asio's socket, and the connect step and the tests' peers use it as such. The I/O
// task calls keep_unsent() when it takes the connection over; from then on a write never waits: the kernel
// takes what it takes at once and the socket keeps the rest, in order, until send_kept() gets it out. So a
// synchronous write of the TLS stream hands its records to the kernel with no completion to post, from
// whatever runs on the task's thread; the task waits for the kept bytes to leave (async_wait(wait_write),
// then send_kept()) before it writes more, which bounds them, and the write stall watch sees that wait. A
// synchronous read reads nothing then (would_block): it gives what the TLS session holds already, and
// never takes bytes from under the stream's own asynchronous read.
//
// The TLS stream's own asynchronous writes (the handshake's, the shutdown's close_notify, what a read must
// answer) keep their order behind the kept bytes and complete once their bytes have left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace zepchannel {

class ChannelSocket : public boost::asio::ip::tcp::socket {
    using Base = boost::asio::ip::tcp::socket;

public:
    using Base::Base;
    ChannelSocket(ChannelSocket&&) = default;
    ChannelSocket& operator=(ChannelSocket&&) = default;
    ChannelSocket& operator=(Base&& socket) {
        Base::operator=(std::move(socket));
        return *this;
    }

    // From now on writes do not wait and synchronous reads read nothing (see above).
    void keep_unsent(boost::system::error_code& ec);

    // Bytes written and not yet taken by the kernel.
    std::size_t unsent() const noexcept { return kept_.size() - sent_; }

    // Sends the kept bytes as far as the kernel takes them now. False once a send has failed: the error
    // stays, and every later write fails with it.
    bool send_kept(boost::system::error_code& ec);

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        if (!keeping_) return Base::write_some(buffers, ec);
        return keep(buffers, ec);
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers) {
        boost::system::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        boost::asio::detail::throw_error(ec, "write_some");
        return n;
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        if (!keeping_) return Base::read_some(buffers, ec);
        ec = boost::asio::error::would_block;
        return 0;
    }
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        boost::asio::detail::throw_error(ec, "read_some");
        return n;
    }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& bytes) {
                if (!keeping_) {
                    Base::async_write_some(bytes, std::move(handler));
                    return;
                }
                boost::system::error_code ec;
                const std::size_t n = keep(bytes, ec);
                boost::asio::async_compose<decltype(handler), void(boost::system::error_code, std::size_t)>(
                    KeptOut{*this, kept_total_, n, ec}, handler, *this);
            },
            token, buffers);
    }

private:
    // Completes an asynchronous write once the kept bytes up to `until` have left, never inline.
    struct KeptOut {
        ChannelSocket& socket;
        std::uint64_t until;
        std::size_t size;
        boost::system::error_code error;
        enum class Step : std::uint8_t { Start, Posted, Waiting } step = Step::Start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}) {
            switch (step) {
                case Step::Start:
                    if (error || socket.sent_total_ >= until) {
                        step = Step::Posted;
                        boost::asio::post(std::move(self));
                    } else {
                        step = Step::Waiting;
                        socket.Base::async_wait(Base::wait_write, std::move(self));
                    }
                    return;
                case Step::Posted: self.complete(error, error ? 0 : size); return;
                case Step::Waiting:
                    if (!ec) socket.send_kept(ec);
                    if (ec) {
                        self.complete(ec, 0);
                    } else if (socket.sent_total_ >= until) {
                        self.complete(ec, size);
                    } else {
                        socket.Base::async_wait(Base::wait_write, std::move(self));
                    }
                    return;
            }
        }
    };

    // A write while keeping: what the kernel takes now, the rest kept; all of it counts as written.
    template <class ConstBufferSequence>
    std::size_t keep(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        if (failed_) {
            ec = failed_;
            return 0;
        }
        const std::size_t total = boost::asio::buffer_size(buffers);
        std::size_t skip = 0;
        if (unsent() == 0 && total > 0) {
            skip = Base::write_some(buffers, ec);
            if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
                skip = 0;
            } else if (ec) {
                failed_ = ec;
                return 0;
            }
        }
        ec = {};
        if (skip == total) return total;
        make_room();
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::const_buffer buffer(*it);
            const auto* data = static_cast<const std::uint8_t*>(buffer.data());
            const std::size_t size = buffer.size();
            const std::size_t skipped = std::min(skip, size);
            skip -= skipped;
            kept_.insert(kept_.end(), data + skipped, data + size);
            kept_total_ += size - skipped;
        }
        return total;
    }
    void make_room();

    bool keeping_ = false;
    std::vector<std::uint8_t> kept_;
    std::size_t sent_ = 0;          // bytes at the front of kept_ sent already
    std::uint64_t kept_total_ = 0;  // bytes ever kept
    std::uint64_t sent_total_ = 0;  // of those, bytes sent
    boost::system::error_code failed_;
};

}  // namespace zepchannel
