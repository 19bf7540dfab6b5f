// A program of the tests only: one call of the REST client from the command line, so the system tests in
// tests/zepapi/ meet the real client with the HTTPS double of the print server.
//
//   zepapi_probe [connector options] <call> <arguments> [--provider N] [--domain D] [--prefix P]
//
//   connector options: --host HOST (the connector of a server host) or --base-url URL, --api-key KEY,
//   --account-domain DOMAIN, --token TOKEN, --log-errors, --accept-invalid-certs
//   calls: version | account DOMAIN | keystore UUID PASSWORD | login KIND [FIELD...] (none, username U,
//   password U P, shortid S, card C [P], email E, idtoken T) | inputports USER [LOCATION...] |
//   locations [TYPE VALUE]... | register UUID DOMAIN NAME TYPE [SERVICE...] | upload USER PORT FILE TITLE |
//   identity [TYPE...] | send METHOD PATH [--query QUERY] [--timeout SECONDS] (one request of the common
//   layer, the answer's body in hexadecimal)
//
// Prints one JSON line: {"ok": <the answer as JSON>, ...} or {"error": {"kind", "display", "debug", "causes"}, ...},
// with "peak_rss_kb" (the process's peak resident memory after the call) and "rss_before_kb" (before it).
// Every log record goes to standard error as "level|target|message".
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "commons/hex.h"
#include "commons/json/described.h"
#include "commons/log.h"
#include "domain/model/midlevel_request.h"
#include "zepapi/api.h"
#include "zepapi/http.h"

namespace {

namespace asio = boost::asio;
using namespace zepapi;

// Accepts records of every level, so a test can also check that nothing was logged.
class StderrBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return true; }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        // The views need not end in a null byte, so their lengths are passed as precisions.
        std::fprintf(stderr, "%s|%.*s|%.*s\n", std::string(commons::log::level_name(level)).c_str(),
                     static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
    }
};

// Reads the current resident memory from the kernel's status text. The number follows the six
// characters of "VmRSS:"; strtol skips the blanks before it and stops at the unit. Gives 0 when
// the line is absent.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The high-water mark, which never falls; on Linux it is in kilobytes and so comparable with
// resident_kb().
long peak_resident_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Picks the JSON form by type at compile time. Text is written in hexadecimal, so a body with
// bytes that are not valid UTF-8 still makes valid JSON: "17" becomes "3137". Vectors are written
// element by element by the same rules, and types that fit no branch go to to_json.
template <class T>
std::string json_of(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        std::string out;
        commons::json::append_string(out, commons::hex::encode(std::span<const std::uint8_t>(
                                              reinterpret_cast<const std::uint8_t*>(value.data()), value.size())));
        return out;
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (commons::fields::is_vector<T>) {
        // The opening bracket is one character, so a comma goes before each element but the first:
        // [] for none, [1,2] for two.
        std::string out = "[";
        for (const auto& element : value)
            out += (out.size() > 1 ? "," : "") + json_of(element);
        return out + "]";
    } else {
        return commons::json::to_json(value);
    }
}

// Gives the members of a JSON object without its braces, so main() can add the memory figures.
// Success has "ok" and "debug", the latter null for a type without a debug form; failure has
// "error".
template <class T>
std::string result_json(const commons::Result<T, ConnectorError>& result) {
    if (result) return "\"ok\":" + json_of(*result) + ",\"debug\":" + [&] {
        std::string out;
        if constexpr (DebugPrintable<T>) {
            commons::json::append_string(out, fmt::format("{}", *result));
        } else if constexpr (commons::fields::is_vector<T>) {
            commons::json::append_string(out, fmt::format("[{}]", fmt::join(*result, ", ")));
        } else {
            out = "null";
        }
        return out;
    }();
    std::string out = "\"error\":{\"kind\":";
    commons::json::append_string(out, [&] {
        const std::string debug = result.error().debug_text();
        // The kind is the debug text up to its first parenthesis; a text without one is kept
        // whole, since substr takes npos as the rest.
        return debug.substr(0, debug.find('('));
    }());
    out += ",\"display\":";
    commons::json::append_string(out, result.error().display_text());
    out += ",\"debug\":";
    commons::json::append_string(out, result.error().debug_text());
    out += ",\"causes\":[";
    for (const auto& cause : result.error().causes()) {
        // An appended string ends in a quote, so the bracket comes last only before the first
        // cause.
        if (out.back() != '[') out += ',';
        commons::json::append_string(out, cause);
    }
    return out + "]}";
}

