// The program's entry: parse the command line, run the chosen command, turn the outcome into the
// exit status (0 success, help, version and service mode; 1 command error; 2 usage error).
#pragma once

#include <span>
#include <string>

namespace zepmorvik {

int run_program(std::span<const std::string> args);

}  // namespace zepmorvik
