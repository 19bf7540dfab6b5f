/*
 * Deletes directory trees by going down through directory descriptors, one name at a time.
 * remove_tree_at opens a directory and remove_entries calls it back for each entry, so the
 * directory is emptied before it is unlinked itself. Failures are not reported: what cannot be
 * removed stays.
 */
#include "voskel/sandbox/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace voskel::sandbox {
namespace {

void remove_tree_at(int parent, const char* name);

// Everything in the directory `fd` (which this call closes), each entry through it.
void remove_entries(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // The names are copied before anything is removed, since readdir may reuse its entry and the
    // directory changes during the removal.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const auto& n : names)
        remove_tree_at(::dirfd(dir), n.c_str());
    ::closedir(dir);
}

// Each step goes through the descriptor of the directory above it.
void remove_tree_at(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    // If the entry was replaced by a link after fstatat, this open fails and the link is not
    // followed.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) remove_entries(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void remove_tree(const std::string& path) {
    if (!path.empty()) remove_tree_at(AT_FDCWD, path.c_str());
}

void remove_contents(const std::string& path) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) remove_entries(fd);
}

}  // namespace voskel::sandbox
