// The I/O task's outlet (internal to zepchannel): how a channel writer that runs on the task's own thread
// hands its frame to the task without the outgoing queue (zepchannel/queues.h).
//
// Through the queue a frame costs its own buffer, the queue's lock twice and the task's wake-up; a lone
// frame then costs a second hand-off for its TLS write's completion. Here the writer encodes the frame
// straight into the task's next write (staged), or writes it into the connection at once, which the socket
// never lets wait (zepchannel/socket.h): when nothing waits to be written, the frames went out one at a time
// lately (a request, its answer, the next request) and the connection has answered or the task has written
// since the last frame written this way. Once a second frame follows one written at once, or the task
// writes several together, frames wait for the task's next write again, so that a burst goes out in one
// write (and the server reads it in one) rather than frame by frame.
//
// Order: a frame is staged only while the queue is empty (or holds no more than the wake-up of the task,
// behind which only other threads' frames can be) and no frame of this thread waits in the queue; the task
// writes what was staged before anything it takes from the queue after. Bounds: what is staged stays
// within one write of the task (kBatchBytes); a larger frame, or one that does not fit, is queued.
//
// Everything but attached_ and executor_ is touched on the task's thread alone: the writers reach it only
// after here() said they run there, which needs the task's executor to run one handler at a time on one
// thread (an arbiter's loop, a test's io_context), as the task's directions sharing the stream need anyway.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "domain/model/remoting.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/reply.h"
#include "zepchannel/connection.h"
#include "zepchannel/queues.h"

namespace zepchannel::detail {

// Frames waiting together are copied into one buffer up to this size, so that a burst of small frames
// goes out in few TLS records and system calls; a larger frame is written from its own buffer.
inline constexpr std::size_t kBatchBytes = 256 * 1024;

// How a synchronous write of the TLS stream went.
enum class WriteNow : std::uint8_t {
    Done,       // every byte is written (some may still wait in the socket)
    Backed,     // the socket keeps `keep_limit` bytes or more: the rest waits until they have left
    NeedsRead,  // the TLS session must read first (a renegotiation): the rest goes by an asynchronous write
    Failed,     // the connection failed
};
// Writes from the front of `bytes`, advancing it past what the TLS stream took.
WriteNow write_now(TlsStream& stream, std::span<const std::uint8_t>& bytes, std::size_t keep_limit);

class Outlet {
public:
    // --- the writers' side, from any thread ---

    enum class Taken : std::uint8_t {
        No,       // not here: queue the frame
        Yes,      // written, or staged for the task's next write
        YesWake,  // as Yes; the writer then queues the task's wake-up (an empty frame)
        Failed,   // the codec could not write the frame
    };
    // Takes the frame of an envelope's encoding (within the frame limit).
    // `written`, when given and the frame taken, is answered once the frame is written (dropped when the
    // connection ends first). A frame not taken on the task's thread is to be queued, and the writer's next
    // frames follow it there until the task has taken it.
    Taken take(const domain::EnvelopeEncoding& encoding, runtime::ReplySlot<void>* written);
    // The wake-up a writer was to queue did not get in (the queue is full or closed).
    void wake_lost() noexcept;

    // --- the I/O task's side, on its thread ---

    // From now on writers on the executor's thread reach the task; none when the executor is not an
    // io_context's own (a strand may run on any thread of its pool).
    void attach(TlsStream& stream, const runtime::ChannelReceiver<OutgoingFrame>& queue,
                const runtime::Executor& executor);
    // The task ends: writers queue again, and what is staged is dropped with its senders' slots.
    void detach();

    // A frame written at once failed: the connection is to end.
    bool failed() const noexcept { return failed_; }
    // The task's writer waits for the queue (nothing staged, nothing kept in the socket), or no longer.
    void set_idle(bool idle) noexcept { writer_idle_ = idle; }
    // The writer took its wake-up from the queue.
    void woken() noexcept { wake_queued_ = false; }
    // The writer found the queue empty: every frame queued from this thread has been taken.
    void queue_drained() noexcept { fenced_ = false; }
    // A frame came from the server: the next lone frame may be written at once again.
    void settled() noexcept { wrote_directly_ = false; }
    // The task's writer wrote `frames` frames together (at least one).
    void wrote(std::size_t frames) noexcept {
        wrote_directly_ = false;
        lone_ = frames == 1;
    }
    // What was staged, with its senders' slots, handed to the writer (the buffers are swapped, so that the
    // writer's empty ones take the next frames); the number of frames.
    std::size_t take_staged(std::vector<std::uint8_t>& bytes, std::vector<runtime::ReplySlot<void>>& slots);
    bool staged() const noexcept { return !staged_.empty(); }
    // The socket's kept bytes have left: the senders of frames written at once hear.
    void unsent_written();

private:
    bool here() const noexcept;
    Taken queue_here() noexcept {
        fenced_ = true;
        return Taken::No;
    }

    // Set before attached_, then left as they are: the task's executor, and the io_context executor in it.
    std::atomic<bool> attached_{false};
    runtime::Executor executor_;
    const boost::asio::io_context::executor_type* loop_ = nullptr;

    TlsStream* stream_ = nullptr;
    const runtime::ChannelReceiver<OutgoingFrame>* queue_ = nullptr;
    std::vector<std::uint8_t> staged_;
    std::vector<runtime::ReplySlot<void>> staged_slots_;
    std::size_t staged_frames_ = 0;
    std::vector<runtime::ReplySlot<void>> unsent_slots_;  // of frames written at once, whose bytes the socket keeps
    bool writer_idle_ = false;
    bool wake_queued_ = false;
    bool fenced_ = false;          // a frame of this thread waits in the queue
    bool wrote_directly_ = false;  // a frame was written at once since the connection last settled
    bool lone_ = true;             // the frames went out one at a time lately
    bool failed_ = false;
};

}  // namespace zepchannel::detail
