// Protected configuration values: "ENC:" followed by a short-text cipher in URL-safe base64 (read with its "="
// padding tolerated).
//
// This keeps the key-store password from standing in the configuration file as plain text. It is an
// obfuscation with a key built into the program, not encryption: anyone with the program can reverse
// it. The file's own permissions are what keeps the secret.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zepmorvik::model {

inline constexpr std::string_view kEncPrefix = "ENC:";

// CRC-8/CDMA2000: polynomial 0x9B, initial value 0xFF, no reflection, no final XOR.
std::uint8_t crc8_cdma2000(std::string_view bytes) noexcept;
// CRC-64/WE: polynomial 0x42F0E1EBA9EA3693, initial value and final XOR all ones, no reflection.
std::uint64_t crc64_we(std::string_view bytes) noexcept;

class EncCipher {
public:
    // The key is the cipher key text; its hash and sum are derived once here.
    explicit EncCipher(std::string_view key) noexcept;

    // "ENC:" and the body. An empty text is never protected: it comes back empty.
    std::string encode(std::string_view plain) const;
    // The plain text of a value beginning with "ENC:", the value itself otherwise, and an empty text when
    // the body does not decode. Bytes that are not UTF-8 come back as U+FFFD.
    std::string decode(std::string_view value) const;

    const std::array<std::uint8_t, 8>& key_hash() const noexcept { return key_hash_; }
    std::uint64_t key_sum() const noexcept { return key_sum_; }

private:
    std::vector<std::size_t> targets(const std::string& cipher, std::uint8_t base) const;

    std::array<std::uint8_t, 8> key_hash_{};
    std::uint64_t key_sum_ = 0;
};

// The cipher under the key the program was built with.
EncCipher enc_cipher();

std::string encode_enc_value(std::string_view plain);
std::string decode_enc_value(std::string_view value);

}  // namespace zepmorvik::model
