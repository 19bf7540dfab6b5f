/*
 * Turns a parsed property list into a Job in two stages. The loop over the dictionary checks the
 * types of the keys it knows and copies their values; the checks after it settle what depends on
 * several keys together, so the order of keys in the file does not matter. The first problem found
 * ends the function with its message.
 */
#include "platform/linux/launchctl/job.h"

#include <fmt/format.h>

namespace platform::linux::launchctl {
namespace {

using commons::Err;
using plist::PlistArray;
using plist::PlistDict;
using plist::PlistValue;

// Null when the value holds another type. Nothing is converted, so an <integer> where a string
// belongs becomes a type error in the caller.
template <class T>
const T* as(const PlistValue& v) {
    return std::get_if<T>(&v.value);
}

}  // namespace

commons::Result<Job, std::string> job_from_plist(const PlistValue& root) {
    const auto* dict = as<PlistDict>(root);
    if (!dict) return Err{std::string("the job must be a <dict>")};
    Job job;
    // These tell an absent key from one with an empty value, which get different messages or
    // defaults below.
    bool has_label = false, has_program = false, has_arguments = false;
    // Not a structured binding: clang before 16 cannot capture one in the lambda below.
    for (const auto& entry : *dict) {
        const std::string& key = entry.key;
        const PlistValue& value = entry.value;
        const auto wrong = [&](std::string_view type) { return Err{fmt::format("{} must be {}", key, type)}; };
        if (key == "Label") {
            const auto* s = as<std::string>(value);
            if (!s) return wrong("a string");
            job.label = *s;
            has_label = true;
        } else if (key == "Program") {
            const auto* s = as<std::string>(value);
            if (!s) return wrong("a string");
            job.program = *s;
            has_program = true;
        } else if (key == "ProgramArguments") {
            const auto* items = as<PlistArray>(value);
            if (!items) return wrong("an array of strings");
            // Should the key occur again, the later array replaces the earlier one and does not
            // extend it.
            job.arguments.clear();
            for (const auto& item : *items) {
                const auto* s = as<std::string>(item);
                if (!s) return wrong("an array of strings");
                job.arguments.push_back(*s);
            }
            has_arguments = true;
        } else if (key == "UserName") {
            const auto* s = as<std::string>(value);
            if (!s) return wrong("a string");
            job.user_name = *s;
        } else if (key == "InitGroups" || key == "RunAtLoad") {
            const auto* b = as<bool>(value);
            if (!b) return wrong("<true/> or <false/>");
            (key == "InitGroups" ? job.init_groups : job.run_at_load) = *b;
        } else if (key == "ExitTimeOut") {
            const auto* n = as<std::int64_t>(value);
            if (!n || *n < 0) return wrong("an integer of seconds, 0 or more");
            job.exit_timeout = *n;
        }
        // launchd's other keys mean nothing to this launchctl.
    }
    if (!has_label || job.label.empty()) return Err{std::string("the job has no Label")};
    // A slash would make the label a path, as in "../etc/x", and the two dot names are
    // directories. Dots within a name, as in "org.example.job", pass.
    if (job.label.find('/') != std::string::npos || job.label == "." || job.label == "..")
        return Err{fmt::format("the Label \"{}\" cannot name a job", job.label)};
    if (has_arguments && job.arguments.empty()) return Err{std::string("ProgramArguments is empty")};
    if (!has_program) {
        if (!has_arguments) return Err{std::string("the job has neither Program nor ProgramArguments")};
        // front() has an element here, because an empty ProgramArguments was refused above.
        job.program = job.arguments.front();
    }
    // A job with just Program "/bin/true" gets the arguments {"/bin/true"}, so the list holds at
    // least the program's name.
    if (!has_arguments) job.arguments = {job.program};
    // Placed after the fallback so that it catches an empty Program as well as an empty first
    // argument.
    if (job.program.empty()) return Err{std::string("the job's program is empty")};
    return job;
}

}  // namespace platform::linux::launchctl
