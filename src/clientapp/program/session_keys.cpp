/*
 * Decides whether an installation's session key pair is whole and, when a new one is due, makes it
 * in two steps. prepare() reads the seed file and compares it with the configured public half; it
 * then keeps the pair, refuses with a repair hint, or writes a fresh seed to a temporary file.
 * That file is owned by the returned PendingPair, whose commit() renames it into place and whose
 * destructor deletes it otherwise. The caller saves the configuration between the two steps, so a
 * failed save leaves the old seed untouched.
 */
#include "clientapp/program/session_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "clientapp/core/init.h"
#include "zepipc/model/session_signature.h"

namespace zepmorvik::session_keys {
namespace {

namespace fs = std::filesystem;
using commons::Err;
using zepipc::model::SigningKey;
using zepipc::model::VerifyingKey;

// A seed file is 64 digits and a line end; anything much longer is not one.
constexpr std::size_t kMaxSeedFileSize = 256;

// The default argument reads errno at the place of the call, so call this before anything else can
// overwrite errno.
std::string os_text(int error = errno) {
    return std::error_code(error, std::system_category()).message();
}

// `key` is set just in state Key. Missing is kept apart from Unusable because prepare() may make a
// new pair for the first but has to refuse the second.
struct SeedFile {
    enum class State { Missing, Key, Unusable } state;
    std::optional<SigningKey> key;
    std::string problem;  // for Unusable
};

SeedFile read_seed(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No such file, nor a directory for one.
        if (errno == ENOENT || errno == ENOTDIR) return {SeedFile::State::Missing, std::nullopt, {}};
        return {SeedFile::State::Unusable, std::nullopt, os_text()};
    }
    // Bounds the read at 257 bytes however large the file is; a proper seed file has 65.
    std::string text(kMaxSeedFileSize + 1, '\0');
    std::size_t size = 0;
    int error = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
    // the end of the file, an error or a full buffer.
    while (size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        // Kept now, since close() may change errno before the message is made.
        if (n < 0) error = errno;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Drops the unused zero bytes, which would otherwise stand behind the line end and keep it
    // from being trimmed.
    text.resize(size);
    if (error != 0) return {SeedFile::State::Unusable, std::nullopt, os_text(error)};
    // The apps read the digits with any trailing white space.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    auto key = SigningKey::from_hex(text);
    // Wiped before the result is looked at, so the digits are cleared whether or not they parsed.
    OPENSSL_cleanse(text.data(), text.size());
    if (!key) return {SeedFile::State::Unusable, std::nullopt, "it does not hold 64 hexadecimal digits"};
    return {SeedFile::State::Key, std::move(*key), {}};
}

std::string repair_hint(const std::string& problem) {
    return fmt::format(
        "The session key pair is broken: {}. `vortad register --new-session-keys` makes a new pair "
        "(apps that run meanwhile sign with the old key until they start again)",
        problem);
}

// The data location, made when missing; others may pass through it to the seed (list it they may not).
commons::Result<void, std::string> open_data_location(const fs::path& dir) {
    if (const auto error = init::create_data_dir(dir, ::geteuid() == 0))
        return Err{fmt::format("cannot create the data location {}: {}", dir.native(), error.message())};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return Err{fmt::format("cannot use the data location {}: {}", dir.native(), os_text())};
    // Passing through a directory takes its execute bit. Without it the seed could not be opened
    // by other users, even with mode 0644.
    constexpr mode_t kPass = S_IXGRP | S_IXOTH;
    // Changes the mode only when a bit is missing: 0700 becomes 0711, while 0755 already has both
    // and is left alone. The mask removes the file type from st_mode and keeps the permission
    // bits.
    if ((st.st_mode & kPass) != kPass && ::chmod(dir.c_str(), (st.st_mode & 07777) | kPass) != 0)
        return Err{fmt::format("cannot let the apps' users reach {}: {}", dir.native(), os_text())};
    return {};
}

// The seed in a new temporary file beside `target`, complete and synced; its path.
commons::Result<fs::path, std::string> write_temporary(const fs::path& target, const SigningKey& key) {
    // In the target's own directory, so that the later rename stays within one file system and can
    // replace the seed in one step.
    std::string temporary = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
    // mkostemp writes the chosen name over the X's, so from here on `temporary` is the real path.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Err{fmt::format("cannot write the session signing key {}: {}", target.native(), os_text())};
    std::string text = key.to_hex() + "\n";
    // mkostemp creates the file readable by its owner alone; fchmod sets the exact mode, whatever
    // the umask.
    bool ok = ::fchmod(fd, kSeedFileMode) == 0;
    for (std::size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    OPENSSL_cleanse(text.data(), text.size());
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // Saved before close() can overwrite it. If close() itself is what fails, this is 0 and the
    // message takes the fresh errno instead.
    const int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (!ok) {
        const std::string why = os_text(error != 0 ? error : errno);
        ::unlink(temporary.c_str());
        return Err{fmt::format("cannot write the session signing key {}: {}", target.native(), why)};
    }
    return fs::path(std::move(temporary));
}

}  // namespace

fs::path seed_path(const config::CoreConfiguration& config) {
    // Should the default come as a temporary, the const reference keeps it alive until the return.
    const fs::path& dir = config.data_location.empty() ? config::default_data_location() : config.data_location;
    return dir / kSeedFileName;
}

// A moved-from path is not guaranteed to be empty, so exchange() clears it; otherwise both
// destructors could unlink the same file.
PendingPair::PendingPair(PendingPair&& other) noexcept
    : public_hex_(std::move(other.public_hex_)),
      temporary_(std::exchange(other.temporary_, fs::path())),
      target_(std::move(other.target_)) {}

// Gives up this object's own uncommitted file before taking over the other's. The self check keeps
// an assignment to itself from deleting the file it still needs.
PendingPair& PendingPair::operator=(PendingPair&& other) noexcept {
    if (this != &other) {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        public_hex_ = std::move(other.public_hex_);
        temporary_ = std::exchange(other.temporary_, fs::path());
        target_ = std::move(other.target_);
    }
    return *this;
}

PendingPair::~PendingPair() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// A second call finds no temporary file and succeeds without doing anything. When the rename fails
// the path is kept, so the destructor still removes the file.
commons::Result<void, std::string> PendingPair::commit() {
    if (temporary_.empty()) return {};
    // rename() replaces the target in one step: an app that opens the seed meanwhile gets the old
    // file or the new one, not a mixture.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return Err{fmt::format("cannot write the session signing key {}: {}", target_.native(), os_text())};
    temporary_.clear();
    // The rename itself made durable; the file is complete either way.
    const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures here are ignored, since the seed is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

commons::Result<std::optional<PendingPair>, std::string> prepare(const config::CoreConfiguration& config, bool renew) {
    const fs::path target = seed_path(config);
    // With `renew` the current halves are not even read, so a damaged pair cannot block its own
    // replacement.
    if (!renew) {
        const auto& configured = config.session_verifying_key;
        const SeedFile seed = read_seed(target);
        // The order of the tests matters: the later branches dereference `configured` and
        // `seed.key`, which are known to be set only after the branches before them have ruled out
        // a missing public half and a missing or unusable seed.
        if (!configured && seed.state == SeedFile::State::Missing) {
            // Neither half: a new pair below.
        } else if (!configured) {
            // An unusable seed file without a configured public half also ends here, as any state
            // but Missing does.
            return Err{repair_hint(
                fmt::format("{} is there, but the configuration has no session-verifying-key", target.native()))};
        } else if (seed.state == SeedFile::State::Missing) {
            return Err{repair_hint(
                fmt::format("the configuration has a session-verifying-key, but {} is missing", target.native()))};
        } else if (seed.state == SeedFile::State::Unusable) {
            return Err{repair_hint(fmt::format("{} cannot be used: {}", target.native(), seed.problem))};
        } else if (const auto verifying = VerifyingKey::from_hex(*configured); !verifying) {
            return Err{repair_hint("the configuration's session-verifying-key is not an Ed25519 public key")};
        } else if (*verifying != seed.key->verifying_key()) {
            return Err{repair_hint(fmt::format(
                "the configuration's session-verifying-key is not the public half of the key in {}", target.native()))};
        } else {
            // Success with an empty optional: the halves match and the caller has nothing to save
            // or commit.
            return std::optional<PendingPair>();
        }
    }

    // Refusals have returned by now, so they leave the disk as it was. The directory has to exist
    // before the temporary file can be created in it.
    VORTA_TRY(open_data_location(target.parent_path()));
    auto key = SigningKey::generate();
    if (!key) return Err{fmt::format("cannot make a session key pair: {}", key.error().message)};
    VORTA_TRY_ASSIGN(fs::path temporary, write_temporary(target, *key));
    return std::optional<PendingPair>(std::in_place, key->verifying_key().to_hex(), std::move(temporary), target);
}

}  // namespace zepmorvik::session_keys
