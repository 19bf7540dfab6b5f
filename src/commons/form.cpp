/*
 * Encodes text byte by byte and joins encoded pairs into a body. Names and values are encoded
 * before joining, so a "&", "=" or "+" inside them becomes %26, %3D or %2B and can't pass for a
 * separator or a space.
 */
#include "commons/form.h"

#include "commons/hex.h"

namespace commons {

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            hex::append(out, byte, true);
        }
    }
    return out;
}

std::string form_body(const FormPairs& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Even a pair with an empty name adds "=", so `out` is empty only before the first pair.
        if (!out.empty()) out.push_back('&');
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

}  // namespace commons
