/*
 * Runs arbitrary bytes through the frame reader and the envelope codec and aborts when a result
 * breaks their rules; input that is merely refused ends the run quietly.
 */
#include "frame_target.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "zepchannel/frame.h"

namespace zepchannel::fuzz {
namespace {

// Aborts in every build, where assert would vanish under NDEBUG; libFuzzer reports the abort as a
// crash.
void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

void frame_target(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // From 1 to 256: a piece of 0 would never advance the loop.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    FrameReader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
        for (;;) {
            auto next = reader.next();
            if (!next) return;  // a prefix above the limit ends the connection
            if (!*next) break;
            const auto payload = **next;
            check(payload.size() <= kMaxFrameLength);
            auto envelope = decode_envelope(payload);
            if (!envelope) return;  // an undecodable payload ends the connection too
            auto frame = encode_frame(*envelope);
            if (!frame) {
                check(frame.error() == FrameError::TooLong);
                continue;
            }
            auto again = decode_envelope(std::span<const std::uint8_t>(*frame).subspan(kPrefixLength));
            // Envelopes are compared, not bytes: unknown fields are skipped, so the new frame may
            // differ from the payload read.
            check(again && *again == *envelope);
        }
    }
}

}  // namespace zepchannel::fuzz
