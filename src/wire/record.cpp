/*
 * Finds value names by number and union members by tag, with binary searches that rely on the
 * tables' ascending order.
 */
#include "wire/record.h"

#include <algorithm>

namespace wire {

const char* EnumInfo::name_of(std::int32_t number) const noexcept {
    auto it = std::lower_bound(values.begin(), values.end(), number,
                               [](const EnumValue& v, std::int32_t n) { return v.number < n; });
    // The search stops at the first number not below the one sought: among 0 and 2, looking up 1
    // lands on 2, hence the equality test.
    return it != values.end() && it->number == number ? it->name : nullptr;
}

const FieldInfo* OneofInfo::member(std::uint32_t tag) const noexcept {
    auto it = std::lower_bound(members.begin(), members.end(), tag,
                               [](const FieldInfo& f, std::uint32_t t) { return f.tag < t; });
    // Points into the members table itself, so it lives only as long as that table.
    return it != members.end() && it->tag == tag ? &*it : nullptr;
}

}  // namespace wire
