/*
 * Sorts the frames that writers offer on the I/O task's own thread: written to the TLS stream at
 * once, gathered in staged_, or refused so that they go through the queue. take() chooses by flags
 * that the task's writer keeps current through the header's small setters. The writer later
 * collects the gathered bytes and slots with take_staged(). Until attach() has run, here() turns
 * every writer away.
 */
#include "zepchannel/outlet.h"

#include <limits>
#include <utility>

namespace zepchannel::detail {

WriteNow write_now(TlsStream& stream, std::span<const std::uint8_t>& bytes, std::size_t keep_limit) {
    while (!bytes.empty()) {
        if (stream.next_layer().unsent() >= keep_limit) return WriteNow::Backed;
        boost::system::error_code ec;
        const std::size_t n = stream.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec == asio::error::would_block) return WriteNow::NeedsRead;
        if (ec) return WriteNow::Failed;
        bytes = bytes.subspan(n);
    }
    return WriteNow::Done;
}

bool Outlet::here() const noexcept {
    // The acquire pairs with the release in attach(), so loop_ is set by the time it is read.
    return attached_.load(std::memory_order_acquire) && loop_->running_in_this_thread();
}

Outlet::Taken Outlet::take(const domain::EnvelopeEncoding& encoding, runtime::ReplySlot<void>* written) {
    if (!here()) return Taken::No;
    const std::size_t size = kPrefixLength + encoding.length();
    // With 200 KiB staged, a 100 KiB frame would pass the 256 KiB bound and is queued; fenced_
    // then sends even small followers there until queue_drained().
    if (failed_ || fenced_ || size >= kBatchBytes || staged_.size() + size > kBatchBytes) return queue_here();
    const bool queue_empty = !queue_->ready();
    if (!queue_empty && !wake_queued_) return queue_here();

    const bool at_once = writer_idle_ && queue_empty && staged_.empty() && lone_ && !wrote_directly_ &&
                         stream_->next_layer().unsent() == 0;
    // After a frame written at once, the second clears lone_ and the third joins it in staged_;
    // wrote(2) keeps lone_ false until a frame goes out alone.
    if (wrote_directly_ && staged_.empty()) lone_ = false;  // a burst: its frames go together
    if (!append_frame(staged_, encoding)) return Taken::Failed;
    if (at_once) {
        wrote_directly_ = true;
        std::span<const std::uint8_t> bytes(staged_);
        switch (write_now(*stream_, bytes, std::numeric_limits<std::size_t>::max())) {
            case WriteNow::Done:
            case WriteNow::Backed:
                staged_.clear();
                if (stream_->next_layer().unsent() == 0) {
                    if (written) written->send();
                    return Taken::Yes;
                }
                // The socket keeps some of it: the writer sees it out, and answers the sender then.
                if (written) unsent_slots_.push_back(std::move(*written));
                wake_queued_ = true;
                return Taken::YesWake;
            case WriteNow::NeedsRead:
                // The rest stays staged for the writer, whose asynchronous write lets the session read.
                staged_.erase(staged_.begin(), staged_.end() - static_cast<std::ptrdiff_t>(bytes.size()));
                break;
            case WriteNow::Failed:
                // The writer ends the connection; the frame goes with it, its sender unanswered.
                failed_ = true;
                staged_.clear();
                wake_queued_ = true;
                return Taken::YesWake;
        }
    }
    ++staged_frames_;
    if (written) staged_slots_.push_back(std::move(*written));
    // One wake-up serves all frames staged before the writer runs, so later ones return Yes.
    if (writer_idle_ && !wake_queued_) {
        wake_queued_ = true;
        return Taken::YesWake;
    }
    return Taken::Yes;
}

void Outlet::wake_lost() noexcept {
    // Left set, the flag would keep later staged frames from asking for a wake-up.
    if (here()) wake_queued_ = false;
}

void Outlet::attach(TlsStream& stream, const runtime::ChannelReceiver<OutgoingFrame>& queue,
                    const runtime::Executor& executor) {
    stream_ = &stream;
    queue_ = &queue;
    executor_ = executor;
    // Taken from the member copy, because loop_ points inside it and must outlive the parameter.
    loop_ = executor_.target<asio::io_context::executor_type>();
    if (loop_ != nullptr) attached_.store(true, std::memory_order_release);
}

void Outlet::detach() {
    attached_.store(false, std::memory_order_release);
    stream_ = nullptr;
    queue_ = nullptr;
    staged_.clear();
    staged_slots_.clear();
    staged_frames_ = 0;
    unsent_slots_.clear();
}

std::size_t Outlet::take_staged(std::vector<std::uint8_t>& bytes, std::vector<runtime::ReplySlot<void>>& slots) {
    // Cleared before the swap, or bytes already written would be staged again.
    bytes.clear();
    slots.clear();
    bytes.swap(staged_);
    slots.swap(staged_slots_);
    return std::exchange(staged_frames_, 0);
}

void Outlet::unsent_written() {
    for (auto& slot : unsent_slots_)
        slot.send();
    unsent_slots_.clear();
}

}  // namespace zepchannel::detail
