// System accounts: an account of its own for a service's processes, made at installation.
//
// On macOS an installer makes a hidden system account (a name beginning with "_", no login shell, no home,
// a uid below 500) with the directory service's tools. Debian makes one with `useradd --system`: a uid and a
// group of the same name from the system range of /etc/login.defs, no home folder, the shell
// /usr/sbin/nologin, a locked password and no login records. We run that program (/usr/sbin/useradd, never one
// of the search path: this runs as root) through commons::spawn, without a shell.
//
//     auto account = platform::linux::create_system_account("_vortarender", "vortad rendering");
//     if (!account) print_error(account.error());   // useradd's own words, or why it could not run
//
// Blocking; needs root. An account of that name that exists already is an error of useradd's: look it up first.
#pragma once

#include <string>

#include "commons/accounts.h"
#include "commons/result.h"

namespace platform::linux {

// The account made, as the user database has it now; else the error text.
commons::Result<commons::Account, std::string> create_system_account(const std::string& name,
                                                                     const std::string& comment);

}  // namespace platform::linux
