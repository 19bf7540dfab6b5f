// StorageError: the error of the local document storage, shared by the container (zedf.h), the
// document store (docstorage/docstorage.h) and the storage service. Each kind has a fixed display
// text, which is what logs and the storage service's replies show; IoError shows its own text.
//
//     return commons::Err{StorageError(StorageError::Kind::KeyNotFound)};        // "Key not found"
//     return commons::Err{StorageError::io(std::error_code(errno, std::system_category()))};
//     LOG_ERROR("Local storage error: {}", error.debug_text());                  // "IoError(No such ...)"
//     if (error.transient()) ...                                                 // a later try may get through
//
// An error says why a later try may go through: the disk was full (an I/O error of ENOSPC or EDQUOT, also under
// EncryptionFailed and DecryptionFailed when the container's or the copy's write ran out of space), or the
// server query it needed failed for a reason of its own that may pass (a ChannelError made with that reason).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commons/transient.h"

namespace morvik::zedf {

class StorageError {
public:
    enum class Kind : std::uint8_t {
        IoError,                   // the I/O error's own text
        ChannelError,              // "Channel error": a failed server query, or blocking work that did not finish
        DocumentNotFound,          // "Document not found"
        InvalidEncryptedDocument,  // "Invalid encrypted document": container missing or its header wrong
        InvalidKey,                // "Invalid key"
        KeyNotFound,               // "Key not found": the server has no key of the container's key id
        EncryptionFailed,          // "Encryption failed"
        DecryptionFailed,          // "Decryption failed"
    };

    explicit StorageError(Kind kind, std::optional<commons::Transient> transient = std::nullopt)
        : kind_(kind), transient_(transient) {}
    static StorageError io(std::error_code error) {
        return StorageError(Kind::IoError, error.message(), commons::transient_of(error));
    }
    static StorageError io(std::string text) { return StorageError(Kind::IoError, std::move(text)); }
    // EncryptionFailed or DecryptionFailed for a write that failed with `error` (NoSpace when the disk was full).
    static StorageError write_failed(Kind kind, std::error_code error) {
        return StorageError(kind, commons::transient_of(error));
    }

    Kind kind() const noexcept { return kind_; }
    // Why a later try may go through; none: it fails for good.
    std::optional<commons::Transient> transient() const noexcept { return transient_; }
    // The display text.
    std::string_view text() const noexcept;
    // The kind's name, and for IoError its text in parentheses: "IoError(Permission denied)".
    std::string debug_text() const;

    friend bool operator==(const StorageError&, const StorageError&) = default;

private:
    StorageError(Kind kind, std::string io_text, std::optional<commons::Transient> transient = std::nullopt)
        : kind_(kind), io_text_(std::move(io_text)), transient_(transient) {}

    Kind kind_;
    std::string io_text_;
    std::optional<commons::Transient> transient_;
};

}  // namespace morvik::zedf

template <>
struct fmt::formatter<morvik::zedf::StorageError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const morvik::zedf::StorageError& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
