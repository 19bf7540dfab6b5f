// The ZEDF container: a document sealed with AES-256-GCM in chunks, so that neither writing nor reading
// ever holds more than one chunk in memory.
//
//     offset 0   "ZEDF"
//            4   version 0                    (u32, big-endian, as every header field)
//            8   key id                       the EncryptionKey's id; 0 is the installation key
//           12   chunk size                   plaintext bytes per chunk; written as 1048576
//           16   chunks, back to back:        12-byte random nonce | ciphertext | 16-byte tag
//
// Every chunk but the last holds exactly `chunk size` bytes of plaintext; the last holds the rest (1
// byte or more); an empty document is the header alone. The AES key is SHA-256 of the key's text (used
// as text, never decoded); every chunk carries the same additional data, given by the caller. Nothing
// records a chunk's position or the chunk count, so a container cut at a chunk boundary, or with its
// chunks swapped, still opens: stored containers rely on this layout, so it stays as it is.
//
//     auto written = zedf::write(key, aad, "/tmp/doc.pdf", private_dir / "ab" / "ab12....content");
//     auto plain = zedf::read(key, aad, container, temp_dir / "ab" / "ab12....content");
//
// Both are blocking; the document store runs them on the blocking pool. Their output replaces the
// destination only when complete (a temporary file beside it, renamed over it): a failure keeps the
// previous container, and leaves no partial plaintext behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "commons/result.h"
#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "morvik/zedf/storage_error.h"

namespace morvik::zedf {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'Z', 'E', 'D', 'F'};
inline constexpr std::uint32_t kVersion = 0;
inline constexpr std::uint32_t kChunkSize = 1048576;
inline constexpr std::uint32_t kMaxChunkSize = 10485760;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

struct Header {
    std::uint32_t version = kVersion;
    domain::KeyId key_id;
    std::uint32_t chunk_size = kChunkSize;

    friend bool operator==(const Header&, const Header&) = default;
};

enum class HeaderError : std::uint8_t {
    Unreadable,  // missing, unreadable or shorter than a header
    BadMagic,
    BadVersion,
};

// The header of the container at `path`; the chunk size is not checked here.
commons::Result<Header, HeaderError> read_header(const std::filesystem::path& path);

// SHA-256 of the key text's bytes.
std::array<std::uint8_t, 32> derive_key(std::string_view key_text);

// Seals the plain file `source` into a container at `destination` under `key`. The destination's
// directory must exist. Any failure is EncryptionFailed.
commons::Result<std::filesystem::path, StorageError> write(const domain::EncryptionKey& key,
                                                           std::span<const std::uint8_t> aad,
                                                           const std::filesystem::path& source,
                                                           const std::filesystem::path& destination);

// Opens the container `source` into the plain file `destination`, creating its missing directories.
// The header's key id is not looked at: the caller chose the key by it. Any failure (wrong magic or
// version, a chunk size above 10485760, a chunk shorter than nonce and tag, a tag that does not match,
// an I/O error) is DecryptionFailed.
commons::Result<std::filesystem::path, StorageError> read(const domain::EncryptionKey& key,
                                                          std::span<const std::uint8_t> aad,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);

}  // namespace morvik::zedf
