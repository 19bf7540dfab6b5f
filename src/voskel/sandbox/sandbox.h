// Rendering in a child process: a received document is parsed and converted (the PDF kit, the page pass,
// the job's PJL header, Ghostscript) by a confined child of the service's own program, never by the
// service itself, so that a hostile or broken document costs its job and nothing more.
//
//     sandbox::SandboxSettings settings = ...;               // the program, the render user, the limits
//     auto rendered = sandbox::render_in_child(spooled, temp / uuid, options, settings);
//     // as voskel::render_document: success, or the RenderError of the job
//
// The child is the program started with kChildCommand ("vortad render-job"), one per job; a couple are
// started ahead and wait on their control socket (their standard input), since a child's start (loading
// and linking the program) takes far longer than a job's hand-over. The service opens the document and the
// output file and hands their descriptors over on the socket, with the job (the confinement and the
// RenderOptions) in a memory file; a child waiting for a job ends when the service does. The child confines
// itself (confine.h: no network, the render user, no new privileges, limits of address space, CPU time and
// file size), copies the document into the job's directory, renders it there with render_document and copies
// the result into the output; its log records come back on its standard error and are logged by the
// service under their targets, its outcome on its standard output.
//
// The job's directory is made by the service in the system's temporary directory (TMPDIR, else /tmp),
// mode 0700, given to the render user, and removed with whatever is in it when the job ends, the child's
// Ghostscript files too. A job runs for at most its time limit: the limit of the settings plus the time
// per MiB of the document. At the limit the child's process group is ended and the job fails with
// "Rendering stopped at its time limit of <n> s"; a child that crashes fails its job with "Render child
// ended: <status>". Either way the output file is removed and the service goes on.
//
// Blocks until the child has ended: call it from a blocking worker. Log target voskel::sandbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commons/result.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"
#include "voskel/sandbox/confine.h"

namespace voskel::sandbox {

// The first argument that makes the program a render child.
inline constexpr std::string_view kChildCommand = "render-job";

struct SandboxSettings {
    std::filesystem::path program = "/proc/self/exe";  // a program whose main calls child_main
    std::string user = "nobody";                       // whom a root service's child renders as
    std::chrono::seconds time_limit{600};
    std::chrono::seconds time_per_mib{30};
    std::uint64_t memory_limit = 4ull << 30;  // bytes of address space
    // Extra time the whole child gets over its commands' limit, to report a command stopped at it.
    std::chrono::seconds report_margin{10};
    std::chrono::milliseconds kill_grace{2000};
    // Children are started ahead of their jobs and wait for them, so that a job does not wait for a child's
    // start. A child started ahead has the environment of that moment.
    bool start_ahead = true;
};

// The time limit of a job whose document has `size` bytes.
std::chrono::seconds time_limit_for(const SandboxSettings& settings, std::uint64_t size);

commons::Result<void, RenderError> render_in_child(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, const RenderOptions& options,
                                                   const SandboxSettings& settings);

// The child: reads its job, confines itself, renders and reports. The program's main returns its result
// when its first argument is kChildCommand.
int child_main();

}  // namespace voskel::sandbox
