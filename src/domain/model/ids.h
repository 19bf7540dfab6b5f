// Identifier types: each wraps one signed integer and is a type of its own, so an account id cannot be
// passed where a user id is expected. On the wire each is the message's plain integer field, copied
// unchanged both ways. Debug text: "AccountId(42)".
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace domain {

template <class Tag, class Rep = std::int32_t>
struct Id {
    using rep = Rep;
    static constexpr std::string_view type_name = Tag::name;

    Rep value{};

    constexpr Id() noexcept = default;
    constexpr explicit Id(Rep v) noexcept : value(v) {}

    friend constexpr auto operator<=>(const Id&, const Id&) noexcept = default;
};

template <class T>
inline constexpr bool is_id = false;
template <class Tag, class Rep>
inline constexpr bool is_id<Id<Tag, Rep>> = true;

#define DOMAIN_ID_TYPE(Name, Rep)                       \
    struct Name##Tag {                                  \
        static constexpr std::string_view name = #Name; \
    };                                                  \
    using Name = ::domain::Id<Name##Tag, Rep>

DOMAIN_ID_TYPE(AccountId, std::int32_t);
DOMAIN_ID_TYPE(UserId, std::int32_t);
DOMAIN_ID_TYPE(GroupId, std::int32_t);
DOMAIN_ID_TYPE(ProviderId, std::int32_t);
DOMAIN_ID_TYPE(InputPortId, std::int32_t);
DOMAIN_ID_TYPE(OutputPortId, std::int32_t);
DOMAIN_ID_TYPE(ServerId, std::int32_t);
DOMAIN_ID_TYPE(ServiceId, std::int32_t);
DOMAIN_ID_TYPE(StorageId, std::int32_t);
DOMAIN_ID_TYPE(TriggerId, std::int32_t);
DOMAIN_ID_TYPE(LocationId, std::int32_t);
DOMAIN_ID_TYPE(KeyId, std::int32_t);
DOMAIN_ID_TYPE(UserProfileId, std::int32_t);
DOMAIN_ID_TYPE(TemplateConfigId, std::int32_t);
DOMAIN_ID_TYPE(MessagingConfigId, std::int32_t);
DOMAIN_ID_TYPE(NodeId, std::int64_t);

#undef DOMAIN_ID_TYPE

}  // namespace domain

template <class Tag, class Rep>
struct std::hash<domain::Id<Tag, Rep>> {
    std::size_t operator()(const domain::Id<Tag, Rep>& id) const noexcept { return std::hash<Rep>{}(id.value); }
};

template <class Tag, class Rep>
struct fmt::formatter<domain::Id<Tag, Rep>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const domain::Id<Tag, Rep>& id, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}({})", Tag::name, id.value);
    }
};
