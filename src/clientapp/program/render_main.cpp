// Entry of the render program vortad-render, which the service starts once as its render helper
// (`vortad-render render-job`): it forks the confined child of each job, and nothing of the service runs in it.
#include <string_view>

#include "voskel/sandbox/sandbox.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != voskel::sandbox::kChildCommand) return 2;
    return voskel::sandbox::child_main();
}
