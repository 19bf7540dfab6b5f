// Removal of a job's directory, which the render user owns and its child may have filled with anything: a
// link put in place of a file or a directory is removed, never followed.
//
//     remove_tree("/tmp/vortad-render-Ab12Cd");   // gone with all below it; a missing path is no error
//
// The service removes the directory of a job whose child it saw end; the render helper removes it itself
// once it has reaped a child that gave its outcome early, so that the service need not wait for the end.
#pragma once

#include <string>

namespace voskel::sandbox {

void remove_tree(const std::string& path);

}  // namespace voskel::sandbox
