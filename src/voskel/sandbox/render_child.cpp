// The render child alone, for the unit tests: what `vortad render-job` runs.
#include <string_view>

#include "voskel/sandbox/sandbox.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != voskel::sandbox::kChildCommand) return 2;
    return voskel::sandbox::child_main();
}
