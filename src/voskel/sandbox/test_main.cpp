// The main of a test program that is its own render child (SandboxSettings' default program), for the tests
// of modules that read documents through one.
#include <string_view>

#include <gtest/gtest.h>

#include "voskel/sandbox/sandbox.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == voskel::sandbox::kChildCommand) return voskel::sandbox::child_main();
    voskel::sandbox::declare_render_program();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
