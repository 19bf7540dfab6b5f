/*
 * Runs a program as a child process and gathers its exit status and output. The three standard
 * streams are files in a temporary directory: the input is written in full before the spawn, and
 * the outputs are read only once waitpid has reported the child's end, so they are complete by
 * then.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commons/testing/support.h"

extern char** environ;

namespace wire::test {

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Standard input, output and error go through files, so that no pipe can fill up and block.
RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    const commons::testing::TempDir dir("wire-run");
    const std::string in = dir / "stdin";
    const std::string out = dir / "stdout";
    const std::string err = dir / "stderr";
    write_file(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers borrow the strings of argv, which outlive the spawn. The list must end in a
    // null pointer, and argv must name at least the program.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    RunResult result;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; another failure leaves status at -1
    // and both texts empty.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    // An exit with 3 gives 3, a death by signal gives -1; what the child wrote before is still
    // read.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
}

}  // namespace wire::test
