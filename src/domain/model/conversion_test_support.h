// The checks every domain record's conversion test makes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain::test {

// A pair that the two conversions map onto each other: the wire record reads as the domain record, the
// domain record writes as the wire record, and the domain record comes back unchanged through the bytes
// a peer or the offline cache would hold.
template <class Domain, class Wire>
void expect_converts(const Wire& wire, const Domain& domain) {
    EXPECT_TRUE(Domain::from_wire(wire) == domain) << "read from the wire";
    EXPECT_TRUE(domain.to_wire() == wire) << "written to the wire";
    EXPECT_TRUE(Domain::from_wire(through_bytes(domain.to_wire())) == domain) << "through the bytes";
}

// Bytes as a peer sent them, read into the domain record and written back, both from a copy and by
// moving: each time the very bytes received, as for every kind a record keeps as received. Returns the
// record read.
template <class Domain>
Domain expect_written_back_unchanged(const std::vector<std::uint8_t>& received) {
    using Wire = decltype(std::declval<const Domain&>().to_wire());
    auto decoded = wire::decode<Wire>(received);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    if (!decoded) return Domain{};
    Domain read = Domain::from_wire(*std::move(decoded));
    EXPECT_EQ(hex(wire::encode_to_vector(read.to_wire())), hex(received)) << "copied";
    EXPECT_EQ(hex(wire::encode_to_vector(Domain(read).to_wire())), hex(received)) << "moved";
    return read;
}

// The same for a wire record, encoded as a peer would send it.
template <class Domain, class Wire>
Domain expect_written_back_unchanged(const Wire& wire) {
    return expect_written_back_unchanged<Domain>(wire::encode_to_vector(wire));
}

}  // namespace domain::test
