/*
 * Runs one arbitrary input through decode, encode and decode again, and aborts the process with a
 * line on stderr as soon as a rule of that round trip fails.
 */
#include "jaskar/ipp/fuzz/decode_target.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "jaskar/ipp/codec.h"

namespace jaskar::ipp::fuzz {
namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "ipp fuzz: %s\n", what);
    std::abort();
}

}  // namespace

void decode_target(const std::uint8_t* data, std::size_t size) {
    auto decoded = decode(std::span<const std::uint8_t>(data, size));
    if (!decoded) {
        if (decoded.error().message().empty()) broken("empty error text");
        if (decoded.error().offset() > size) broken("error offset beyond the input");
        return;
    }
    if (decoded->data_offset > size) broken("data offset beyond the input");
    std::vector<std::uint8_t> bytes;
    if (!encode(decoded->message, bytes)) broken("a decoded message does not encode");
    auto again = decode(bytes);
    if (!again) broken("own encoding does not decode");
    // Messages are compared, not bytes against the input, because data may hold document bytes
    // after the end tag that encode does not write.
    if (!(again->message == decoded->message)) broken("message changed through a round trip");
    if (again->data_offset != bytes.size()) broken("own encoding has bytes after its end tag");
}

}  // namespace jaskar::ipp::fuzz
