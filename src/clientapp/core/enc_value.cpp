/*
 * Turns short texts into "ENC:" values and back with a keyed XOR, a keyed byte shuffle and base64.
 * A check value of the plain text, reduced to 0..31, is the base: it takes part in the XOR and the
 * shuffle and travels as one character hidden in the body. Decoding must first find that
 * character, then undo the steps in the opposite order. Both directions share the hash and sum
 * that the constructor derives from the key, so a value only reads back under the key that wrote
 * it.
 */
#include "clientapp/core/enc_value.h"

#include <utility>

#include "clientapp/core/utf8.h"
#include "commons/base64.h"

#ifndef VORTA_ENC_CIPHER_KEY
#error "VORTA_ENC_CIPHER_KEY must be defined by the build"
#endif

namespace zepmorvik::model {
namespace {

// URL-safe base64, written unpadded and read with or without its "=" padding.
constexpr commons::Base64Rule kBodyRule{.alphabet = commons::Base64Alphabet::UrlSafe,
                                        .padding = commons::Base64Padding::Optional};

constexpr std::string_view kBaseDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

int base_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be added as a
// negative number.
std::uint64_t byte_sum(std::string_view text) noexcept {
    std::uint64_t sum = 0;
    for (char c : text)
        sum += static_cast<std::uint8_t>(c);
    return sum;
}

std::uint64_t reverse_bits(std::uint64_t v) noexcept {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Byte 0 is the most significant, whatever the byte order of the machine, so stored values can
// move between machines.
std::array<std::uint8_t, 8> big_endian(std::uint64_t v) noexcept {
    std::array<std::uint8_t, 8> out{};
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

}  // namespace

std::uint8_t crc8_cdma2000(std::string_view bytes) noexcept {
    std::uint8_t crc = 0xFF;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x9B : crc << 1);
    }
    return crc;
}

std::uint64_t crc64_we(std::string_view bytes) noexcept {
    std::uint64_t crc = ~std::uint64_t{0};
    for (char c : bytes) {
        crc ^= std::uint64_t{static_cast<std::uint8_t>(c)} << 56;
        for (int i = 0; i < 8; ++i)
            crc = (crc & (std::uint64_t{1} << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
    }
    return ~crc;
}

// The sum of eight bytes is at most 2040, so after the reversal only the top 11 bits of key_sum_
// can be set. For example, 658 becomes 0x4940000000000000.
EncCipher::EncCipher(std::string_view key) noexcept : key_hash_(big_endian(crc64_we(key))) {
    std::uint64_t sum = 0;
    for (auto b : key_hash_)
        sum += b;
    key_sum_ = reverse_bits(sum);
}

// Where each cipher byte is swapped to; mix and sum do not depend on the byte order, so encoding and
// decoding compute the same targets.
std::vector<std::size_t> EncCipher::targets(const std::string& cipher, std::uint8_t base) const {
    std::uint8_t mix = base;
    std::uint64_t sum = base;
    for (char c : cipher) {
        mix ^= static_cast<std::uint8_t>(c);
        sum += static_cast<std::uint8_t>(c);
    }
    // The second hash runs over nine bytes, the mix and then the sum, so its input has a fixed
    // length whatever the text's length.
    std::string input(1, static_cast<char>(mix));
    for (auto b : big_endian(sum))
        input.push_back(static_cast<char>(b));
    const auto path = big_endian(crc64_we(input));

    std::vector<std::size_t> out(cipher.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::size_t>(key_hash_[i % 8] ^ path[i % 8]) % cipher.size();
    return out;
}

std::string EncCipher::encode(std::string_view plain) const {
    if (plain.empty()) return {};  // an empty text is never protected
    // The remainder 0..31 matches the 32 digits of kBaseDigits. For "a" the CRC is 0x4C, or 76,
    // which gives base 12 and the digit "C".
    const auto base = static_cast<std::uint8_t>(crc8_cdma2000(plain) % 32);
    std::string cipher(plain);
    for (std::size_t i = 0; i < cipher.size(); ++i)
        cipher[i] = static_cast<char>(static_cast<std::uint8_t>(cipher[i]) ^ key_hash_[i % 8] ^ base);
    const auto target = targets(cipher, base);
    // The swaps run one after another on the changing text, so a byte may move more than once;
    // decode has to replay them backwards.
    for (std::size_t i = 0; i < cipher.size(); ++i)
        if (target[i] != i) std::swap(cipher[i], cipher[target[i]]);

    std::string body = commons::base64_encode(cipher, kBodyRule);
    const char base_char = kBaseDigits[base];
    // The sum includes the base character itself, and the divisor is the body's length after the
    // insertion. The decoder can thus compute the same position from the finished body. With the
    // sum 236 for "C" and "Bg" and the key sum above, the position is 1 and the body "BCg".
    const std::uint64_t position =
        ((static_cast<std::uint8_t>(base_char) + byte_sum(body)) ^ key_sum_) % (body.size() + 1);
    body.insert(static_cast<std::size_t>(position), 1, base_char);
    return std::string(kEncPrefix) + body;
}

std::string EncCipher::decode(std::string_view value) const {
    if (!value.starts_with(kEncPrefix)) return std::string(value);
    std::string body(value.substr(kEncPrefix.size()));
    // The modulus below needs a body of at least one character.
    if (body.empty()) return {};

    const auto position = static_cast<std::size_t>((byte_sum(body) ^ key_sum_) % body.size());
    const int base = base_value(body[position]);
    // Must come before the narrowing to eight bits, which would turn -1 into 255.
    if (base < 0) return {};
    body.erase(position, 1);
    auto cipher = commons::base64_decode(body, kBodyRule);
    // A body holding just the base character leaves no cipher bytes and also gives an empty text.
    if (!cipher || cipher->empty()) return {};

    const auto base8 = static_cast<std::uint8_t>(base);
    const auto target = targets(*cipher, base8);
    // Counts down from the last index to 0; the test before the decrement keeps the unsigned index
    // from wrapping.
    for (std::size_t i = cipher->size(); i-- > 0;)
        if (target[i] != i) std::swap((*cipher)[i], (*cipher)[target[i]]);
    for (std::size_t i = 0; i < cipher->size(); ++i)
        (*cipher)[i] = static_cast<char>(static_cast<std::uint8_t>((*cipher)[i]) ^ key_hash_[i % 8] ^ base8);
    return utf8::to_text_lossy(*cipher);
}

EncCipher enc_cipher() {
    return EncCipher(VORTA_ENC_CIPHER_KEY);
}

std::string encode_enc_value(std::string_view plain) {
    return enc_cipher().encode(plain);
}

std::string decode_enc_value(std::string_view value) {
    return enc_cipher().decode(value);
}

}  // namespace zepmorvik::model