// Status 2 sets a wrong command line apart from a call that returned an error, which main() prints
// as JSON with status 0. As it does not return, functions with a result can end in it.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "zepapi_probe: " << why << "\n";
    std::exit(2);
}

struct Arguments {
    Connector connector = new_connector("");
    std::string call;
    std::vector<std::string> values;
    std::optional<std::int32_t> provider;
    std::optional<std::string> domain;
    std::optional<std::string> prefix;
    std::optional<std::string> query;
    std::optional<long> timeout;
};

// Options may stand anywhere. The first word that matches none is the call and later ones are its
// arguments: `--host h login card 12 --provider 3` gives the call login with the values card and
// 12.
Arguments parse(int argc, char** argv) {
    Arguments a;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the word after the option and moves i onto it, so the loop does not read it again.
        // arg stays valid, because args itself does not change.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usage(arg + " needs a value");
            return args[++i];
        };
        // Only the address is taken over, so options read before --host keep their effect.
        if (arg == "--host") a.connector.base_url = connector_for_host(value()).base_url;
        else if (arg == "--base-url") a.connector.base_url = value();
        else if (arg == "--api-key") a.connector.api_key = value();
        else if (arg == "--account-domain") a.connector.account_domain = value();
        else if (arg == "--token") a.connector.token = value();
        else if (arg == "--log-errors") a.connector.log_errors = true;
        else if (arg == "--accept-invalid-certs") a.connector.accept_invalid_certs = true;
        else if (arg == "--provider") a.provider = std::stoi(value());
        else if (arg == "--domain") a.domain = value();
        else if (arg == "--prefix") a.prefix = value();
        else if (arg == "--query") a.query = value();
        else if (arg == "--timeout") a.timeout = std::stol(value());
        else if (a.call.empty()) a.call = arg;
        else a.values.push_back(arg);
    }
    if (a.call.empty()) usage("no call");
    return a;
}

Credentials credentials_of(const std::vector<std::string>& v) {
    if (v.empty()) usage("login needs a kind");
    // Index 0 is the kind, so the fields start at 1. The check ends the program before an index
    // past the end is used.
    const auto at = [&](std::size_t i) {
        if (i >= v.size()) usage("login " + v[0] + " needs more fields");
        return v[i];
    };
    const std::string& kind = v[0];
    if (kind == "none") return Credentials::None{};
    if (kind == "username") return Credentials::Username{at(1)};
    if (kind == "password") return Credentials::UsernamePassword{at(1), at(2)};
    if (kind == "shortid") return Credentials::ShortId{at(1)};
    if (kind == "card") return Credentials::CardId{at(1), v.size() > 2 ? std::optional(v[2]) : std::nullopt};
    if (kind == "email") return Credentials::Email{at(1)};
    if (kind == "idtoken") return Credentials::IDToken{at(1)};
    usage("no credentials kind " + kind);
}

// Takes the call by value, so it lives in the coroutine's frame while it is awaited, and brings
// the different answer types down to one string for run().
template <class T>
asio::awaitable<std::string> line_of(Call<T> call) {
    auto result = co_await std::move(call);
    co_return result_json(result);
}

