/*
 * Turns a StorageError into text in two forms: text() gives the wording to display, debug_text()
 * the name of the kind. Only IoError carries its own string, which both forms use.
 */
#include "morvik/zedf/storage_error.h"

#include <fmt/format.h>

namespace morvik::zedf {
namespace {

std::string_view kind_name(StorageError::Kind kind) noexcept {
    using Kind = StorageError::Kind;
    // Without a default label, compilers can warn when a new kind is not handled; the return after
    // the switch covers values outside the enum.
    switch (kind) {
    case Kind::IoError: return "IoError";
    case Kind::ChannelError: return "ChannelError";
    case Kind::DocumentNotFound: return "DocumentNotFound";
    case Kind::InvalidEncryptedDocument: return "InvalidEncryptedDocument";
    case Kind::InvalidKey: return "InvalidKey";
    case Kind::KeyNotFound: return "KeyNotFound";
    case Kind::EncryptionFailed: return "EncryptionFailed";
    case Kind::DecryptionFailed: return "DecryptionFailed";
    }
    return "Unknown";
}

}  // namespace

// For IoError the view points into this object, so it must not outlive the error.
std::string_view StorageError::text() const noexcept {
    switch (kind_) {
    case Kind::IoError: return io_text_;
    case Kind::ChannelError: return "Channel error";
    case Kind::DocumentNotFound: return "Document not found";
    case Kind::InvalidEncryptedDocument: return "Invalid encrypted document";
    case Kind::InvalidKey: return "Invalid key";
    case Kind::KeyNotFound: return "Key not found";
    case Kind::EncryptionFailed: return "Encryption failed";
    case Kind::DecryptionFailed: return "Decryption failed";
    }
    return "Unknown storage error";
}

std::string StorageError::debug_text() const {
    if (kind_ == Kind::IoError) return fmt::format("IoError({})", io_text_);
    return std::string(kind_name(kind_));
}

}  // namespace morvik::zedf
