// Helpers of the platform tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace platform::testing {

// Runs body in a forked child (for changes that must not touch the test process: namespaces, ids) and
// returns what it wrote, or nothing when it could not run or returned nothing. The child has one thread.
inline std::optional<std::string> in_child(const std::function<std::optional<std::string>()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        auto answer = body();
        if (answer) (void)!::write(fds[1], answer->data(), answer->size());
        ::_exit(answer ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace platform::testing
