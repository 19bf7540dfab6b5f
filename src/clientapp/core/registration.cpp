/*
 * Registration runs as one sequence of awaited steps over a single configuration object: check the
 * address, build the connector, register, store the key store if one is configured, record the
 * identifier. A step that fails ends the coroutine with its error text, so the identifier is
 * recorded only after all earlier steps succeeded.
 */
#include "clientapp/core/registration.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/core/connector.h"
#include "clientapp/core/enc_value.h"
#include "clientapp/core/init.h"
#include "commons/log.h"
#include "commons/server_address.h"
#include "zepapi/api.h"

namespace zepmorvik::init {
namespace {

commons::Err<RegistrationError> failed(std::string text) {
    return commons::Err{RegistrationError{std::move(text)}};
}

}  // namespace

boost::asio::awaitable<commons::Result<void, RegistrationError>> register_client(std::string host_name,
                                                                                 std::optional<std::string> token) {
    LOG_DEBUG("Registering client service in channel mode");
    // Built before the host name is moved into the registration call below; a host "pc1" gives
    // "pc1 - ".
    std::string prefix = host_name + " - ";
    const auto config = config::current();
    // Text beyond a host would send the API key to another path or port of some server.
    if (auto error = commons::server_address_error(config->primary_address))
        co_return failed(fmt::format("Invalid server address {:?}: {}", config->primary_address, *error));
    // The token is moved in here, and this one connector serves both the registration and the key
    // store request.
    const auto connector = config::client_connector(*config, std::move(token));

    std::vector<std::string> services = {"storage", "documentoutput"};
    auto registering =
        zepapi::register_server(connector, remoting::client_uuid(*config), config->account_domain, std::move(host_name),
                                kClientServerType, std::move(services), std::move(prefix));
    auto code = co_await std::move(registering);
    // Two failures are told apart: no code means the call itself failed, while a code other than 0
    // is an answer that refuses; 5 becomes "Operation error: 5".
    if (!code) co_return failed(code.error().display_text());
    if (*code != 0) co_return failed(fmt::format("Operation error: {}", *code));

    // Without a keystore path this step is skipped. A failure inside it returns after the
    // registration call has already succeeded, but before the identifier is recorded.
    if (config->keystore) {
        LOG_DEBUG("Acquiring TLS identity keystore");
        auto fetching = zepapi::get_server_keystore(connector, remoting::client_uuid(*config),
                                                    model::decode_enc_value(config->keystore_password));
        auto keystore = co_await std::move(fetching);
        if (!keystore) co_return failed(keystore.error().display_text());
        // It holds the private key of the client identity.
        if (const auto error = config::write_file_replacing(*config->keystore, *keystore, 0600))
            co_return failed(
                fmt::format("cannot write the key store {}: {}", config->keystore->native(), error.message()));
    }

    if (auto written = config::write_registered_uuid(*config); !written)
        co_return failed(fmt::format("cannot write {}: {}",
                                     config::registered_uuid_path(config->data_location).native(),
                                     written.error().message()));
    co_return commons::Result<void, RegistrationError>{};
}

}  // namespace zepmorvik::init
