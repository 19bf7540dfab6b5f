// Lists converted element by element, in order: what every conversion of a repeated field does; and
// optional values converted the same way, absent staying absent.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace domain {

// f applied to each element of in, in order:  map_list(wire.conditions, &TriggerCondition::from_wire)
template <class T, class F>
auto map_list(const std::vector<T>& in, F&& f) {
    std::vector<std::remove_cvref_t<std::invoke_result_t<F&, const T&>>> out;
    out.reserve(in.size());
    for (const auto& element : in)
        out.push_back(std::invoke(f, element));
    return out;
}

// f applied to the value of in (a std::optional, or the wire::Box of an optional message field), if
// any:  map_optional(wire.tag_group, &TagGroup::from_wire)
template <class Opt, class F>
auto map_optional(const Opt& in, F&& f) {
    using T = std::remove_cvref_t<decltype(*in)>;
    using Out = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
    if (!in) return std::optional<Out>();
    return std::optional<Out>(std::invoke(f, *in));
}

}  // namespace domain