// Picks the call by its name and awaits its line. The arguments come by value because v and need()
// refer to them, and they must last in the coroutine's frame across suspensions.
asio::awaitable<std::string> run(Arguments a) {
    const auto& v = a.values;
    // Has to come before v is indexed: v[n - 1] is sure to exist only after need(n).
    const auto need = [&](std::size_t n) {
        if (v.size() < n) usage(a.call + " needs " + std::to_string(n) + " arguments");
    };
    if (a.call == "version") {
        auto line = line_of(get_version(a.connector));
        co_return co_await std::move(line);
    }
    if (a.call == "account") {
        need(1);
        auto line = line_of(get_account_info(a.connector, v[0]));
        co_return co_await std::move(line);
    }
    if (a.call == "keystore") {
        need(2);
        auto line = line_of(get_server_keystore(a.connector, *commons::Uuid::parse(v[0]), v[1]));
        co_return co_await std::move(line);
    }
    if (a.call == "login") {
        auto line = line_of(login(a.connector, credentials_of(v), a.provider));
        co_return co_await std::move(line);
    }
    if (a.call == "inputports") {
        need(1);
        std::vector<std::int32_t> locations;
        // Index 0 is the user, so `anna 3 4` passes the locations 3 and 4, and `anna` alone passes
        // an empty list.
        for (std::size_t i = 1; i < v.size(); ++i)
            locations.push_back(std::stoi(v[i]));
        auto line = line_of(get_input_ports(a.connector, v[0], a.provider, std::move(locations)));
        co_return co_await std::move(line);
    }
    if (a.call == "locations") {
        std::vector<domain::LocationIdentifierSearch> criteria;
        // Words are taken in pairs, a number for the type and then its value; the bound on i + 1
        // keeps v[i + 1] inside the vector.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
            criteria.push_back({static_cast<domain::LocationType>(std::stoi(v[i])), v[i + 1]});
        auto line = line_of(get_locations(a.connector, std::move(criteria)));
        co_return co_await std::move(line);
    }
    if (a.call == "register") {
        need(4);
        // need(4) makes begin() + 4 valid; with exactly four arguments the list is empty.
        std::vector<std::string> services(v.begin() + 4, v.end());
        auto line = line_of(register_server(a.connector, *commons::Uuid::parse(v[0]), v[1], v[2],
                                                   static_cast<std::uint8_t>(std::stoi(v[3])), std::move(services),
                                                   a.prefix));
        co_return co_await std::move(line);
    }
    if (a.call == "upload") {
        need(4);
        auto line = line_of(upload_document(a.connector, v[0], v[1], v[2], v[3], a.provider));
        co_return co_await std::move(line);
    }
    if (a.call == "identity") {
        std::vector<std::uint32_t> types;
        for (const auto& type : v)
            types.push_back(static_cast<std::uint32_t>(std::stoul(type)));
        auto line = line_of(get_identity_config(a.connector, std::move(types), a.domain));
        co_return co_await std::move(line);
    }
    if (a.call == "send") {
        need(2);
        // Goes straight to the transport without a typed call. No body is set, and without
        // --timeout the default of 120 seconds holds. The answer is plain text, so json_of()
        // prints it in hexadecimal.
        Request request;
        request.method = v[0];
        request.url = endpoint_url(a.connector, v[1]);
        request.query = a.query.value_or("");
        request.timeout_seconds = a.timeout.value_or(kRequestTimeoutSeconds);
        auto line = line_of(send_request(a.connector, std::move(request)));
        co_return co_await std::move(line);
    }
    // Ends the program, so the coroutine does not run off its end without a result.
    usage("no call " + a.call);
}

}  // namespace

int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<StderrBackend>());
    Arguments arguments = parse(argc, argv);
    const long before = resident_kb();
    std::string line;
    asio::io_context io;
    // The coroutine owns its arguments but writes through a reference to main()'s line, which has
    // to outlive it.
    const auto body = [](Arguments a, std::string& out) -> asio::awaitable<void> {
        auto running = run(std::move(a));
        out = co_await std::move(running);
    };
    // detached drops the completion, so the result travels through line. The coroutine runs inside
    // io.run(), which returns once no work is left; only then may line be printed.
    asio::co_spawn(io, body(std::move(arguments), line), asio::detached);
    io.run();
    std::cout << "{" << line << ",\"rss_before_kb\":" << before << ",\"peak_rss_kb\":" << peak_resident_kb() << "}"
              << std::endl;
    return 0;
}
