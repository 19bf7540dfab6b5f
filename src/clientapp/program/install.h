// The install and uninstall commands: the service's launchd job file (see platform/linux/service.h).
#pragma once

#include "clientapp/core/cli.h"
#include "clientapp/program/command.h"
#include "commons/result.h"

namespace zepmorvik::executor {

// Writes the job file for `run --service --config <config>` under the user (root by default), after creating
// the render account when the configuration's render-user is the default and the system lacks it
// (render_account.h) and giving a configuration registered before without a session key pair its pair (see
// session_keys.h). Needs root. Every outcome but two prints its failure after "ERROR: " on standard error and
// succeeds; the exceptions are a program path that cannot be used (unknown, or changeable by users other than
// root) and a render account that cannot be made: no job file, and an error.
commons::Result<void, CommandError> install_service(const cli::InstallCmd& cmd);

// Unloads the job with launchctl (ours beside the program, else the one on PATH) and deletes the job file; a
// failed unload keeps the file. Needs root; failures are printed after "ERROR: " and the command succeeds.
commons::Result<void, CommandError> uninstall_service();

}  // namespace zepmorvik::executor
