/*
 * Converts member names to JSON keys by dropping underscores and raising the letter that follows,
 * so "send_username" gives "sendUsername".
 */
#include "commons/fields.h"

#include "commons/ascii.h"

namespace commons::fields {

std::string in_key_case(std::string_view name, KeyCase key_case) {
    if (key_case == KeyCase::AsDeclared) return std::string(name);
    std::string key;
    key.reserve(name.size());
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            // A leading underscore raises nothing: "_leading" gives "leading".
            upper = !key.empty();
            continue;
        }
        key.push_back(upper ? ascii_upper(c) : c);
        upper = false;
    }
    return key;
}

}  // namespace commons::fields
