// A command-line front of the container, the document store and chunk serving, for the system tests
// that check them against independent implementations (tests/storage/). Not installed.
//
//   storage_probe seal <key text> <aad text> <key id> <source> <destination>
//   storage_probe open <key text> <aad text> <source> <destination>
//   storage_probe store <data location> <document id> <source> plain|encrypted|unknown [<key id> <key text>]
//   storage_probe load <data location> <document id> [<key id> <key text>]
//   storage_probe serve <data location> <chunk number> <uri> <output file>
//
// Prints the resulting path (serve: {"num": n, "size": bytes} or {"error": "<code>"}); a failure prints
// the error's text on standard error and exits with 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "morvik/docstorage/docstorage.h"
#include "morvik/docstorage/test_support.h"
#include "morvik/serviceutil/datatransfer.h"
#include "morvik/zedf/zedf.h"

namespace {
namespace fs = std::filesystem;
using namespace morvik;

int usage() {
    std::fputs("usage: storage_probe seal|open|store|load|serve ...\n", stderr);
    return 2;
}

template <class T>
int report(const commons::Result<fs::path, T>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", std::string(result.error().text()).c_str());
        return 1;
    }
    std::printf("%s\n", result->c_str());
    return 0;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

docstorage::Services services(std::optional<domain::EncryptionKey> key, docstorage::StorageEncryption encryption) {
    auto accounts = std::make_shared<docstorage::testing::FakeAccounts>();
    accounts->encryption = encryption;
    if (key) {
        accounts->keys[std::nullopt] = *key;
        accounts->keys[key->id.value] = *key;
    }
    return {accounts, std::make_shared<docstorage::testing::RecordingKeyCache>()};
}

std::optional<domain::EncryptionKey> key_from(const std::vector<std::string>& args, std::size_t at) {
    if (args.size() < at + 2) return std::nullopt;
    return domain::EncryptionKey{domain::KeyId(std::stoi(args[at])), domain::AccountId(1), args[at + 1], {}};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];
    using docstorage::testing::run;

    if (command == "seal" && args.size() == 6) {
        const domain::EncryptionKey key{domain::KeyId(std::stoi(args[3])), domain::AccountId(1), args[1], {}};
        return report(zedf::write(key, bytes_of(args[2]), args[4], args[5]));
    }
    if (command == "open" && args.size() == 5) {
        const domain::EncryptionKey key{domain::KeyId(0), domain::AccountId(0), args[1], {}};
        return report(zedf::read(key, bytes_of(args[2]), args[3], args[4]));
    }
    if (command == "store" && args.size() >= 5) {
        const auto id = commons::Uuid::parse(args[2]);
        if (!id) return usage();
        const auto encryption = args[4] == "plain"       ? docstorage::StorageEncryption::Plain
                                : args[4] == "encrypted" ? docstorage::StorageEncryption::Encrypted
                                                         : docstorage::StorageEncryption::Unknown;
        return report(run(docstorage::store_document(*id, args[3], {args[1], domain::AccountId(1)},
                                                     services(key_from(args, 5), encryption))));
    }
    if (command == "load" && args.size() >= 3) {
        const auto id = commons::Uuid::parse(args[2]);
        if (!id) return usage();
        return report(run(docstorage::load_document(*id, {args[1], domain::AccountId(1)},
                                                    services(key_from(args, 3), docstorage::StorageEncryption::Plain))));
    }
    if (command == "serve" && args.size() == 5) {
        const domain::ChunkRequest request{"probe", std::stoi(args[2]), args[3]};
        const auto response = serviceutil::datatransfer::read_chunk(request, args[1]);
        if (const auto* error = std::get_if<domain::chunk_result::Error>(&response.result)) {
            std::printf("{\"error\": \"%s\"}\n",
                        std::string(serviceutil::datatransfer::chunk_error_name(error->error)).c_str());
            return 0;
        }
        const auto& data = std::get<domain::chunk_result::Data>(response.result);
        std::ofstream(args[4], std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data.data()), static_cast<std::streamsize>(data.data.size()));
        std::printf("{\"num\": %d, \"size\": %zu}\n", data.num, data.data.size());
        return 0;
    }
    return usage();
}
