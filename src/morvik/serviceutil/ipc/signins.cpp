#include "morvik/serviceutil/ipc/signins.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <fmt/format.h>

#include "commons/json/described.h"
#include "commons/log.h"
#include "commons/utf8.h"
#include "morvik/zedf/files.h"
#include "runtime/task.h"

namespace morvik::serviceutil::ipc {

namespace {

// The handler's target (handler.h, which this file does not need).
constexpr std::string_view kLogTarget = "morvik::serviceutil::ipc";

// The file as JSON records.
struct SignInEntry {
    std::uint32_t uid = 0;
    std::int32_t provider_id = 0;
    std::string user_name;
};
BOOST_DESCRIBE_STRUCT(SignInEntry, (), (uid, provider_id, user_name))

struct SignInFile {
    std::vector<SignInEntry> sign_ins;
};
BOOST_DESCRIBE_STRUCT(SignInFile, (), (sign_ins))

// One entry per local account: far below this for any machine.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
constexpr int kMaxAsideNames = 100;

std::string error_text(std::error_code error) {
    return error.message();
}

// The file's bytes; none when there is no file.
commons::Result<std::optional<std::string>, std::string> read_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return commons::Err{error_text({errno, std::system_category()})};
    }
    std::string text;
    std::vector<std::uint8_t> buffer(64 * 1024);
    commons::Result<std::optional<std::string>, std::string> result = std::optional<std::string>{};
    while (true) {
        auto got = zedf::read_full(fd, buffer);
        if (!got) {
            result = commons::Err{error_text(got.error())};
            break;
        }
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
        if (text.size() > kMaxFileSize) {
            result = commons::Err{std::string("larger than a register can be")};
            break;
        }
        if (*got < buffer.size()) {
            result = std::optional<std::string>(std::move(text));
            break;
        }
    }
    ::close(fd);
    return result;
}

// Moves an unreadable file out of the register's way under a name no other file has; the name it took.
commons::Result<std::filesystem::path, std::string> set_aside(const std::filesystem::path& file) {
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".unreadable") : fmt::format(".unreadable.{}", n);
        // link refuses a name that is taken, so no earlier copy set aside is replaced.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            if (::unlink(file.c_str()) != 0) return commons::Err{error_text({errno, std::system_category()})};
            return aside;
        }
        if (errno != EEXIST) return commons::Err{error_text({errno, std::system_category()})};
    }
    return commons::Err{std::string("every name to set it aside under is taken")};
}

SignIns load(const std::filesystem::path& file) {
    auto text = read_file(file);
    std::string why;
    if (text && !*text) return {};
    if (text) {
        auto read = read_sign_ins(**text);
        if (read) return std::move(read).value();
        why = std::move(read).error();
    } else {
        why = std::move(text).error();
    }
    auto aside = set_aside(file);
    if (aside) {
        LOG_ERROR("The sign-in register {} cannot be read ({}): starting empty, the file kept as {}", file.native(),
                  why, aside->native());
    } else {
        LOG_ERROR("The sign-in register {} cannot be read ({}) nor set aside ({}): starting empty", file.native(), why,
                  aside.error());
    }
    return {};
}

