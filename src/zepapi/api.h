// The calls of the print server's REST API. Each takes the connector by value (it is copied into the call,
// so nothing the caller holds has to outlive it), sends one request through a client of its own on the
// process-wide blocking pool and completes once with the answer or a ConnectorError (zepapi/connector.h);
// nothing is retried. A URL the URL parser refuses is InvalidUrl before anything is sent (get_version and
// upload_document leave the URL to the send, which fails with ClientError). Transport failures, time-outs
// and error statuses map as zepapi/http.h says (401 AuthError, 403 NotAllowed, 404 NotFound, others
// ClientError), logged first when the connector's log_errors is set; an answer that is not the expected
// record is JsonError (zepapi/records.h). Debug records, target zepapi::connector, name a call's arguments
// but never a password, token or key.
//
//     // The service's heartbeat, the app's connection test, the sign-in of a user:
//     auto version = co_await zepapi::get_version(connector);
//     auto account = co_await zepapi::get_account_info(connector, "example.com");
//     auto user = co_await zepapi::login(connector, zepapi::Credentials::UsernamePassword{"anna", password}, 2);
//     // The printers of a signed-in user in the API operation mode, for the machine's network (its criteria,
//     // one per gateway address, subnet or Wi-Fi name):
//     std::vector<domain::LocationIdentifierSearch> criteria{{domain::LocationType::Subnet, "192.168.1.0/24"}};
//     auto locations = co_await zepapi::get_locations(connector, std::move(criteria));
//     auto ports = co_await zepapi::get_input_ports(connector, "anna", 2, {3, 7});
//     // A print job to the gateway, and how a domain's users sign in:
//     auto document = co_await zepapi::upload_document(connector, "anna", "17", "/var/.../temp/<uuid>", "report", 2);
//     auto identity = co_await zepapi::get_identity_config(connector, {4, 5}, "example.com");
//
// With GCC 12, start a call in a statement of its own and co_await the awaitable after it when its
// arguments are temporaries (see runtime/actor.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "zepapi/connector.h"
#include "zepapi/records.h"

namespace domain {
struct LocationIdentifierSearch;
}

namespace zepapi {

template <class T>
using Call = boost::asio::awaitable<commons::Result<T, ConnectorError>>;

// The server's version: GET <base>/version. Debug record "get_version".
Call<VersionInfo> get_version(Connector connector);

// Signs a user in: POST <base>/login with the form authtype (0 user name and password, 1 card, 2 short id,
// 3 user name alone, 4 e-mail, 5 identity token), userid, password (for a password, and for a card that
// has one) and providerid when given; None sends an empty form. Debug record "login: " + the credentials'
// display text.
Call<UserInfo> login(Connector connector, Credentials credentials, std::optional<std::int32_t> provider_id);

// The account of a domain: GET <base>/account?domainname=<domain>. Debug record "get_account_info: <domain>".
Call<AccountInfo> get_account_info(Connector connector, std::string domain_name);

// The PKCS#12 key store with this client's TLS identity: GET <base>/server/<id>/keystore?password=<password>.
// The body is returned as it came, an empty one included. Debug record "get_server_keystore: <id>".
Call<std::string> get_server_keystore(Connector connector, commons::Uuid server_id, std::string password);

// The input ports a user may print to at those locations: GET <base>/inputports with locationids (one per
// location, in order), username and providerid when given. The server's list as it came.
Call<std::vector<InputPortInfo>> get_input_ports(Connector connector, std::string user_name,
                                                 std::optional<std::int32_t> provider_id,
                                                 std::vector<std::int32_t> location_ids);

// The locations matching network criteria: GET <base>/locations with locationtype (the criterion's type code)
// and locationdata (its value) per criterion, in order.
Call<std::vector<LocationInfo>> get_locations(Connector connector,
                                              std::vector<domain::LocationIdentifierSearch> criteria);

// Registers this client as a server of the account: PUT <base>/server with the form serverid, accountdomain,
// servername, servertype, one service per service and serviceprefix when given. The answer's errorCode: 0
// when the server accepted. Debug record "register_server: <id> <domain> <name> ["storage", ...] Some("p")".
Call<std::int32_t> register_server(Connector connector, commons::Uuid server_id, std::string account_domain,
                                   std::string server_name, std::uint8_t server_type, std::vector<std::string> services,
                                   std::optional<std::string> service_prefix);

// Sends a print job to the gateway: PUT <base>/documents, a multipart form of username, portname, title,
// providerid (0 when none is given) and data, the file's bytes streamed in chunks of at most 4,096 bytes
// with the file's name (zepapi/multipart.h). The request may take an hour. A file that cannot be opened is
// IoError and nothing is sent; one that fails while it is read ends the request with IoError. Debug record
// "upload_document: <user> <title>".
Call<DocumentInfo> upload_document(Connector connector, std::string user_name, std::string port_name,
                                   std::filesystem::path file, std::string title,
                                   std::optional<std::int32_t> provider_id);

// How the users of a domain sign in: GET <base>/identityconfig with providertype per type, in order, and
// domainname when given. No debug record.
Call<IdentityAuthConfig> get_identity_config(Connector connector, std::vector<std::uint32_t> provider_types,
                                             std::optional<std::string> domain_name);

}  // namespace zepapi
