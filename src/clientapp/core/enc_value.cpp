#include "clientapp/core/enc_value.h"

#include <utility>

#include "clientapp/core/utf8.h"

#ifndef VORTA_ENC_CIPHER_KEY
#error "VORTA_ENC_CIPHER_KEY must be defined by the build"
#endif

namespace zepmorvik::model {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBaseDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

int base64_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

int base_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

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

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kBase64Alphabet[(v >> shift) & 63]);
    }
    if (bytes.size() - i == 1) {
        const std::uint32_t v = at(i) << 16;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    const std::size_t rest = text.size() % 4;
    // A last group of 2 or 3 characters may carry up to 2 or 1 padding characters; nothing else may.
    if (rest == 1 || padding > (rest == 0 ? 0 : 4 - rest)) return std::nullopt;

    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // unused bits of the last character must be zero
    return out;
}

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
    const auto base = static_cast<std::uint8_t>(crc8_cdma2000(plain) % 32);
    std::string cipher(plain);
    for (std::size_t i = 0; i < cipher.size(); ++i)
        cipher[i] = static_cast<char>(static_cast<std::uint8_t>(cipher[i]) ^ key_hash_[i % 8] ^ base);
    const auto target = targets(cipher, base);
    for (std::size_t i = 0; i < cipher.size(); ++i)
        if (target[i] != i) std::swap(cipher[i], cipher[target[i]]);

    std::string body = base64url_encode(cipher);
    const char base_char = kBaseDigits[base];
    const std::uint64_t position =
        ((static_cast<std::uint8_t>(base_char) + byte_sum(body)) ^ key_sum_) % (body.size() + 1);
    body.insert(static_cast<std::size_t>(position), 1, base_char);
    return std::string(kEncPrefix) + body;
}

std::string EncCipher::decode(std::string_view value) const {
    if (!value.starts_with(kEncPrefix)) return std::string(value);
    std::string body(value.substr(kEncPrefix.size()));
    if (body.empty()) return {};

    const auto position = static_cast<std::size_t>((byte_sum(body) ^ key_sum_) % body.size());
    const int base = base_value(body[position]);
    if (base < 0) return {};
    body.erase(position, 1);
    auto cipher = base64url_decode(body);
    if (!cipher || cipher->empty()) return {};

    const auto base8 = static_cast<std::uint8_t>(base);
    const auto target = targets(*cipher, base8);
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
