// The private working directory of one job: the pipeline's scratch file, the converters' output and
// whatever else rendering writes on the way lives in it, readable by the service alone, and goes with it.
//
//     VORTA_TRY_ASSIGN(util::WorkDir work, util::WorkDir::create(output.parent_path()));
//     VORTA_TRY_ASSIGN(auto scratch, work.scratch_file());    // <work>/.tmpXXXXXX, created, mode 0600
//     const auto converted = work.new_path();                  // <work>/<random UUID>, not created
//
// The directory is made beside the job's output file (the service's temporary folder), mode 0700, named
// ".render-" and six random characters; dropping the WorkDir removes it with everything in it.
#pragma once

#include <filesystem>

#include "commons/result.h"
#include "voskel/options/render_error.h"

namespace voskel::util {

class WorkDir {
public:
    static commons::Result<WorkDir, IoError> create(const std::filesystem::path& parent);

    WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    WorkDir& operator=(WorkDir&&) = delete;
    ~WorkDir();

    const std::filesystem::path& path() const noexcept { return path_; }

    // A new empty file named ".tmp" and six random characters, created exclusively (a taken name is
    // retried), mode 0600, and closed again: only its path is used.
    commons::Result<std::filesystem::path, IoError> scratch_file() const;

    // A path named by a new random UUID, for a file a converter writes.
    std::filesystem::path new_path() const;

private:
    explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace voskel::util
