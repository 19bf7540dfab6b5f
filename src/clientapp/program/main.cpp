// Entry of the print service vortad.
#include <openssl/crypto.h>
#include <signal.h>

#include <string>
#include <vector>

#include "clientapp/program/entry.h"

int main(int argc, char** argv) {
    // Blocking work (a request to the print server over TLS) may still run on its thread when the service
    // ends, as the run time lets it: OpenSSL's clean-up at exit would free its state under that thread. The
    // process's end frees it all the same.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    // A reader that goes away (`vortad run | tee log` stopped by Ctrl-C, a peer that closes its socket) must
    // not end the service before it has stopped its actors: writes report EPIPE instead. The command runner
    // gives child processes the default action back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    // Arguments are the operating system's bytes; the parser checks which of them must be UTF-8.
    std::vector<std::string> args(argv, argv + argc);
    return zepmorvik::run_program(args);
}
