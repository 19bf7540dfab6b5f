// What passes between the service and its render child: the job (the task, the confinement and the
// RenderOptions, as MessagePack, in a memory file handed over with the document), the child's log records
// (lines on its standard error) and its outcome (one line on its standard output: the render's, or the
// header it read).
//
//     std::string bytes = encode_job(job);                    // the service
//     auto job = decode_job(bytes);                           // the child: ChildJob, or why not
//     std::string line = outcome_line(render_document(...));  // "ok\n", "message\tNot a PDF or PS file!\n"
//     auto outcome = parse_outcome(output.stdout_bytes);      // the service: the child's RenderError back
//     std::string line = header_line(pjl::parse_pjl_header(...));  // "header\tPDF\tTRQCOPIES\t2\n"
//
// The child's output is outside input to the service (a document may have taken the child over): every
// reader here checks what it reads and keeps nothing it does not understand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/log.h"
#include "commons/result.h"
#include "pjl/header.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"

namespace voskel::sandbox {

// What the child does with the document: render it into the output, or read its PJL header alone.
enum class Task : std::uint8_t { Render, ReadHeader };
BOOST_DESCRIBE_ENUM(Task, Render, ReadHeader)

// One job for the child: who it renders as, where, under which limits, and the render options.
struct ChildJob {
    bool drop_privileges = false;  // the service is root: become uid and gid
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string work_dir;             // the job's directory, the child's own
    std::uint64_t time_limit_ms = 0;  // of each command, and the CPU time of the child
    std::uint64_t address_space = 0;  // bytes
    std::uint64_t file_size = 0;      // bytes, of any one file
    std::uint8_t log_level = 0;       // commons::log::Level: the records the child sends
    RenderOptions options;
    Task task = Task::Render;
    // The whole child's limit, at which the helper ends its process group (SIGTERM, SIGKILL after the grace).
    std::uint64_t child_limit_ms = 0;
    std::uint64_t kill_grace_ms = 0;

    friend bool operator==(const ChildJob&, const ChildJob&) = default;
};
BOOST_DESCRIBE_STRUCT(ChildJob, (),
                      (drop_privileges, uid, gid, work_dir, time_limit_ms, address_space, file_size, log_level, options,
                       task, child_limit_ms, kill_grace_ms))

std::string encode_job(const ChildJob& job);
commons::Result<ChildJob, std::string> decode_job(std::string_view bytes);

// The outcome as the child writes it: "ok" or the error's variant and text, one line.
std::string outcome_line(const commons::Result<void, RenderError>& outcome);
// The outcome a child's standard output holds; none when it holds no outcome line.
std::optional<commons::Result<void, RenderError>> parse_outcome(std::string_view text);

// The header as the child writes it: "header", the language, and the name and value of each variable, one
// line.
std::string header_line(const pjl::PjlInfo& info);
// The header a child's standard output holds, or the error it reports; none when it holds neither.
std::optional<commons::Result<pjl::PjlInfo, RenderError>> parse_header_outcome(std::string_view text);

// One log record as the child writes it: level, target and message on one line.
std::string record_line(commons::log::Level level, std::string_view target, std::string_view message);
struct Record {
    commons::log::Level level;
    std::string target;
    std::string message;
};
// A line the child wrote that is one of its records; none for anything else (a library's or a
// sanitizer's own output).
std::optional<Record> parse_record(std::string_view line);

// The variable that has the dynamic loader bind every symbol at a program's start: the service's one
// helper starts with it, and drops it from the environment its jobs' commands inherit.
inline constexpr std::string_view kBindNow = "LD_BIND_NOW";

// Descriptors with one byte over a local socket (the service's job to its helper, the helper's to a
// waiting child), at most kMaxFds: false when the other side is gone.
inline constexpr std::size_t kMaxFds = 6;
bool send_fds(int socket, const std::vector<int>& fds);
// The descriptors of the next message on a socket; none when the other side is gone, an empty list for a
// message that holds neither `count` of them nor one more (whatever it held is closed).
std::optional<std::vector<int>> receive_fds(int socket, std::size_t count);

}  // namespace voskel::sandbox
