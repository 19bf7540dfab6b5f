#include <pthread.h>

#include <csignal>
#include <string>
#include <vector>

#include "zepclient/main/entry.h"

int main(int argc, char** argv) {
    // A peer that goes away while the app writes to it is an error of that write, not the app's end.
    std::signal(SIGPIPE, SIG_IGN);
    pthread_setname_np(pthread_self(), "main");
    const std::vector<std::string> args(argv, argv + argc);
    return zepclient::main::run_program(args);
}
