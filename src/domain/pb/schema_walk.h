// Test helpers: every message of the schema, reached from REnvelope through the metadata.
#pragma once

#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "wire/record.h"

namespace domain::pb::test {

// Each message once, in the order the walk meets them.
inline const std::vector<const wire::MessageInfo*>& all_messages() {
    static const std::vector<const wire::MessageInfo*> messages = [] {
        std::vector<const wire::MessageInfo*> out;
        std::set<const wire::MessageInfo*> seen;
        std::function<void(const wire::MessageInfo&)> walk = [&](const wire::MessageInfo& m) {
            if (!seen.insert(&m).second) return;
            out.push_back(&m);
            for (const auto& f : m.fields)
                if (f.message != nullptr) walk(f.message());
            for (const auto& o : m.oneofs)
                for (const auto& f : o.members)
                    if (f.message != nullptr) walk(f.message());
        };
        walk(wire::message_info<REnvelope>());
        return out;
    }();
    return messages;
}

inline const wire::MessageInfo* message_named(std::string_view name) {
    for (const auto* m : all_messages())
        if (name == m->name) return m;
    return nullptr;
}

// Calls fn(message, field) for every plain field and union member of every message.
template <class Fn>
void for_each_field(Fn&& fn) {
    for (const auto* m : all_messages()) {
        for (const auto& f : m->fields)
            fn(*m, f);
        for (const auto& o : m->oneofs)
            for (const auto& f : o.members)
                fn(*m, f);
    }
}

}  // namespace domain::pb::test
