// The configuration file's reader and writer for the system tests, which hold them against Python's plistlib.
//
//     zepclient_model_probe read FILE     prints the configuration's JSON form, or "error: <text>" (exit 1)
//     zepclient_model_probe write FILE    saves the configuration whose JSON form is on standard input
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "zepclient/model/config.h"

namespace {

using zepclient::model::ClientConfig;

// The JSON form back into a record; the probe's input is the tests' own, so it is read without checks.
ClientConfig from_json(const nlohmann::json& in) {
    ClientConfig config;
    config.server_address = in.at("server_address");
    config.account_domain = in.at("account_domain");
    config.auth_type = static_cast<zepclient::model::AuthType>(in.at("auth_type").get<int>());
    config.prompt_type = in.at("prompt_type").get<std::uint8_t>();
    config.sync_interval = in.at("sync_interval");
    config.direct_offline_print = in.at("direct_offline_print");
    config.ps_to_pdf = in.at("ps_to_pdf");
    config.remember_login = in.at("remember_login");
    config.storage_type = in.at("storage_type").get<std::uint8_t>();
    config.allow_configuration = in.at("allow_configuration");
    config.allow_remember_login = in.at("allow_remember_login");
    config.delete_printers_on_logout = in.at("delete_printers_on_logout");
    if (!in.at("duplex").is_null()) config.duplex = in.at("duplex").get<std::uint32_t>();
    if (!in.at("color").is_null()) config.color = in.at("color").get<std::uint32_t>();
    if (!in.at("paper_size").is_null()) config.paper_size = in.at("paper_size").get<std::string>();
    config.install_id = *commons::Uuid::parse(in.at("install_id").get<std::string>());
    if (!in.at("locale").is_null()) config.locale = in.at("locale").get<std::string>();
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s read|write FILE\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "read") {
        std::ifstream file(argv[2], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto config = zepclient::model::read_config_file(std::string_view(bytes));
        if (!config) {
            std::printf("error: %s\n", config.error().c_str());
            return 1;
        }
        std::printf("%s\n", zepclient::model::config_json(*config).dump().c_str());
        return 0;
    }
    if (command == "write") {
        std::stringstream input;
        input << std::cin.rdbuf();
        auto saved = zepclient::model::save_config_to(from_json(nlohmann::json::parse(input.str())), argv[2]);
        if (!saved) {
            std::printf("error: %s\n", saved.error().message().c_str());
            return 1;
        }
        return 0;
    }
    return 2;
}
