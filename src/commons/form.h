// The "application/x-www-form-urlencoded" encoding of names and values, as query strings and form bodies of
// HTTP requests carry them (the WHATWG URL standard's byte serializer): ASCII letters, digits and "*-._"
// unchanged, a space as "+", every other byte as "%" and two upper-case hexadecimal digits.
//
//     commons::form_body({{"grant_type", "authorization_code"}, {"scope", "openid email"}})
//     // "grant_type=authorization_code&scope=openid+email"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commons {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_encode(std::string_view text);
// The pairs encoded and joined: "name=value&name=value", in their order; empty for none.
std::string form_body(const FormPairs& fields);

}  // namespace commons
