// Rendering in a child process: a received document is parsed and converted (the PDF kit, the page pass,
// the job's PJL header, Ghostscript) by a confined child of the render program, never by the service
// itself, so that a hostile or broken document costs its job and nothing more.
//
//     sandbox::SandboxSettings settings = ...;               // the program, the render user, the limits
//     auto rendered = sandbox::render_in_child(spooled, temp / uuid, options, settings);
//     // as voskel::render_document: success, or the RenderError of the job
//     auto header = sandbox::read_header_in_child(received, settings);   // pjl::PjlInfo, or the error
//
// The render program is a program of its own (kRenderProgram, installed beside the service's), so that only
// it links the document libraries (poppler, qpdf) and the root service maps none of them; this side
// (library voskel_sandbox_service) links none, the child's (child_main, confine.h: library voskel_sandbox)
// all of them. The program started with kChildCommand ("vortad-render render-job") is the render helper:
// started once, with the service's first job (and again when it has died), with every symbol of its
// libraries bound, it decodes the built-in printer data and sets the PDF kit up, takes the network away
// from itself and every child it forks (confine.h), reads no document, and keeps one child forked ahead for
// the next job, so that a job costs neither a program's start nor a fork. The service opens the document
// and the output file and hands their descriptors over on the helper's control socket (its standard input),
// with the job (the confinement and the RenderOptions) in a memory file and a pipe each for the child's
// outcome, its records and the helper's report. The child forked ahead leads a process group of its own,
// keeps none of the helper's descriptors, confines itself (confine.h: the render user, no new privileges,
// the address space limit) and dies with the helper, and waits on a socket of its own; the helper hands it
// the job's descriptors (the report's stays the helper's) and forks the next at once. The child sets the
// job's limits of CPU time and file size before it reads a byte of the document, copies the document into
// the job's directory, renders it there with render_document and copies the result into the output. A job
// confined otherwise than the child waiting (another render user or memory limit) has one forked for it, as
// has a job whose child died while it waited. Its log records come back on its standard error and are
// logged by the service under their targets; its outcome, the last thing it writes, ends the job for the
// service, which leaves the child's end (the teardown of its memory) to the helper; the helper reports how
// it ended. A helper ends when the service does, once its jobs have ended.
//
// The job's directory is made by the service in the settings' job_root (the service's <data-location>/render,
// root's and mode 0711: others may pass, not list), mode 0700, given to the render user, and removed with
// whatever is in it, the child's Ghostscript files too, once the child has ended: by the helper, after it has
// reaped the child and ended what was left of its process group, or by the service when the helper is gone.
// With an account of its own no other local account can read a job's files or signal its child.
//
// A job runs for at most its time limit: the limit of the settings plus the time per MiB of the document. At the limit
// the helper ends the child's process group and the job fails with "Rendering stopped at its time limit of <n> s"; a
// child that crashes fails its job with "Render child ended: <status>", and one whose helper died with "Render child
// ended: its helper ended". Either way the output file is removed and the service goes on.
//
// Blocks until the child has given its outcome or ended: call it from a blocking worker. Log target voskel::sandbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commons/accounts.h"
#include "commons/result.h"
#include "pjl/header.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"
#include "voskel/sandbox/confine.h"

namespace voskel::sandbox {

// The render program, found in the directory of the running program (the service's: both are installed
// there). It is run as root, as the service is: only when it and every directory above it belong to root
// (or the service's own user) and nobody else may write them, as Ghostscript next to the service.
inline constexpr std::string_view kRenderProgram = "vortad-render";
// The first argument that makes the program a render child.
inline constexpr std::string_view kChildCommand = "render-job";

struct SandboxSettings {
    // A program whose main calls child_main; empty: kRenderProgram beside the running program, or the running
    // program itself when it declares itself one (declare_render_program).
    std::filesystem::path program;
    // Whom a root service's child renders as (check_render_user): the account `vortad install` makes.
    std::string user = "_vortarender";
    // Where a render makes its job's directory: a folder only the service may write and list, which the render
    // user may pass through. Needed by render_in_child ("No folder for the render jobs" without), not by
    // read_header_in_child, which makes no directory.
    std::filesystem::path job_root;
    std::chrono::seconds time_limit{600};
    std::chrono::seconds time_per_mib{30};
    std::uint64_t memory_limit = 4ull << 30;  // bytes of address space
    // Extra time the whole child gets over its commands' limit, to report a command stopped at it.
    std::chrono::seconds report_margin{10};
    std::chrono::milliseconds kill_grace{2000};
    // Jobs go to the one helper, started with the first job, whose children have the environment of its
    // start; without, each job has a helper of its own started for it (tests that set the environment).
    bool start_ahead = true;
};

// Why an account cannot be the render user.
enum class RenderUserFault : std::uint8_t {
    Missing,  // the user database has no such account
    Root,     // uid 0, under whatever name
    Nobody,   // the nobody account's uid, under whatever name: other services' processes run as it
};

struct RenderUser {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// Turns a name into the user database's entry (commons::account_by_name unless a test gives its own).
using AccountLookup = std::function<std::optional<commons::Account>(const std::string&)>;

// The render user a root service's child may become: an account of its own, so that no other local account
// can read a job's files or signal its child. Root and the nobody account are refused by uid, so that another
// name of either does not pass. Every job is checked again (its error "Render user <name> not found", "... is
// root", "... is the nobody account"); the service checks its setting at its start.
commons::Result<RenderUser, RenderUserFault> check_render_user(const std::string& name,
                                                               const AccountLookup& lookup = commons::account_by_name);

// Declares that this program's main hands kChildCommand to child_main (a benchmark that renders in children
// of its own): it is then started as its own render helper instead of kRenderProgram. Call it from main. A
// program with no render program beside it (a test program) starts the build's in a test build; elsewhere its
// jobs fail ("Render program <path> not found").
void declare_render_program();

// The time limit of a job whose document has `size` bytes.
std::chrono::seconds time_limit_for(const SandboxSettings& settings, std::uint64_t size);

commons::Result<void, RenderError> render_in_child(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, const RenderOptions& options,
                                                   const SandboxSettings& settings);

// The PJL header of a received document (pjl::parse_pjl_header), read by a child confined as a render's:
// the header the child read, or, as a render would fail, the job's error.
commons::Result<pjl::PjlInfo, RenderError> read_header_in_child(const std::filesystem::path& source,
                                                                const SandboxSettings& settings);

// The child (library voskel_sandbox): reads its job, confines itself, renders and reports. The program's
// main returns its result when its first argument is kChildCommand.
int child_main();

}  // namespace voskel::sandbox
