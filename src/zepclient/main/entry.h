// The start of vortaclient, from its arguments to the end of its UI loop.
#pragma once

#include <span>
#include <string>

namespace zepclient::main {

inline constexpr std::string_view kLogTarget = "zepclient";

// The whole program; the process's exit status (always 0: a command sent or not, an app run or refused).
int run_program(std::span<const std::string> args);

}  // namespace zepclient::main
