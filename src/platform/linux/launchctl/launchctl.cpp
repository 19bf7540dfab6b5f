/*
 * Loads and unloads jobs described by property list files. Both operations read and check the job
 * file first, then take one of two roads: a systemd unit when the host was booted with systemd,
 * otherwise the host's own supervision. On the systemd road the unit file doubles as the record
 * that a job is loaded: loading must create it, and unloading must find it. A marker at its start
 * tells launchctl's units from those of others, which are left alone.
 */
#include "platform/linux/launchctl/launchctl.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/linux/launchctl/unit.h"

namespace platform::linux::launchctl {
namespace {

namespace fs = std::filesystem;
using Failure = commons::Err<std::string>;

// The default argument is evaluated at each call, so it takes errno as it stands at that moment.
std::string os_error(int error = errno) {
    return std::strerror(error);
}

// A new file with the text, mode 0644 whatever the file-creation mask, on disk before it is named to
// systemd; EEXIST when the name is taken.
commons::Result<void, int> write_new_file(const fs::path& path, std::string_view text) {
    // O_EXCL makes the test for an existing file and the creation one step, so of two loads at the
    // same time only one gets the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return commons::Err{errno};
    // The mode given to open is reduced by the mask: 0644 under a mask of 077 would leave 0600.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    while (error == 0 && !text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the text, and the loop goes on with the rest. Zero bytes
        // with text left counts as EIO, or the loop might never end.
        if (n <= 0) error = n < 0 ? errno : EIO;
        if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // An earlier error is kept, as it is nearer to the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    // After a failure the partial file is removed; left behind, it would make the next load report
    // the job as already loaded.
    if (error == 0) return {};
    ::unlink(path.c_str());
    return commons::Err{error};
}

// substr shortens its count to the text, so a file shorter than the marker, even an empty one, is
// simply not ours.
bool ours(std::string_view unit_file_text) {
    return unit_file_text.substr(0, kUnitMarker.size()) == kUnitMarker;
}

Outcome load_unit(const fs::path& path, const Job& job, Host& host) {
    auto text = unit_text(job);
    if (!text) return Failure{fmt::format("{}: {}", path.string(), text.error())};
    const std::string name = *unit_name(job);
    const fs::path unit = host.unit_directory() / name;
    if (auto written = write_new_file(unit, *text); !written) {
        if (written.error() != EEXIST) return Failure{fmt::format("{}: {}", unit.string(), os_error(written.error()))};
        auto there = read_file(unit);
        // A file that exists but cannot be read is reported as already loaded; only text that was
        // read can show that it belongs to someone else.
        if (there && !ours(*there))
            return Failure{fmt::format("{}: {} was not written by launchctl", job.label, unit.string())};
        return Failure{fmt::format("{}: service already loaded", job.label)};
    }
    if (auto started = host.systemctl({"enable", "--now", name}); !started) {
        // A job that does not start is not loaded, as on the other road: nothing of it stays.
        (void)host.systemctl({"disable", "--now", name});
        ::unlink(unit.c_str());
        (void)host.systemctl({"daemon-reload"});
        // The results of the clean-up are ignored, so the message gives the reason the start
        // failed.
        return Failure{fmt::format("{}: {}", job.label, started.error())};
    }
    return {};
}

Outcome unload_unit(const fs::path& path, const Job& job, Host& host) {
    auto name = unit_name(job);
    if (!name) return Failure{fmt::format("{}: {}", path.string(), name.error())};
    const fs::path unit = host.unit_directory() / *name;
    auto text = read_file(unit);
    if (!text) {
        if (text.error() == ENOENT) return Failure{"Could not find specified service"};
        return Failure{fmt::format("{}: {}", unit.string(), os_error(text.error()))};
    }
    if (!ours(*text)) return Failure{fmt::format("{}: {} was not written by launchctl", job.label, unit.string())};
    // The job is stopped while its unit file is still there. If that fails, the file stays and the
    // unload can be repeated.
    if (auto stopped = host.systemctl({"disable", "--now", *name}); !stopped)
        return Failure{fmt::format("{}: {}", job.label, stopped.error())};
    // A file that has vanished in the meantime is as good as removed.
    if (::unlink(unit.c_str()) != 0 && errno != ENOENT)
        return Failure{fmt::format("{}: {}", unit.string(), os_error())};
    // systemd keeps the unit it has read until it is told to look again.
    if (auto reloaded = host.systemctl({"daemon-reload"}); !reloaded)
        return Failure{fmt::format("{}: {}", job.label, reloaded.error())};
    return {};
}

}  // namespace

commons::Result<std::string, int> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commons::Err{errno};
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return commons::Err{error};
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

commons::Result<Job, std::string> read_job(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return Failure{fmt::format("{}: {}", path.string(), os_error(text.error()))};
    auto plist = platform::plist::parse_plist(*text);
    if (!plist) return Failure{fmt::format("{}: {}", path.string(), plist.error())};
    auto job = job_from_plist(*plist);
    if (!job) return Failure{fmt::format("{}: {}", path.string(), job.error())};
    return job;
}

Outcome load(const fs::path& path, Host& host) {
    VORTA_TRY_ASSIGN(Job job, read_job(path));
    if (!job.run_at_load)
        return Failure{fmt::format("{}: only jobs that run at load (RunAtLoad) can be loaded", path.string())};
    if (job.user_name) {
        const passwd* user = ::getpwnam(job.user_name->c_str());
        if (!user) return Failure{fmt::format("{}: no user named {}", job.label, *job.user_name)};
        // An ordinary user may load a job that names that same user: with effective id 1000, a
        // UserName whose id is 1000 passes and any other is refused.
        if (::geteuid() != 0 && user->pw_uid != ::geteuid())
            return Failure{fmt::format("{}: only root can run a job as {}", job.label, *job.user_name)};
    }
    if (host.systemd_booted()) return load_unit(path, job, host);
    return host.supervise(job);
}

// RunAtLoad and UserName are not checked here as they are in load; the job file is read again to
// learn which job is meant.
Outcome unload(const fs::path& path, Host& host) {
    VORTA_TRY_ASSIGN(Job job, read_job(path));
    if (host.systemd_booted()) return unload_unit(path, job, host);
    return host.unsupervise(job);
}

}  // namespace platform::linux::launchctl
