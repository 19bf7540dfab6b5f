// Entry of the print service vortad.
#include <cstdio>
#include <string_view>

namespace {
constexpr std::string_view kVersion = "3.36.0-release";
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        // A string_view promises no terminating null, so its length is passed as the precision,
        // cast to the int that %.*s takes.
        std::printf("vortad %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
        return 0;
    }
    std::fprintf(stderr, "Usage: vortad --version\n");
    return 2;
}
