// The checks every domain record's conversion test makes.
#pragma once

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

}  // namespace domain::test
