/*
 * Turns typed calls into HTTP requests and their answers into typed results. A call encodes its
 * arguments as a query, a form or a multipart stream, and send_request yields either the answer's
 * body or an error. fetch sits between the two and decodes the body, except for the keystore,
 * which is handed back undecoded. The URL is derived from the connector before the connector is
 * moved into the send, and that order has to stay. Calls that need a step of their own around the
 * fetch are coroutines; the others just return the Call they get.
 */
#include "zepapi/api.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "commons/log.h"
#include "domain/model/midlevel_request.h"
#include "zepapi/http.h"
#include "zepapi/multipart.h"

namespace zepapi {
namespace {

// Both parameters are taken by value, so they live in the coroutine's frame and a plain function
// such as get_locations can return the Call after its own locals are gone. A failed send passes
// its error on unchanged, and read_answer sees only the body of a successful one.
template <class T>
Call<T> fetch(Connector connector, Request request) {
    auto sending = send_request(std::move(connector), std::move(request));
    auto body = co_await std::move(sending);
    if (!body) co_return commons::Err{std::move(body).error()};
    co_return read_answer<T>(*body);
}

// Reads the connector without consuming it, so the caller can still move it into the send
// afterwards.
Request get(const Connector& connector, std::string_view path, const FormPairs& query = {}) {
    Request request;
    request.method = "GET";
    request.url = endpoint_url(connector, path);
    request.query = form_body(query);
    return request;
}

// The authentication type codes of the login form.
FormPairs login_form(const Credentials& credentials) {
    // Each kind of credentials has its own authtype, and the identifying value goes under userid
    // whatever its kind.
    return std::visit(
        [](const auto& c) -> FormPairs {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Credentials::None>) {
                // No pairs at all, not even an authtype: the login form then holds at most the
                // provider id.
                return {};
            } else if constexpr (std::is_same_v<C, Credentials::UsernamePassword>) {
                return {{"authtype", "0"}, {"userid", c.user_name}, {"password", c.password}};
            } else if constexpr (std::is_same_v<C, Credentials::CardId>) {
                FormPairs pairs{{"authtype", "1"}, {"userid", c.card_id}};
                // The password pair is left out when there is none; a password that is present but
                // empty is still sent.
                if (c.password) pairs.emplace_back("password", *c.password);
                return pairs;
            } else if constexpr (std::is_same_v<C, Credentials::ShortId>) {
                return {{"authtype", "2"}, {"userid", c.short_id}};
            } else if constexpr (std::is_same_v<C, Credentials::Username>) {
                return {{"authtype", "3"}, {"userid", c.user_name}};
            } else if constexpr (std::is_same_v<C, Credentials::Email>) {
                return {{"authtype", "4"}, {"userid", c.address}};
            } else {
                // Keeps the last branch from catching a newly added alternative, which would
                // otherwise be sent with code 5: it fails to compile until it gets a branch.
                static_assert(std::is_same_v<C, Credentials::IDToken>);
                return {{"authtype", "5"}, {"userid", c.token}};
            }
        },
        static_cast<const credentials::Variant&>(credentials));
}

}  // namespace

Call<VersionInfo> get_version(Connector connector) {
    LOG_DEBUG("get_version");
    Request request = get(connector, "version");
    request.check_url = false;  // a bad base URL fails in the send
    return fetch<VersionInfo>(std::move(connector), std::move(request));
}

Call<UserInfo> login(Connector connector, Credentials credentials, std::optional<std::int32_t> provider_id) {
    LOG_DEBUG("login: {}", credentials);
    FormPairs form = login_form(credentials);
    // An absent provider is left out of the form, while a provider id of 0 is sent as "0".
    if (provider_id) form.emplace_back("providerid", fmt::format("{}", *provider_id));
    Request request;
    request.method = "POST";
    request.url = endpoint_url(connector, "login");
    request.form = form_body(form);
    return fetch<UserInfo>(std::move(connector), std::move(request));
}

Call<AccountInfo> get_account_info(Connector connector, std::string domain_name) {
    LOG_DEBUG("get_account_info: {}", domain_name);
    Request request = get(connector, "account", {{"domainname", domain_name}});
    return fetch<AccountInfo>(std::move(connector), std::move(request));
}

Call<std::string> get_server_keystore(Connector connector, commons::Uuid server_id, std::string password) {
    LOG_DEBUG("get_server_keystore: {}", server_id);
    // The formatted path is a temporary that get sees by view; it lives until the end of this
    // statement, by which time the URL has been built.
    Request request = get(connector, fmt::format("server/{}/keystore", server_id), {{"password", password}});
    // The body is the result as it stands, so this goes straight to send_request and skips
    // read_answer.
    return send_request(std::move(connector), std::move(request));
}

