// Entry of the print service vortad.
#include <string>
#include <vector>

#include "clientapp/program/entry.h"

int main(int argc, char** argv) {
    // Arguments are the operating system's bytes; the parser checks which of them must be UTF-8.
    std::vector<std::string> args(argv, argv + argc);
    return zepmorvik::run_program(args);
}
