// Records built for the unit tests of every module. Header-only and included by tests alone.
#pragma once

#include <utility>

namespace commons::testing {

namespace detail {
template <class M>
struct owner_of;
template <class R, class T>
struct owner_of<T R::*> {
    using type = R;
};
}  // namespace detail

// A default record whose member `Member` (a union, mostly) the test's `fill` sets up, with the member's
// type as fill's argument:
//
//     constexpr auto wire_intent = filler<&pb::RIntent::intent_type>;
//     auto wire = wire_intent([](pb::RIntent::IntentType& u) { u.set_print_output_intent(); });
template <auto Member>
struct Filler {
    template <class Fill>
    auto operator()(Fill&& fill) const {
        typename detail::owner_of<decltype(Member)>::type record{};
        std::forward<Fill>(fill)(record.*Member);
        return record;
    }
};

template <auto Member>
inline constexpr Filler<Member> filler{};

}  // namespace commons::testing