Call<std::vector<InputPortInfo>> get_input_ports(Connector connector, std::string user_name,
                                                 std::optional<std::int32_t> provider_id,
                                                 std::vector<std::int32_t> location_ids) {
    // The key repeats for each id: 3 and 8 give locationids 3, locationids 8, then username. An
    // empty list adds no locationids pair.
    FormPairs query;
    for (const auto id : location_ids)
        query.emplace_back("locationids", fmt::format("{}", id));
    query.emplace_back("username", std::move(user_name));
    if (provider_id) query.emplace_back("providerid", fmt::format("{}", *provider_id));
    Request request = get(connector, "inputports", query);
    return fetch<std::vector<InputPortInfo>>(std::move(connector), std::move(request));
}

Call<std::vector<LocationInfo>> get_locations(Connector connector,
                                              std::vector<domain::LocationIdentifierSearch> criteria) {
    FormPairs query;
    // Both keys repeat for each criterion, and only their order ties a type to its data: two
    // criteria give type, data, type, data. Keep the two lines together and in this order. The
    // reference is not const so that the search value can be moved out.
    for (auto& criterion : criteria) {
        query.emplace_back("locationtype", fmt::format("{}", static_cast<unsigned>(criterion.location_type)));
        query.emplace_back("locationdata", std::move(criterion.search_value));
    }
    Request request = get(connector, "locations", query);
    return fetch<std::vector<LocationInfo>>(std::move(connector), std::move(request));
}

// A coroutine because the error code has to be taken out of the decoded answer. The code is
// returned as an ordinary value whatever it is; the error side of the result is used only when the
// fetch itself fails.
Call<std::int32_t> register_server(Connector connector, commons::Uuid server_id, std::string account_domain,
                                   std::string server_name, std::uint8_t server_type, std::vector<std::string> services,
                                   std::optional<std::string> service_prefix) {
    // The connector holds the API key and the token: it stays out of the record.
    LOG_DEBUG("register_server: {} {} {} {} {}", server_id, account_domain, server_name, debug_form(services),
              debug_form(service_prefix));
    // Moves the names out of the parameters, so the log line has to stay above it.
    FormPairs form = {
        {"serverid", server_id.to_string()},
        {"accountdomain", std::move(account_domain)},
        {"servername", std::move(server_name)},
        {"servertype", fmt::format("{}", static_cast<unsigned>(server_type))},
    };
    // One pair under the same key for each service, after the fixed fields; an empty list adds
    // none.
    for (auto& service : services)
        form.emplace_back("service", std::move(service));
    if (service_prefix) form.emplace_back("serviceprefix", std::move(*service_prefix));

    Request request;
    request.method = "PUT";
    request.url = endpoint_url(connector, "server");
    request.form = form_body(form);
    auto registering = fetch<ErrorCodeInfo>(std::move(connector), std::move(request));
    auto info = co_await std::move(registering);
    if (!info) co_return commons::Err{std::move(info).error()};
    co_return info->error_code;
}

Call<DocumentInfo> upload_document(Connector connector, std::string user_name, std::string port_name,
                                   std::filesystem::path file, std::string title,
                                   std::optional<std::int32_t> provider_id) {
    LOG_DEBUG("upload_document: {} {}", user_name, title);
    // The log line above reads user_name and title before they are moved here. Unlike in login and
    // get_input_ports, the providerid field is present even without a provider, as "0".
    const FormPairs fields = {
        {"username", std::move(user_name)},
        {"portname", std::move(port_name)},
        {"title", std::move(title)},
        {"providerid", fmt::format("{}", provider_id.value_or(0))},
    };
    // The file is opened before the request is built, so one that cannot be opened ends the call
    // with an io_error and nothing is sent. The boundary is made anew for each upload.
    auto body = MultipartUpload::open(fields, "data", file, MultipartUpload::new_boundary());
    if (!body) co_return commons::Err{ConnectorError::io_error(std::move(body).error())};

    Request request;
    request.method = "PUT";
    request.url = endpoint_url(connector, "documents");
    request.check_url = false;
    // Must come before the next line, which moves the upload out of body.
    request.stream_type = (*body)->content_type();
    request.stream = *std::move(body);
    request.timeout_seconds = kUploadTimeoutSeconds;
    auto uploading = fetch<DocumentInfo>(std::move(connector), std::move(request));
    co_return co_await std::move(uploading);
}

Call<IdentityAuthConfig> get_identity_config(Connector connector, std::vector<std::uint32_t> provider_types,
                                             std::optional<std::string> domain_name) {
    FormPairs query;
    // Types 1 and 4 give two providertype pairs in that order; without types or a domain the query
    // has no pairs.
    for (const auto type : provider_types)
        query.emplace_back("providertype", fmt::format("{}", type));
    if (domain_name) query.emplace_back("domainname", std::move(*domain_name));
    Request request = get(connector, "identityconfig", query);
    return fetch<IdentityAuthConfig>(std::move(connector), std::move(request));
}

}  // namespace zepapi
