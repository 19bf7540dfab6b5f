// UTF-8 decoding, checks and lossy conversion for outside text: command-line values, configuration values,
// deciphered secrets, the output of child processes, the names the system reports, IPC strings and the texts
// that debug texts escape. The one place that knows the encoding's rules (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
//
//     for (std::size_t i = 0; i < text.size();) {
//         const auto s = commons::utf8::next(text.substr(i));
//         if (s.status == commons::utf8::Status::Valid) use(s.code_point);
//         i += s.length;
//     }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace commons::utf8 {

enum class Status : std::uint8_t {
    Valid,
    Invalid,    // a byte that cannot start or continue the sequence
    Truncated,  // the bytes end inside a sequence that was well-formed so far
};

// The sequence at the start of some bytes.
struct Sequence {
    Status status = Status::Valid;
    // Valid: the bytes of the code point; otherwise the maximal ill-formed subpart, at least 1.
    std::size_t length = 0;
    char32_t code_point = 0;  // Valid only
};

// The sequence that starts `bytes`, which must not be empty.
Sequence next(std::string_view bytes) noexcept;

// The length of the well-formed character that starts `bytes` (not empty), or 0 when none does.
inline std::size_t valid_length(std::string_view bytes) noexcept {
    const Sequence s = next(bytes);
    return s.status == Status::Valid ? s.length : 0;
}

// Where bytes stop being UTF-8: the offset of the first sequence that is not well-formed.
struct Error {
    std::size_t offset = 0;
    bool truncated = false;  // the bytes end inside that sequence
};

std::optional<Error> first_error(std::string_view bytes) noexcept;

inline std::optional<Error> first_error(std::span<const std::uint8_t> bytes) noexcept {
    return first_error(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True when the bytes are well-formed UTF-8.
bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, each maximal ill-formed subsequence replaced by U+FFFD (the Unicode recommended practice).
std::string to_text_lossy(std::string_view bytes);

// Appends the encoding of a code point, which must be a scalar value (at most U+10FFFF, no surrogate).
void append(std::string& out, char32_t code_point);

// The text cut to at most `limit` bytes at the start of a character, so that a whole character is never
// split: the cut goes back over continuation bytes to the first byte of the character that does not fit.
std::string cut(std::string text, std::size_t limit);

}  // namespace commons::utf8
