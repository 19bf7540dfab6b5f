/*
 * Seals a plain file into a chunked AES-256-GCM container and opens it again. Both directions
 * stream through one chunk-sized buffer: read_full fills it, Gcm works on it in place, and a
 * ReplacingFile collects the output. The destination changes only at commit(), so an early return
 * or an exception drops the temporary file. The cipher context gets its key once and a nonce for
 * each chunk, so its calls must keep the order of nonce, additional data, data, tag.
 */
#include "morvik/zedf/zedf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "morvik/zedf/files.h"

namespace morvik::zedf {
namespace fs = std::filesystem;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Steps that produce the output pass their error code, so that the result can carry a reason to
// try again; other failures leave the default.
StorageError encryption_failed(std::error_code write_error = {}) {
    return StorageError::write_failed(StorageError::Kind::EncryptionFailed, write_error);
}
StorageError decryption_failed(std::error_code write_error = {}) {
    return StorageError::write_failed(StorageError::Kind::DecryptionFailed, write_error);
}

// Most significant byte first, whatever the host's byte order: 1048576 is 0x00100000 and becomes
// 00 10 00 00.
void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t get_u32(const std::uint8_t* in) {
    // Each byte is widened before the shift; otherwise it would be promoted to a signed int, which
    // a byte of 0x80 or more shifted by 24 does not fit.
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

Fd open_for_reading(const fs::path& path) {
    // Fd can be neither copied nor moved; returning it works because the temporary is built
    // directly in the caller's object.
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The derived key, wiped when it goes.
struct Key {
    std::array<std::uint8_t, 32> bytes;
    explicit Key(std::string_view text) : bytes(derive_key(text)) {}
    // Copying is off so that no second Key is left holding the bytes after this one is wiped.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// One AES-256-GCM context for a whole container: the key is set once, the nonce per chunk.
class Gcm {
public:
    Gcm(std::string_view key_text, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
        // The key lives only for this constructor; the context keeps the key schedule it needs.
        // Callers must check ok() before seal() or open().
        const Key key(key_text);
        ok_ = ctx_ != nullptr &&
              EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nullptr, encrypt ? 1 : 0) ==
                  1;
    }

    bool ok() const noexcept { return ok_; }

    // Seals data in place and writes the tag.
    bool seal(Bytes nonce, Bytes aad, std::span<std::uint8_t> data, std::span<std::uint8_t, kTagSize> tag) {
        // The tag exists only after the final call, so it is fetched last. GCM adds no padding, so
        // the final call yields no bytes and needs no output buffer.
        if (!start(nonce, aad) || !update(data)) return false;
        int len = 0;
        if (EVP_EncryptFinal_ex(ctx_.get(), nullptr, &len) != 1) return false;
        return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
    }

    // Opens data in place; false when the tag does not match (compared in constant time by OpenSSL).
    bool open(Bytes nonce, Bytes aad, std::span<std::uint8_t> data, std::span<const std::uint8_t, kTagSize> tag) {
        // The expected tag must be set before the final call, which does the comparison. By then
        // data already holds decrypted bytes, so on false the caller must not use them.
        if (!start(nonce, aad)) return false;
        if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                const_cast<std::uint8_t*>(tag.data())) != 1)
            return false;
        if (!update(data)) return false;
        int len = 0;
        return EVP_DecryptFinal_ex(ctx_.get(), nullptr, &len) == 1;
    }

private:
    bool start(Bytes nonce, Bytes aad) {
        // Null cipher and key keep those set in the constructor; only the nonce changes. Its
        // length is not set because 12 bytes is the GCM default in OpenSSL.
        if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(), encrypt_ ? 1 : 0) != 1) return false;
        int len = 0;
        // A null output pointer marks the input as additional data: authenticated, but not
        // encrypted.
        return aad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
    }

    bool update(std::span<std::uint8_t> data) {
        int len = 0;
        if (data.empty()) return true;
        // The int cast fits, since a chunk holds at most 10485760 bytes.
        return EVP_CipherUpdate(ctx_.get(), data.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
               static_cast<std::size_t>(len) == data.size();
    }

    CipherCtx ctx_;
    bool encrypt_;
    bool ok_ = false;
};

}  // namespace

std::array<std::uint8_t, 32> derive_key(std::string_view key_text) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key_text.data()), key_text.size(), digest.data());
    return digest;
}

commons::Result<Header, HeaderError> read_header(const fs::path& path) {
    const Fd fd = open_for_reading(path);
    if (!fd) return commons::Err{HeaderError::Unreadable};
    std::array<std::uint8_t, kHeaderSize> bytes{};
    const auto got = read_full(fd.get(), bytes);
    // A short file is reported before its magic is looked at, so 7 bytes starting with "ZEDF" give
    // Unreadable, not BadMagic.
    if (!got || *got < bytes.size()) return commons::Err{HeaderError::Unreadable};
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return commons::Err{HeaderError::BadMagic};
    Header header;
    header.version = get_u32(bytes.data() + 4);
    if (header.version != kVersion) return commons::Err{HeaderError::BadVersion};
    // The cast back to signed restores negative ids: -2 is stored as FF FF FF FE.
    header.key_id = domain::KeyId(static_cast<std::int32_t>(get_u32(bytes.data() + 8)));
    header.chunk_size = get_u32(bytes.data() + 12);
    return header;
}

