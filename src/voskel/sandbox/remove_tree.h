// Removal of a job's directory, which the render user owns and its child may have filled with anything: a
// link put in place of a file or a directory is removed, never followed.
//
//     remove_tree("/Library/vortad/render/job-Ab12Cd");   // gone with all below it; a missing path is no error
//     remove_contents("/Library/vortad/render");           // the folder stays, empty
//
// The service removes the directory of a job whose child it saw end; the render helper removes it itself
// once it has reaped a child that gave its outcome early, so that the service need not wait for the end.
// At its start the service empties the job root of what a killed run left there.
#pragma once

#include <string>

namespace voskel::sandbox {

void remove_tree(const std::string& path);

// Everything inside the directory; the directory itself stays. A path that is a link, or no directory, is
// left alone.
void remove_contents(const std::string& path);

}  // namespace voskel::sandbox