void save(const std::filesystem::path& file, const SignIns& sign_ins) {
    auto replacing = zedf::ReplacingFile::create(file);
    std::error_code error = replacing ? std::error_code() : replacing.error();
    if (!error) {
        const std::string text = sign_ins_text(sign_ins);
        error = replacing->write_all(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    if (!error) error = replacing->commit(zedf::Sync::Yes);
    if (error) LOG_ERROR("The sign-in register {} cannot be written: {}", file.native(), error.message());
}

}  // namespace

struct SignInRegister::State {
    explicit State(std::filesystem::path path) : file(std::move(path)) {}

    const std::filesystem::path file;

    std::mutex mutex;  // guards the members below it
    bool loaded = false;
    SignIns sign_ins;
    std::uint64_t changes = 0;  // the number of the latest change

    // One reader or writer of the file at a time (on the blocking pool); guards `written`.
    std::mutex file_mutex;
    std::uint64_t written = 0;  // the number of the change on disk
};

namespace {

using State = SignInRegister::State;

// Reads the file into the state unless it is loaded already; on the blocking pool.
void load_into(State& state) {
    std::lock_guard file_lock(state.file_mutex);
    {
        std::lock_guard lock(state.mutex);
        if (state.loaded) return;
    }
    SignIns read = load(state.file);
    std::lock_guard lock(state.mutex);
    state.sign_ins = std::move(read);
    state.loaded = true;
}

// Whether the register is in memory; false only when the blocking pool could not run the read.
boost::asio::awaitable<bool> loaded(std::shared_ptr<State> state) {
    {
        std::lock_guard lock(state->mutex);
        if (state->loaded) co_return true;
    }
    auto loading = runtime::spawn_blocking([state] {
        load_into(*state);
        return true;
    });
    const auto done = co_await std::move(loading).join();
    if (!done) LOG_ERROR("The sign-in register {} cannot be read: {}", state->file.native(), done.error());
    co_return static_cast<bool>(done);
}

// Writes change number `change` with its register, unless a later change is on disk already.
boost::asio::awaitable<void> write(std::shared_ptr<State> state, SignIns sign_ins, std::uint64_t change) {
    auto writing = runtime::spawn_blocking([state, sign_ins = std::move(sign_ins), change] {
        std::lock_guard file_lock(state->file_mutex);
        if (change <= state->written) return true;
        save(state->file, sign_ins);
        state->written = change;
        return true;
    });
    const auto done = co_await std::move(writing).join();
    if (!done) LOG_ERROR("The sign-in register {} cannot be written: {}", state->file.native(), done.error());
}

}  // namespace

SignInRegister::SignInRegister(std::filesystem::path file) : state_(std::make_shared<State>(std::move(file))) {}

boost::asio::awaitable<std::optional<SignInIdentity>> SignInRegister::find(std::uint32_t uid) const {
    auto loading = loaded(state_);
    if (!co_await std::move(loading)) co_return std::nullopt;
    std::lock_guard lock(state_->mutex);
    const auto found = state_->sign_ins.find(uid);
    if (found == state_->sign_ins.end()) co_return std::nullopt;
    co_return found->second;
}

boost::asio::awaitable<void> SignInRegister::record(std::uint32_t uid, SignInIdentity identity) const {
    // The file is JSON, and the sign-in's name comes from the print server: one that is not UTF-8 would make
    // the whole register unreadable.
    if (!commons::utf8::is_valid(identity.user_name)) {
        LOG_WARN("A sign-in of uid {} is not recorded: its user name is not UTF-8", uid);
        co_return;
    }
    auto loading = loaded(state_);
    if (!co_await std::move(loading)) co_return;
    SignIns snapshot;
    std::uint64_t change = 0;
    {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->sign_ins.find(uid);
        if (found != state_->sign_ins.end() && found->second == identity) co_return;  // a sign-in again: no change
        state_->sign_ins.insert_or_assign(uid, std::move(identity));
        snapshot = state_->sign_ins;
        change = ++state_->changes;
    }
    auto writing = write(state_, std::move(snapshot), change);
    co_await std::move(writing);
}

boost::asio::awaitable<void> SignInRegister::forget(std::uint32_t uid) const {
    auto loading = loaded(state_);
    if (!co_await std::move(loading)) co_return;
    SignIns snapshot;
    std::uint64_t change = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->sign_ins.erase(uid) == 0) co_return;
        snapshot = state_->sign_ins;
        change = ++state_->changes;
    }
    auto writing = write(state_, std::move(snapshot), change);
    co_await std::move(writing);
}

std::string sign_ins_text(const SignIns& sign_ins) {
    SignInFile file;
    for (const auto& [uid, identity] : sign_ins)
        file.sign_ins.push_back({uid, identity.provider_id, identity.user_name});
    return commons::json::to_json(file) + "\n";
}

commons::Result<SignIns, std::string> read_sign_ins(std::string_view text) {
    commons::json::Rules rules;
    rules.array_form = false;
    auto read = commons::json::read<SignInFile>(text, rules);
    if (!read) return commons::Err{std::move(read).error().message};
    SignIns sign_ins;
    for (auto& entry : read->sign_ins) {
        const auto uid = entry.uid;
        if (!sign_ins.emplace(uid, SignInIdentity{entry.provider_id, std::move(entry.user_name)}).second)
            return commons::Err{fmt::format("user id {} is there twice", uid)};
    }
    return sign_ins;
}

}  // namespace morvik::serviceutil::ipc