commons::Result<fs::path, StorageError> write(const domain::EncryptionKey& key, std::span<const std::uint8_t> aad,
                                              const fs::path& source, const fs::path& destination) {
    // The source is opened first, so a missing one fails before a temporary file is made.
    const Fd in = open_for_reading(source);
    if (!in) return commons::Err{encryption_failed()};
    auto out = ReplacingFile::create(destination);
    if (!out) return commons::Err{encryption_failed(out.error())};

    std::array<std::uint8_t, kHeaderSize> header{};
    std::copy(kMagic.begin(), kMagic.end(), header.begin());
    put_u32(header.data() + 4, kVersion);
    put_u32(header.data() + 8, static_cast<std::uint32_t>(key.id.value));
    put_u32(header.data() + 12, kChunkSize);
    if (auto error = out->write_all(header)) return commons::Err{encryption_failed(error)};

    Gcm gcm(key.key, true);
    if (!gcm.ok()) return commons::Err{encryption_failed()};
    // nonce | plaintext sealed in place | tag: one buffer, one write per chunk.
    std::vector<std::uint8_t> chunk(kNonceSize + kChunkSize + kTagSize);
    const auto plain = std::span(chunk).subspan(kNonceSize, kChunkSize);
    for (;;) {
        const auto n = read_full(in.get(), plain);
        if (!n) return commons::Err{encryption_failed()};
        // Zero bytes means the end. An empty source stops here on the first pass, leaving just the
        // header; a source of exactly 1048576 bytes gets no empty second chunk.
        if (*n == 0) break;
        // A failing random generator is a broken system, not a storage error: the store sees the
        // worker end abnormally.
        if (RAND_bytes(chunk.data(), static_cast<int>(kNonceSize)) != 1) throw std::runtime_error("RAND_bytes failed");
        const auto data = plain.first(*n);
        // The tag follows the data directly, even in a short chunk: 100 bytes of plaintext fill
        // offsets 12 to 111, the tag starts at 112, and 128 bytes are written.
        const auto tag = std::span(chunk).subspan(kNonceSize + *n).first<kTagSize>();
        if (!gcm.seal(std::span(chunk).first(kNonceSize), aad, data, tag)) return commons::Err{encryption_failed()};
        if (auto error = out->write_all(std::span(chunk).first(kNonceSize + *n + kTagSize)))
            return commons::Err{encryption_failed(error)};
    }
    if (auto error = out->commit(Sync::Yes)) return commons::Err{encryption_failed(error)};
    return destination;
}

commons::Result<fs::path, StorageError> read(const domain::EncryptionKey& key, std::span<const std::uint8_t> aad,
                                             const fs::path& source, const fs::path& destination) {
    // A failure to make the directory shows as the failure to create the file below.
    (void)make_private_dirs(destination.parent_path());

    const Fd in = open_for_reading(source);
    if (!in) return commons::Err{decryption_failed()};
    std::array<std::uint8_t, kHeaderSize> header{};
    const auto got = read_full(in.get(), header);
    if (!got || *got < header.size()) return commons::Err{decryption_failed()};
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin()) || get_u32(header.data() + 4) != kVersion)
        return commons::Err{decryption_failed()};
    const std::uint32_t chunk_size = get_u32(header.data() + 12);
    // The size comes from the file and decides the allocation below, so it is checked first. The
    // buffer is then at most 10485760 + 28 = 10485788 bytes.
    if (chunk_size > kMaxChunkSize) return commons::Err{decryption_failed()};

    auto out = ReplacingFile::create(destination);
    if (!out) return commons::Err{decryption_failed(out.error())};
    Gcm gcm(key.key, false);
    if (!gcm.ok()) return commons::Err{decryption_failed()};
    std::vector<std::uint8_t> chunk(std::size_t{chunk_size} + kNonceSize + kTagSize);
    for (;;) {
        // The buffer is exactly one full sealed chunk, so each read starts at a chunk boundary and
        // only the last can come up short.
        const auto n = read_full(in.get(), chunk);
        if (!n) return commons::Err{decryption_failed()};
        if (*n == 0) break;
        // Guards the unsigned subtraction below: 20 bytes minus 28 would wrap to a huge size. A
        // count of 128 gives 100 bytes of plaintext.
        if (*n < kNonceSize + kTagSize) return commons::Err{decryption_failed()};
        const std::size_t plain_size = *n - kNonceSize - kTagSize;
        const auto data = std::span(chunk).subspan(kNonceSize, plain_size);
        const auto tag = std::span<const std::uint8_t>(chunk).subspan(kNonceSize + plain_size).first<kTagSize>();
        if (!gcm.open(std::span(chunk).first(kNonceSize), aad, data, tag)) {
            // Decryption ran in place before the tag was compared, so the rejected plaintext is
            // wiped from the buffer.
            OPENSSL_cleanse(data.data(), data.size());
            return commons::Err{decryption_failed()};
        }
        // Chunks reach the temporary file as they pass, while later ones are still unchecked; the
        // destination name appears only after the last has passed.
        if (auto error = out->write_all(data)) return commons::Err{decryption_failed(error)};
    }
    // A decrypted copy lives in temp and is made again on demand: no fsync.
    if (auto error = out->commit(Sync::No)) return commons::Err{decryption_failed(error)};
    return destination;
}

}  // namespace morvik::zedf
